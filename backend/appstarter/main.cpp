#include <array>
#include <new>
#include <string>
#include <string_view>

#include "console.hpp"
#include "program_start.hpp"
#include "relaunch.hpp"
#include "stdin.hpp"

namespace {

void Reopen_function(std::string_view paths) {
  const RelaunchOps ops{startProgram, writeStdout, writeStderr};
  Reopen_function(paths, ops);
}

[[noreturn]] void readFailed(std::string_view failure) {
  writeStderr(readFailedMessage(failure));
  endProcess(1);
}

}  // namespace

int main() {
  prepareConsole();

  // Act on the first '*' as soon as it arrives: the front end may keep the pipe open.
  RequestReader reader;
  std::array<char, 4096> buffer{};
  try {
    for (;;) {
      const Result<size_t> got = readStdin(buffer.data(), buffer.size());
      if (!got.ok()) readFailed(got.error);
      if (feedRequest(reader, std::string_view(buffer.data(), got.value))) break;
      if (reader.tooLong) readFailed(requestTooLongText());
    }
  } catch (const std::bad_alloc&) {
    // Let the request go first, so that the message's few bytes find memory.
    std::string().swap(reader.bytes);
    readFailed("out of memory");
  }

  const std::string_view text = requestText(reader.bytes);
  if (isCloseRequest(text)) {
    writeStderr(kCloseMessage);
    endProcess(2);
  }
  try {
    Reopen_function(text);
  } catch (const std::bad_alloc&) {
    // Only cutting a request of millions of entries asks for that much, before any start.
    readFailed("out of memory");
  }
  endProcess(0);
}

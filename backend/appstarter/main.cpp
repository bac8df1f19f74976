#include <array>

#include "console.hpp"
#include "program_start.hpp"
#include "relaunch.hpp"

namespace {

void Reopen_function(std::string_view paths) {
  const RelaunchOps ops{startProgram, writeStdout, writeStderr};
  Reopen_function(paths, ops);
}

}  // namespace

int main() {
  prepareConsole();

  // Act on the first '*' as soon as it arrives: the front end may keep the pipe open.
  RequestReader reader;
  std::array<char, 4096> buffer{};
  for (;;) {
    const Result<size_t> got = readStdin(buffer.data(), buffer.size());
    if (!got.ok()) {
      writeStderr(readFailedMessage(got.error));
      endProcess(1);
    }
    if (feedRequest(reader, std::string_view(buffer.data(), got.value))) break;
  }

  const std::string_view text = requestText(reader.bytes);
  if (isCloseRequest(text)) {
    writeStderr(kCloseMessage);
    endProcess(2);
  }
  Reopen_function(text);
  endProcess(0);
}

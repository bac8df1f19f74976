#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console.hpp"

namespace {

// One write(2) for the whole text; should a pipe take only part of it, the rest follows.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeStdout(std::string_view bytes) {
  writeAll(STDOUT_FILENO, bytes);
}
void writeStderr(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}
void prepareConsole() {
  std::signal(SIGPIPE, SIG_IGN);
}
void endProcess(int status) {
  std::_Exit(status);
}

Result<size_t> readStdin(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Failure{"EOF"};
    if (errno != EINTR) return Failure{std::strerror(errno)};
  }
}

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "console.hpp"

namespace {

// Waits until `fd` is ready for `events` (or has failed or hung up, which the next call reports).
// A caller may hand over non-blocking pipes: there a full or empty pipe is a wait, not a failure.
bool awaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// One write(2) for the whole text; should a pipe take only part of it, the rest follows.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && awaitReady(fd, POLLOUT)) continue;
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

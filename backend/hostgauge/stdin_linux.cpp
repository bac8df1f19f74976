#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "stdin.hpp"

ReadChunk readStdin(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
    if (n >= 0) return {static_cast<size_t>(n), {}};
    if (errno == EINTR) continue;
    // A non-blocking standard input (the caller's choice) with nothing in it: wait for data.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return {0, "read /dev/stdin: " + std::generic_category().message(errno)};
  }
}

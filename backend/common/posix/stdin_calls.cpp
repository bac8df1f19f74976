#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "stdin.hpp"

Result<size_t> readStdin(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return Failure{"EOF"};
    if (errno == EINTR) continue;
    // A caller may hand over a non-blocking pipe: there an empty pipe is a wait, not a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return Failure{"read /dev/stdin: " + std::generic_category().message(errno)};
  }
}

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "stdin.hpp"

ReadChunk readStdin(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
    if (n >= 0) return {static_cast<size_t>(n), {}};
    if (errno == EINTR) continue;
    return {0, "read /dev/stdin: " + std::generic_category().message(errno)};
  }
}

// Runs a program with O_NONBLOCK set on its standard input and output, as a caller that hands over
// non-blocking pipes would. Usage: nonblock_exec <program> [arguments...]
#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return 125;
  }
  ::execv(argv[1], argv + 1);
  return 127;
}

#include "posix/launcher_calls.hpp"

// Linux starts every entry as a program.
PosixLauncher systemLauncher() {
  return {};
}

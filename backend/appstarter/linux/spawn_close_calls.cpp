#include "posix/spawn_close_calls.hpp"

// glibc closes them in the child, from descriptor 3 up, after the file actions before it.
int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short& /*flags*/) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

#include "posix/spawn_close_calls.hpp"

// macOS 11 has no closefrom file action; this flag keeps only the descriptors the file actions
// name (0, 1 and 2 here) and closes the rest in the child.
int closeOtherDescriptors(posix_spawn_file_actions_t& /*actions*/, short& flags) {
  flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
  return 0;
}

#pragma once

#include <spawn.h>

// The one thing the program start does differently per system: every descriptor but the three
// standard streams closed in the started program, so the front end's pipes (ours, inherited)
// never reach it. Adds to the file actions or to the spawn flags; answers 0 or an errno value.
int closeOtherDescriptors(posix_spawn_file_actions_t& actions, short& flags);

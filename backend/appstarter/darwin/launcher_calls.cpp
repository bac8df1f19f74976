#include "posix/launcher_calls.hpp"
#include "darwin/bundle.hpp"

// An application bundle starts as Finder starts it.
PosixLauncher systemLauncher() {
  return appBundlePlan;
}

#pragma once

#include "posix/start.hpp"

// The one thing a POSIX system adds to the program start: its own way to open a path that is no
// program file, if it has one (the start layer's launcher). macOS opens an application bundle
// through LaunchServices (darwin/bundle.*); Linux has no such way, so nothing changes there.
using PosixLauncher = decltype(PosixStartLayer::launcher);
PosixLauncher systemLauncher();

#pragma once

#include "posix/start.hpp"

// The system's own start layer, as startProgram uses it; its own tests run it.
PosixStartLayer systemStartLayer();

#pragma once

#include <string>

#include "result.hpp"

// Starts the program named by `path` (a bare name searched in PATH) with no arguments, the null
// device as its standard streams, our own environment and current directory, and nothing else
// inherited (no other descriptor or handle); does not wait for it. On POSIX systems it runs in a
// session of its own with every signal at its default and none blocked; on Windows it gets a
// console of its own. Succeeds once the process exists.
Result<void> startProgram(const std::string& path);

#pragma once

#include <string>

#include "result.hpp"

// Starts the program named by `path` with no arguments, the null device as its standard streams,
// our own environment and current directory, and nothing else inherited; does not wait for it.
// Succeeds once the process exists.
Result<void> startProgram(const std::string& path);

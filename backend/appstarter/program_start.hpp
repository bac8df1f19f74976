#pragma once

#include <optional>
#include <string>

// Starts the program named by `path` with no arguments, the null device as its standard streams,
// our own environment and current directory, and nothing else inherited; does not wait for it.
// Returns nothing once the process exists, otherwise the failure text.
std::optional<std::string> startProgram(const std::string& path);

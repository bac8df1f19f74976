#pragma once

#include <string>

#include "result.hpp"
#include "windows/start.hpp"

// The system's start layer: CreateProcessW with the null device as the standard streams, a
// console of its own and nothing else inherited; ShellExecuteExW; the system's message texts.
StartLayer systemStartLayer();

// startProgram over a given start layer, so that a test can put a fake under the real search.
Result<void> startProgram(const std::string& path, const StartLayer& layer);

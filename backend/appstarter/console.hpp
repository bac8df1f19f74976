#pragma once

#include <cstddef>
#include <string_view>

#include "result.hpp"

// Raw standard streams: no buffering, no text-mode translation. Each call is one write of the
// whole text; a failed write (a reader that went away) is ignored.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Call once at start, before any write: a reader that went away must not end the program through
// a write to its closed pipe.
void prepareConsole();

// Ends the process at once with `status`: no destructors, no clean-up, no waiting for a thread.
[[noreturn]] void endProcess(int status);

// One read from standard input into `buffer`: the number of bytes read (more than zero), or a
// failure text ("EOF" when the input has ended).
Result<size_t> readStdin(char* buffer, size_t size);

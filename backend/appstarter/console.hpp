#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.hpp"

// The relauncher's raw standard streams and process end, one source per OS.

// Makes a reader that went away harmless to the writes below.
void prepareStreams();

// One read from standard input into `buffer`: the number of bytes read (more than zero), or a
// failure text ("EOF" when the input has ended).
Result<size_t> readStdin(char* buffer, size_t size);

// Each call is one write of the whole text; a failed write is ignored.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Ends the process at once with `status`, no clean-up.
[[noreturn]] void endProcess(int status);

#pragma once

#include <cstddef>

#include "request_reader.hpp"

// One raw read of standard input, no C runtime buffering or translation: the bytes read, end of
// input (size 0, no error), or the platform's description of the failure.
ReadChunk readStdin(char* buffer, size_t capacity);

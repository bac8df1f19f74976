#pragma once

#include <cstddef>

#include "result.hpp"

// One raw read of standard input into `buffer`, with no C runtime buffering or translation: the
// number of bytes read (more than zero), or a failure text. The text is "EOF" when the input has
// ended: a zero-byte read, a pipe whose writer has gone, or no standard input at all. Any other
// failure is worded "read /dev/stdin: <description>" on POSIX systems (Linux and macOS) and
// "read stdin: <message> (<code>)" on Windows.
Result<size_t> readStdin(char* buffer, size_t size);

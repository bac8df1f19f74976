#pragma once

#include <cstddef>

#include "result.hpp"

// One read from standard input into `buffer`: the number of bytes read (more than zero), or a
// failure text ("EOF" when the input has ended).
Result<size_t> readStdin(char* buffer, size_t size);

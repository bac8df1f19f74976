#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utf8.hpp"

// Text conversions the Windows program start needs, kept free of system calls.

// One argument quoted so that the system's command-line parser reads it back unchanged: wrapped in
// double quotes when it is empty or holds white space or a quote, with a quote and the backslashes
// right before a quote (or before the closing quote) escaped.
std::string quoteCommandLineArgument(std::string_view argument);

// Whether program file `file` is a batch file (".bat" or ".cmd", in any case), which the system
// hands to the command processor instead of running it.
bool isBatchFile(std::string_view file);

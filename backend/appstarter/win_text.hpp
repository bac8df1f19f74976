#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"
#include "utf8.hpp"

// Text conversions the Windows program start needs, kept free of system calls.

// One argument quoted so that the system's command-line parser reads it back unchanged: wrapped in
// double quotes when it is empty or holds white space or a quote (or always, with `alwaysQuote`),
// with a quote and the backslashes right before a quote (or before the closing quote) escaped.
std::string quoteCommandLineArgument(std::string_view argument, bool alwaysQuote = false);

// Whether program file `file` is a batch file (".bat" or ".cmd", in any case), which the system
// hands to the command processor instead of running it.
bool isBatchFile(std::string_view file);

// The command line for program file `file` started as `path`: `path`, quoted when it needs it.
// A batch file's command line is read again by the command processor, which would look a name up
// by its own rules (another file, or none) and act on '&' or '^' outside quotes: it carries `file`
// itself, which the caller makes absolute, always quoted. The processor expands '%' even inside
// quotes, so a batch file whose path holds one is refused with the failure text.
Result<std::string> programCommandLine(std::string_view file, std::string_view path);

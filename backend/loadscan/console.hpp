#pragma once

#include <string_view>

// Raw standard streams: no buffering, no text-mode translation. Each call writes the whole text at
// once; a failed write (a reader that went away) is ignored.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// A closed pipe must not end the program before its status is set.
void prepareConsole();

void sleepSeconds(unsigned seconds);

// Ends the process at once with `status`.
[[noreturn]] void endProcess(int status);

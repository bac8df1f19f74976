#pragma once

#include <string_view>

// Raw standard streams: no buffering, no text-mode translation. Each call is one write of the
// whole text; a failed write (a reader that went away) is ignored.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// Call once at start, before any write: a reader that went away must not end the program through
// a write to its closed pipe.
void prepareConsole();

// Ends the process at once with `status`: no destructors, no clean-up, no waiting for a thread.
[[noreturn]] void endProcess(int status);

#pragma once

#include <cstdint>

// The Windows error codes with which ReadFile on standard input says that the input has ended,
// kept apart from <windows.h> so the rule is tested on every OS (stdin_calls.cpp checks the
// values against the system's names).
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorNoData = 232;
inline constexpr uint32_t kErrorPipeNotConnected = 233;

// A pipe whose writer has gone ends the input like a file's end. Depending on how the writer went
// (closed its end, disconnected, or is closing), the read fails with one of these.
inline bool readErrorIsEndOfInput(uint32_t code) {
  return code == kErrorBrokenPipe || code == kErrorPipeNotConnected || code == kErrorNoData ||
         code == kErrorHandleEof;
}

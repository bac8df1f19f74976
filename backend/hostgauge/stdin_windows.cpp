#include <windows.h>

#include "read_end.hpp"
#include "stdin.hpp"
#include "win_error.hpp"

static_assert(kErrorHandleEof == ERROR_HANDLE_EOF && kErrorBrokenPipe == ERROR_BROKEN_PIPE &&
              kErrorNoData == ERROR_NO_DATA && kErrorPipeNotConnected == ERROR_PIPE_NOT_CONNECTED);

ReadChunk readStdin(char* buffer, size_t capacity) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  const DWORD want = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  if (ReadFile(in, buffer, want, &got, nullptr)) return {got, {}};
  const DWORD code = GetLastError();
  // A pipe whose writer has gone reports its end this way instead of a zero-byte read.
  if (readErrorIsEndOfInput(code)) return {0, {}};
  return {0, windowsErrorText("read stdin", code)};
}

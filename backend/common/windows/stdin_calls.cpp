#include <windows.h>

#include "stdin.hpp"
#include "windows/error_calls.hpp"
#include "windows/read_end.hpp"

static_assert(kErrorHandleEof == ERROR_HANDLE_EOF && kErrorBrokenPipe == ERROR_BROKEN_PIPE &&
              kErrorNoData == ERROR_NO_DATA && kErrorPipeNotConnected == ERROR_PIPE_NOT_CONNECTED);

Result<size_t> readStdin(char* buffer, size_t size) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // A process started without standard input has nothing to read: its input has ended.
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return Failure{"EOF"};
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(in, buffer, want, &got, nullptr)) {
    if (got == 0) return Failure{"EOF"};
    return size_t{got};
  }
  const DWORD code = GetLastError();
  // A pipe whose writer has gone reports its end this way instead of a zero-byte read.
  if (readErrorIsEndOfInput(code)) return Failure{"EOF"};
  return Failure{windowsErrorText("read stdin", code)};
}

#include <windows.h>

#include "read_end.hpp"
#include "stdin.hpp"
#include "win_error.hpp"

static_assert(kErrorHandleEof == ERROR_HANDLE_EOF && kErrorBrokenPipe == ERROR_BROKEN_PIPE &&
              kErrorNoData == ERROR_NO_DATA && kErrorPipeNotConnected == ERROR_PIPE_NOT_CONNECTED);

Result<size_t> readStdin(char* buffer, size_t size) {
  const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Failure{"EOF"};
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (ReadFile(h, buffer, want, &got, nullptr)) {
    if (got == 0) return Failure{"EOF"};
    return size_t{got};
  }
  const DWORD error = GetLastError();
  // A pipe whose writer has gone is the end of the input, not a failure.
  if (readErrorIsEndOfInput(error)) return Failure{"EOF"};
  return Failure{systemErrorMessage(error)};
}

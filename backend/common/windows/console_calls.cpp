#include <windows.h>

#include <cstdlib>

#include "console.hpp"

namespace {

// WriteFile on the raw handle: no C runtime buffering and no CR/LF translation.
void writeAll(DWORD which, std::string_view bytes) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// A caller may hand over a pipe in no-wait mode (PIPE_NOWAIT): a read of an empty pipe then fails
// at once with ERROR_NO_DATA, which reads as the end of input, and a write to a full pipe takes
// nothing. Put back in wait mode, reads wait for data and writes for room. The mode belongs to the
// pipe end we were given, which the caller does not use itself.
void restoreWaitMode(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return;
  DWORD state = 0;
  if (!GetNamedPipeHandleState(h, &state, nullptr, nullptr, nullptr, nullptr, 0)) return;
  if ((state & PIPE_NOWAIT) == 0) return;
  DWORD mode = PIPE_WAIT | (state & PIPE_READMODE_MESSAGE);
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
}

}  // namespace

void writeStdout(std::string_view bytes) {
  writeAll(STD_OUTPUT_HANDLE, bytes);
}
void writeStderr(std::string_view bytes) {
  writeAll(STD_ERROR_HANDLE, bytes);
}
// A failed WriteFile on a closed pipe only returns an error here; there is no signal to ignore.
void prepareConsole() {
  restoreWaitMode(STD_INPUT_HANDLE);
  restoreWaitMode(STD_OUTPUT_HANDLE);
  restoreWaitMode(STD_ERROR_HANDLE);
}
void endProcess(int status) {
  std::_Exit(status);
}

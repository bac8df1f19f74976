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

}  // namespace

void writeStdout(std::string_view bytes) {
  writeAll(STD_OUTPUT_HANDLE, bytes);
}
void writeStderr(std::string_view bytes) {
  writeAll(STD_ERROR_HANDLE, bytes);
}
// A failed WriteFile on a closed pipe only returns an error here; there is no signal to ignore.
void prepareConsole() {}
void endProcess(int status) {
  std::_Exit(status);
}

void sleepSeconds(unsigned seconds) {
  Sleep(seconds * 1000u);
}

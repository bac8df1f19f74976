#include <windows.h>

#include <string>

#include "read_end.hpp"
#include "stdin_source.hpp"

namespace {

static_assert(kErrorHandleEof == ERROR_HANDLE_EOF && kErrorBrokenPipe == ERROR_BROKEN_PIPE &&
              kErrorNoData == ERROR_NO_DATA && kErrorPipeNotConnected == ERROR_PIPE_NOT_CONNECTED);

// The system's text for an error code, in UTF-8 whatever the user's code page.
std::string systemMessage(DWORD code) {
  wchar_t* wide = nullptr;
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text;
  if (len > 0 && wide != nullptr) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(len), text.data(), bytes, nullptr,
                          nullptr);
    }
  }
  if (wide != nullptr) LocalFree(wide);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace

ReadChunk readStdin(char* buffer, size_t capacity) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  const DWORD want = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  if (ReadFile(in, buffer, want, &got, nullptr)) return {got, {}};
  const DWORD code = GetLastError();
  // A pipe whose writer has gone reports its end this way instead of a zero-byte read.
  if (readErrorIsEndOfInput(code)) return {0, {}};
  return {0, "read stdin: " + systemMessage(code)};
}

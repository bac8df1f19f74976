#include "win_error.hpp"

#include <windows.h>

#include <cstdio>

std::string systemMessage(uint32_t code) {
  wchar_t* wide = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text;
  if (length > 0 && wide != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size > 0) {
      text.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr,
                          nullptr);
    }
  }
  if (wide != nullptr) LocalFree(wide);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string windowsErrorText(std::string_view call, uint32_t code) {
  char number[16];
  if (code & 0x80000000u) {
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  } else {
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  }
  std::string message = systemMessage(code);
  if (message.empty()) message = "no text from the system";
  return std::string(call) + ": " + message + " (" + number + ")";
}

#include "windows/error_calls.hpp"

#include <windows.h>

#include <cstdio>

#include "utf8.hpp"

namespace {

// The system's text in one language, as UTF-8; empty when it has none in that language.
std::string formatMessage(uint32_t code, DWORD language) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* wide = nullptr;
  const DWORD length =
      FormatMessageW(kFlags, nullptr, code, language, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
  std::string text;
  if (length > 0 && wide != nullptr) text = toUtf8(std::u16string(wide, wide + length));
  if (wide != nullptr) LocalFree(wide);
  return text;
}

}  // namespace

std::string systemErrorMessage(uint32_t code) {
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    const std::string text = formatMessage(code, language);
    if (!text.empty()) return systemMessageText(text, code);
  }
  return systemMessageText({}, code);
}

std::string windowsErrorText(std::string_view call, uint32_t code) {
  char number[16];
  if (code & 0x80000000u) {
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  } else {
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  }
  return std::string(call) + ": " + systemErrorMessage(code) + " (" + number + ")";
}

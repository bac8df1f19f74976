#include "win_error.hpp"

#include <windows.h>

#include "win_text.hpp"

std::string systemErrorMessage(uint32_t code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(kFlags, nullptr, code, language,
                                   reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) continue;
    const std::string text = toUtf8(std::u16string(buffer, buffer + n));
    LocalFree(buffer);
    return systemMessageText(text, code);
  }
  return systemMessageText({}, code);
}

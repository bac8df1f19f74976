#include "win_error.hpp"

#include <windows.h>

#include <memory>

#include "process_convert.hpp"
#include "utf8.hpp"

std::string systemText(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "error " + std::to_string(code);
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::u16string text(buffer, buffer + n);
  return trimSystemText(utf16ToUtf8(text));
}

std::string windowsErrorText(std::string_view call, uint32_t code) {
  std::string text(call);
  text += ": ";
  text += systemText(code);
  return text;
}

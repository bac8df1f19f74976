#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A system message without its trailing line ends and spaces, or the numeric fallback when nothing
// is left: the rule under the wording of every failed Windows call (error_calls.hpp).
inline std::string systemMessageText(std::string_view message, uint32_t code) {
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  if (message.empty()) return "winapi error #" + std::to_string(code);
  return std::string(message);
}

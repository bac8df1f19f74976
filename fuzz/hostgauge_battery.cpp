// A power supply's attributes as a driver writes them: a uevent value is the rest of the line of
// its own key and lies inside the text; a figure is read only from a decimal integer between
// blanks, and reads back to the same digits.
#include <array>
#include <charconv>
#include <string>

#include "check.hpp"
#include "linux/system_info_calls.hpp"

namespace {

std::string_view trimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The figure's own digits: an optional '-' and decimal digits, without leading zeros.
void checkNumber(std::string_view text) {
  const auto value = attributeNumber(text);
  if (!value) return;
  std::string_view digits = trimBlanks(text);
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  std::array<char, 24> back{};
  const auto end = std::to_chars(back.data(), back.data() + back.size(), *value).ptr;
  std::string_view written(back.data(), static_cast<size_t>(end - back.data()));
  if (written.starts_with('-')) written.remove_prefix(1);
  FUZZ_CHECK(written == digits);
  FUZZ_CHECK((*value < 0) == (negative && digits != "0"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkNumber(text);
  constexpr std::array<std::string_view, 6> kKeys = {"voltage_now", "energy_now", "charge_full",
                                                     "power_now",   "status",     "type"};
  for (const std::string_view key : kKeys) {
    const auto value = ueventValue(text, key);
    if (!value) continue;
    FUZZ_CHECK(value->empty() || (value->data() >= text.data() &&
                                  value->data() + value->size() <= text.data() + text.size()));
    FUZZ_CHECK(value->find('\n') == std::string_view::npos);
    // What stands before the value is "POWER_SUPPLY_", the key in upper case and '=', at a line's
    // start.
    const size_t at = static_cast<size_t>(value->data() - text.data());
    std::string head = "POWER_SUPPLY_";
    for (const char c : key) head += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    head += '=';
    FUZZ_CHECK(at >= head.size() && text.substr(at - head.size(), head.size()) == head);
    FUZZ_CHECK(at == head.size() || text[at - head.size() - 1] == '\n');
    checkNumber(*value);
  }
  return 0;
}

// /proc/meminfo's text: a figure is found only on a line of its own key, and is a whole number of
// kB given in bytes, never wrapped around.
#include <string>

#include "check.hpp"
#include "linux/system_info_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view key : {"MemTotal", "MemAvailable", "Mem", ""}) {
    const auto bytes = meminfoBytes(text, key);
    if (!bytes) continue;
    FUZZ_CHECK(*bytes % 1024 == 0);
    const std::string head = std::string(key) + ":";
    FUZZ_CHECK(text.starts_with(head) || text.find("\n" + head) != std::string_view::npos);
    // The figure's digits are in the text: a value of 0 needs a 0 there, any other its last digits.
    const std::string kb = std::to_string(*bytes / 1024);
    FUZZ_CHECK(text.find(kb) != std::string_view::npos);
  }
  return 0;
}

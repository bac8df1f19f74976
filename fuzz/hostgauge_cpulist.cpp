// A kernel CPU list ("0-3,6,8-9\n") as another process may shape the file: a count is at least 1
// and fits 32 bits, and only a text made of numbers, '-', ',' and blanks gives one. A single range
// gives exactly its width.
#include <string>

#include "check.hpp"
#include "linux/system_info_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto count = countCpuList(text);
  if (!count) return 0;
  FUZZ_CHECK(*count >= 1 && *count <= INT32_MAX);
  FUZZ_CHECK(text.find_first_not_of("0123456789-, \t\r\n") == std::string_view::npos);

  // From the first byte: a range "a-b" built from it counts b - a + 1.
  const long first = static_cast<long>(data[0]);
  const long last = first + static_cast<long>(size);
  const std::string range = std::to_string(first) + "-" + std::to_string(last) + "\n";
  FUZZ_CHECK(countCpuList(range) == std::optional<long>(last - first + 1));
  return 0;
}

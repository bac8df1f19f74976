// Trimming removes exactly the listed white space from both ends and nothing else: the result is
// the input's own middle, the cut ends are white space only, and the result neither starts nor
// ends with white space.
#include "check.hpp"
#include "request_reader.hpp"

namespace {

// Length of the white-space character at the start of `s`, 0 if there is none.
size_t spaceAtStart(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  char32_t cp = 0;
  const size_t n = ref::utf8Sequence(s, cp);
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                     cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return n > 1 && space ? n : 0;
}

// The same, for the character that ends `s`.
size_t spaceAtEnd(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    if (spaceAtStart(tail) == n) return n;
  }
  return 0;
}

bool allSpace(std::string_view s) {
  while (!s.empty()) {
    const size_t n = spaceAtStart(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view out = trimWhiteSpace(in);
  FUZZ_CHECK(out.empty() ||
             (out.data() >= in.data() && out.data() + out.size() <= in.data() + in.size()));
  const size_t before = out.empty() ? in.size() : static_cast<size_t>(out.data() - in.data());
  const size_t after = out.empty() ? 0 : in.size() - before - out.size();
  FUZZ_CHECK(allSpace(in.substr(0, before)));
  FUZZ_CHECK(allSpace(in.substr(in.size() - after)));
  FUZZ_CHECK(spaceAtStart(out) == 0);
  FUZZ_CHECK(spaceAtEnd(out) == 0);
  return 0;
}

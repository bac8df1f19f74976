// Upper-casing of process names: ASCII names by a-z to A-Z alone, one character for one (same
// count of characters, valid UTF-8 stays valid), and a name that is not valid UTF-8 never equals
// an exclusion entry.
#include "check.hpp"
#include "scan.hpp"

namespace {

size_t characters(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    char32_t cp = 0;
    const size_t len = ref::utf8Sequence(s, cp);
    s.remove_prefix(len == 0 ? 1 : len);
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string up = upperCaseName(in);
  bool ascii = true;
  for (const char c : in) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    FUZZ_CHECK(up.size() == in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      const char c = in[i];
      FUZZ_CHECK(up[i] == (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c));
    }
    return 0;
  }
  if (ref::validUtf8(in)) {
    FUZZ_CHECK(ref::validUtf8(up));
    FUZZ_CHECK(characters(up) == characters(in));
  } else {
    FUZZ_CHECK(!isExcluded(up));
  }
  return 0;
}

// The relaunch request fed in arbitrary chunks: it ends at the first '*' whatever the chunking, the
// request text is exactly the bytes before it, and cutting gives entries that join back into the
// text with "???" and never hold the separator themselves.
#include <algorithm>

#include "check.hpp"
#include "relaunch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned seed = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  RequestReader reader;
  bool complete = false;
  for (std::string_view left = in; !left.empty() && !complete;) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(left.size(), 1 + (seed >> 16) % 9);
    complete = feedRequest(reader, left.substr(0, n));
    left.remove_prefix(n);
  }
  const size_t star = in.find('*');
  FUZZ_CHECK(complete == (star != std::string_view::npos));
  if (!complete) return 0;

  const std::string_view text = requestText(reader.bytes);
  FUZZ_CHECK(text == in.substr(0, star));

  const std::vector<std::string_view> entries = cutEntries(text);
  FUZZ_CHECK(!entries.empty());
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += "???";
    joined.append(entries[i]);
    FUZZ_CHECK(entries[i].find("???") == std::string_view::npos);
  }
  FUZZ_CHECK(joined == text);
  // Left-to-right cutting: each separator is the first one that starts at or after its entry.
  for (size_t i = 0; i + 1 < entries.size(); ++i)
    FUZZ_CHECK((std::string(entries[i]) + "???").find("???") == entries[i].size());
  return 0;
}

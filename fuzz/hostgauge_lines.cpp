// The reader's line splitting, fed the same bytes in arbitrary chunks: the same lines as cutting
// the whole input at each line feed, and the unfinished rest left pending.
#include <vector>

#include "check.hpp"
#include "request_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the chunk sizes; the rest is the stream.
  unsigned seed = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> expected;
  std::string_view rest = in;
  for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
    expected.emplace_back(rest.substr(0, lf));

  LineSplitter splitter;
  std::vector<std::string> got;
  for (std::string_view left = in; !left.empty();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(left.size(), 1 + (seed >> 16) % 17);
    splitter.feed(left.substr(0, n), [&](std::string_view line) { got.emplace_back(line); });
    left.remove_prefix(n);
  }
  FUZZ_CHECK(got == expected);
  FUZZ_CHECK(splitter.pending == rest);
  return 0;
}

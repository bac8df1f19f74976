#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "scan.hpp"
#include "upper_table.hpp"
#include "utf8.hpp"

namespace {

// Where the Unicode data lives on Debian (package unicode-data); the committed table was generated
// from it. Absent (or another Unicode version), the exhaustive check cannot apply.
constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";
constexpr const char* kUnicodeReadMe = "/usr/share/unicode/ReadMe.txt";

TEST(UpperTable, RunsAreSortedAndDisjoint) {
  ASSERT_GT(kUpperRunCount, 0u);
  for (std::size_t i = 0; i < kUpperRunCount; ++i) {
    const auto& r = kUpperRuns[i];
    EXPECT_LE(r.first, r.last);
    EXPECT_TRUE(r.stride == 1 || r.stride == 2);
    EXPECT_EQ((r.last - r.first) % r.stride, 0u);
    if (i > 0) {
      EXPECT_LT(kUpperRuns[i - 1].last, r.first);
    }
  }
}

// Every code point of the plane ranges, upper-cased one at a time, against field 12 of the file.
TEST(UpperTable, MatchesUnicodeData) {
  std::ifstream readme(kUnicodeReadMe);
  std::ifstream data(kUnicodeData);
  if (!readme || !data) GTEST_SKIP() << "no " << kUnicodeData << " on this machine";
  std::stringstream text;
  text << readme.rdbuf();
  if (text.str().find(std::string("Version ") + kUpperTableUnicodeVersion) == std::string::npos) {
    GTEST_SKIP() << "the machine's Unicode data is not version " << kUpperTableUnicodeVersion;
  }
  std::map<char32_t, char32_t> expected;
  std::string line;
  while (std::getline(data, line)) {
    std::string fields[13];
    std::size_t start = 0;
    for (int f = 0; f < 13 && start <= line.size(); ++f) {
      const auto end = std::min(line.find(';', start), line.size());
      fields[f] = line.substr(start, end - start);
      start = end + 1;
    }
    if (fields[12].empty()) continue;
    std::uint32_t cp = 0;
    std::uint32_t up = 0;
    std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), cp, 16);
    std::from_chars(fields[12].data(), fields[12].data() + fields[12].size(), up, 16);
    expected[cp] = up;
  }
  EXPECT_EQ(expected.size(), kUpperTableMappings);
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto it = expected.find(cp);
    const char32_t want = it == expected.end() ? cp : it->second;
    std::string in;
    std::string out;
    appendUtf8(in, cp);
    appendUtf8(out, want);
    ASSERT_EQ(upperCaseName(in), out) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
  }
}

}  // namespace

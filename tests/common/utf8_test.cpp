#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "utf8.hpp"

namespace {

TEST(Utf16, ConvertsBothWaysAndReplacesIllFormedInput) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"C:\\a.exe", u"C:\\a.exe"},
      {"explorer.exe", u"explorer.exe"},
      {"caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
      {"caf\xc3\xa9.exe", u"caf\u00e9.exe"},
      {"\xe5\xae\x89.exe", u"\u5b89.exe"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(toUtf16(utf8), utf16) << utf8;
    EXPECT_EQ(toUtf8(utf16), utf8) << utf8;
  }
  const std::pair<std::string, std::u16string> illFormed[] = {
      {"a\xff"
       "b",
       u"a\uFFFDb"},
      {"\xc0\xaf", u"\uFFFD\uFFFD"},
      {"\xe2\x82", u"\uFFFD\uFFFD"},
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [utf8, utf16] : illFormed) EXPECT_EQ(toUtf16(utf8), utf16);
}

TEST(Utf16, AnUnpairedSurrogateBecomesOneReplacement) {
  const std::pair<std::u16string, std::string> cases[] = {
      {{u'a', char16_t{0xD800}, u'b'},
       "a\xef\xbf\xbd"
       "b"},
      {{char16_t{0xDC00}, char16_t{0xD800}}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {{char16_t{0xD83D}, u'a'},
       "\xef\xbf\xbd"
       "a"},                                 // lone high surrogate
      {{char16_t{0xDE00}}, "\xef\xbf\xbd"},  // lone low surrogate
      {{char16_t{0xD83D}}, "\xef\xbf\xbd"},  // high surrogate at the end
  };
  for (const auto& [utf16, utf8] : cases) EXPECT_EQ(toUtf8(utf16), utf8) << utf8;
}

}  // namespace

#include "win_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argv_rule.hpp"
#include "read_end.hpp"
#include "win_error.hpp"

namespace {

TEST(QuoteCommandLineArgument, ReadsBackAsOneArgument) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"notepad", "notepad"},
      {R"(C:\Tools\a.exe)", R"(C:\Tools\a.exe)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\Program Files\a.exe)", R"("C:\Program Files\a.exe")"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"tab\there", "\"tab\there\""},
      {"line\n", "\"line\n\""},
      {"\"", R"("\"")"},
  };
  for (const auto& [arg, quoted] : cases) {
    EXPECT_EQ(quoteCommandLineArgument(arg), quoted) << arg;
    EXPECT_EQ(parseArguments(quoteCommandLineArgument(arg)), std::vector<std::string>{arg}) << arg;
  }
}

TEST(Utf16, ConvertsBothWaysAndReplacesIllFormedInput) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"C:\\a.exe", u"C:\\a.exe"},
      {"caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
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
  EXPECT_EQ(toUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(toUtf8(std::u16string{char16_t{0xDC00}, char16_t{0xD800}}), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(SystemMessageText, TrailingLineEndsGoAndNoTextFallsBackToTheCode) {
  EXPECT_EQ(systemMessageText("The system cannot find the file specified.\r\n", 2),
            "The system cannot find the file specified.");
  EXPECT_EQ(systemMessageText("two\r\nlines\n\n", 5), "two\r\nlines");
  EXPECT_EQ(systemMessageText("\r\n", 317), "winapi error #317");
  EXPECT_EQ(systemMessageText("", 4294967295u), "winapi error #4294967295");
}

}  // namespace

// ReadFile's ways of saying that the writer of our standard input has gone, and two that are not.
TEST(ReadErrorIsEndOfInput, EveryWayAPipeEnds) {
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorBrokenPipe));
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorPipeNotConnected));
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorNoData));
  EXPECT_TRUE(readErrorIsEndOfInput(kErrorHandleEof));
  EXPECT_FALSE(readErrorIsEndOfInput(5));  // access denied
  EXPECT_FALSE(readErrorIsEndOfInput(6));  // invalid handle
}

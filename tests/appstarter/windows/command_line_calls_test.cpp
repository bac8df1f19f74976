#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/argv_rule.hpp"
#include "windows/text.hpp"

namespace {

std::vector<std::string> systemArguments(const std::string& line) {
  const std::u16string wide = toUtf16(line);
  const std::wstring wline(wide.begin(), wide.end());
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(wline.c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    const std::wstring arg(argv[i]);
    args.push_back(toUtf8(std::u16string(arg.begin(), arg.end())));
  }
  LocalFree(argv);
  return args;
}

// The rule the other tests and the fuzz target read command lines with is the system's own.
TEST(ArgumentRule, AgreesWithTheSystemParser) {
  const char* lines[] = {R"(x "a""b c")", R"(x a\\\\"b c")", R"(x "a\\" b)",  R"(x """")",
                         R"(x a"b"c  d)", R"(x "" "")",      R"(x \\\\\\")",  R"(x a\b\"c)",
                         R"(x "a"""b c)", "x\ttab\t\"q q\"", R"(x """a b""")"};
  for (const char* line : lines) EXPECT_EQ(parseArguments(line), systemArguments(line)) << line;
}

// The system's own parser must read each quoted argument back unchanged. A program name goes in
// front because the first argument is read by a different rule.
TEST(QuoteCommandLineArgument, RoundTripsThroughTheSystemParser) {
  const char* cases[] = {"",
                         "plain",
                         "C:\\dir\\",
                         "C:\\my dir\\",
                         "C:\\my dir\\\\",
                         "a\"b",
                         "a\\\"b",
                         "\"",
                         "\\\\\"",
                         "tab\there",
                         "x y z",
                         "trail ",
                         " lead",
                         "caf\xc3\xa9 \xe2\x82\xac"};
  for (const char* arg : cases) {
    const std::u16string line = toUtf16("prog " + quoteCommandLineArgument(arg));
    const std::wstring wline(line.begin(), line.end());
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(wline.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 2) << arg;
    const std::wstring got(argv[1]);
    EXPECT_EQ(toUtf8(std::u16string(got.begin(), got.end())), arg);
    LocalFree(argv);
  }
}

}  // namespace

#include "windows/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/argv_rule.hpp"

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

}  // namespace

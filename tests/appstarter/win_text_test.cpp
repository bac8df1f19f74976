#include "win_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "argv_rule.hpp"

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

TEST(ProgramCommandLine, BatchFilesCarryTheirOwnQuotedPath) {
  // [program file (absolute for a batch file), path as received, command line]
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"C:\\bin\\tool.exe", "tool", "tool"},
      {"C:\\a&b\\run.exe", "C:\\a&b\\run.exe", "C:\\a&b\\run.exe"},
      {"C:\\a%b\\run.exe", "C:\\a%b\\run.exe", "C:\\a%b\\run.exe"},
      {"C:\\a&b\\run.bat", "C:\\a&b\\run.bat", "\"C:\\a&b\\run.bat\""},
      {"C:\\bin\\go.CMD", "go", "\"C:\\bin\\go.CMD\""},
      {"C:\\bin\\x.Bat", "x", "\"C:\\bin\\x.Bat\""},
      {"C:\\work\\sub\\x.bat", "sub\\x", "\"C:\\work\\sub\\x.bat\""},
      {"C:\\my dir\\x.bat", "C:\\my dir\\x.bat", "\"C:\\my dir\\x.bat\""},
      {"C:\\bin\\x.bat.exe", "x.bat", "x.bat"},
  };
  for (const auto& [file, path, line] : cases) {
    const Result<std::string> got = programCommandLine(file, path);
    ASSERT_TRUE(got.ok()) << file;
    EXPECT_EQ(got.value, line) << file;
  }
  // The command processor expands %...% even inside quotes: pct%OS%.bat would run
  // pctWindows_NT.bat.
  const Result<std::string> refused = programCommandLine("C:\\t\\pct%OS%.bat", "pct%OS%");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error,
            "exec: \"C:\\\\t\\\\pct%OS%.bat\": batch file path holds %, which the "
            "command processor would expand");
  EXPECT_FALSE(programCommandLine("D:\\100%\\a.cmd", "a").ok());
}

}  // namespace

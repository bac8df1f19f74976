#include "windows/start.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "windows/argv_rule.hpp"
#include "windows/fake_start_layer.hpp"

namespace {

const std::string kSystem = "C:\\Windows\\system32";
const std::string kCmd = "C:\\Windows\\system32\\cmd.exe";

TEST(StartPlan, ProgramsGetThePathAsReceived) {
  // [program file, path as received, command line]
  const std::vector<std::array<std::string, 3>> cases = {
      {"C:\\bin\\tool.exe", "tool", "tool"},
      {"C:\\a&b\\run.exe", "C:\\a&b\\run.exe", "C:\\a&b\\run.exe"},
      {"C:\\a%b\\run.exe", "C:\\a%b\\run.exe", "C:\\a%b\\run.exe"},
      {"C:\\my dir\\run.exe", "C:\\my dir\\run.exe", "\"C:\\my dir\\run.exe\""},
      {"C:\\bin\\x.bat.exe", "x.bat", "x.bat"},
  };
  for (const auto& [file, path, line] : cases) {
    const Result<StartPlan> plan = startPlan(file, path, kSystem);
    ASSERT_TRUE(plan.ok()) << file;
    EXPECT_EQ(plan.value.application, file);
    EXPECT_EQ(plan.value.commandLine, line);
  }
}

// The interpreter of the system folder, told to skip AutoRun and delayed expansion, runs the
// checked file by its full path; what the quotes hold stays literal for it.
TEST(StartPlan, BatchFilesGoToTheInterpreterAsDocumented) {
  const std::vector<std::string> files = {
      "C:\\a&b\\run.bat",
      "C:\\bin\\go.CMD",
      "C:\\my dir\\x.Bat",
      "C:\\x!OS!^(y)\\t.bat",
      "C:\\caf\xc3\xa9 \xe2\x82\xac\\t.cmd",
  };
  for (const std::string& file : files) {
    const Result<StartPlan> plan = startPlan(file, "whatever", kSystem);
    ASSERT_TRUE(plan.ok()) << file;
    EXPECT_EQ(plan.value.application, kCmd);
    EXPECT_EQ(plan.value.commandLine, "\"" + kCmd + "\" /d /v:off /s /c \"\"" + file + "\"\"");
    // The interpreter's own program name comes first, as the system's parser reads it.
    EXPECT_EQ(parseArguments(plan.value.commandLine).front(), kCmd) << file;
  }
  const Result<StartPlan> slash = startPlan("D:\\t.bat", "t", "C:\\Windows\\system32\\");
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(slash.value.application, kCmd);
}

TEST(StartPlan, BatchPathsTheInterpreterWouldMisreadAreRefused) {
  const std::string percent = "batch file path holds %, which the command processor would expand";
  const std::string breaks =
      "batch file path holds a quote or a line break, which would end its name for the command "
      "processor";
  const std::vector<std::pair<std::string, std::string>> cases = {
      // pct%OS%.bat would run pctWindows_NT.bat.
      {"C:\\t\\pct%OS%.bat", "exec: \"C:\\\\t\\\\pct%OS%.bat\": " + percent},
      {"D:\\100%\\a.cmd", "exec: \"D:\\\\100%\\\\a.cmd\": " + percent},
      // A listed extension is not tested for a file, so the quote would reach the interpreter and
      // run calc.
      {"C:\\x\"&calc&\"y.bat", "exec: \"C:\\\\x\\\"&calc&\\\"y.bat\": " + breaks},
      {"C:\\x\\a\nb.bat", "exec: \"C:\\\\x\\\\a\\nb.bat\": " + breaks},
      {"C:\\x\\a\rb.cmd", "exec: \"C:\\\\x\\\\a\\rb.cmd\": " + breaks},
  };
  for (const auto& [file, failure] : cases) {
    const Result<StartPlan> plan = startPlan(file, "x", kSystem);
    ASSERT_FALSE(plan.ok()) << file;
    EXPECT_EQ(plan.error, failure);
  }
}

TEST(StartWithConsent, OnlyElevationFallsBackToTheShellOnce) {
  struct Case {
    const char* label;
    std::vector<uint32_t> create;
    std::vector<uint32_t> shell;
    std::string failure;  // empty when started
    std::vector<std::string> calls;
  };
  const std::string file = "C:\\Tools\\admin.exe";
  const std::string create = "create " + file;
  const std::string shell = "shell " + file;
  const Case cases[] = {
      {"created", {0}, {}, "", {create}},
      {"elevation, then the shell starts it", {740}, {0}, "", {create, shell}},
      {"elevation, then the user refuses",
       {740},
       {1223},
       "fork/exec C:\\Tools\\admin.exe: The operation was canceled by the user.",
       {create, shell}},
      {"elevation, then the shell fails alike: no second try",
       {740},
       {740},
       "fork/exec C:\\Tools\\admin.exe: The requested operation requires elevation.",
       {create, shell}},
      {"another failure never reaches the shell",
       {2},
       {},
       "fork/exec C:\\Tools\\admin.exe: The system cannot find the file specified.",
       {create}},
  };
  for (const Case& c : cases) {
    FakeStartLayer fake{c.create, c.shell, {}};
    const Result<void> r = startWithConsent(file, StartPlan{file, "admin"}, fake.layer());
    EXPECT_EQ(r.ok() ? "" : r.error, c.failure) << c.label;
    EXPECT_EQ(fake.calls, c.calls) << c.label;
  }
}

// A batch file's fallback names the batch file, not the interpreter the plan starts.
TEST(StartWithConsent, TheShellGetsTheProgramFile) {
  FakeStartLayer fake{{740}, {0}, {}};
  const std::string file = "C:\\x\\t.bat";
  const Result<StartPlan> plan = startPlan(file, "t", kSystem);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(startWithConsent(file, plan.value, fake.layer()).ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"create " + kCmd, "shell " + file}));
}

}  // namespace

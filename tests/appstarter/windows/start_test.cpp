#include "windows/start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "windows/argv_rule.hpp"
#include "windows/fake_start_layer.hpp"
#include "windows/image.hpp"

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

// The first bytes of a program file as "PE Format" lays them out: the MS-DOS header's e_lfanew
// pointing at "PE\0\0", the COFF file header (its SizeOfOptionalHeader), and the optional header's
// magic and subsystem, whose offset is the same in PE32 and PE32+. The rest is zeros.
struct Image {
  uint16_t magic = kOptionalMagicPe32Plus;
  uint16_t subsystem = kSubsystemWindowsCui;
  uint32_t lfanew = 0x80;
  uint16_t optionalSize = 0xF0;  // a PE32+ optional header with its 16 data directories

  std::string bytes() const {
    std::string head(lfanew + 4 + kCoffHeaderSize + std::max<size_t>(optionalSize, 70), '\0');
    const auto put = [&head](size_t offset, uint32_t value, size_t size) {
      for (size_t i = 0; i < size; ++i) head[offset + i] = static_cast<char>(value >> (8 * i));
    };
    head.replace(0, 2, "MZ");
    put(kDosLfanewOffset, lfanew, 4);
    head.replace(lfanew, 4, std::string("PE\0\0", 4));
    put(lfanew + 4, 0x8664, 2);  // the machine: x64
    put(lfanew + 4 + kCoffOptionalHeaderSizeOffset, optionalSize, 2);
    const size_t optional = lfanew + 4 + kCoffHeaderSize;
    put(optional, magic, 2);
    put(optional + kOptionalSubsystemOffset, subsystem, 2);
    return head;
  }
};

// A console program is started hidden (its console would be a blank window); a program with a
// window, and whatever cannot be read as an image, as a program opened by hand.
TEST(ElevatedShow, HiddenForAConsoleProgramOnly) {
  const std::string console = Image{}.bytes();
  std::string notPe = console;
  notPe.replace(0x80, 4, std::string("NE\0\0", 4));
  std::string far = console;  // e_lfanew 0xFFFFFFF0, which must not wrap around
  far.replace(kDosLfanewOffset, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  const struct {
    const char* label;
    std::string head;
    int show;
  } cases[] = {
      {"a 64-bit console program", console, kShowHidden},
      {"a 32-bit console program", Image{.magic = kOptionalMagicPe32, .optionalSize = 0xE0}.bytes(),
       kShowHidden},
      {"a console program whose header lies far in", Image{.lfanew = 0x400}.bytes(), kShowHidden},
      {"a windowed program", Image{.subsystem = kSubsystemWindowsGui}.bytes(), kShowNormal},
      {"a 32-bit windowed program",
       Image{.magic = kOptionalMagicPe32, .subsystem = kSubsystemWindowsGui, .optionalSize = 0xE0}
           .bytes(),
       kShowNormal},
      {"a native image", Image{.subsystem = 1}.bytes(), kShowNormal},
      {"an EFI application", Image{.subsystem = 10}.bytes(), kShowNormal},
      {"the subsystem cut off", console.substr(0, 0x80 + 4 + kCoffHeaderSize + 68), kShowNormal},
      {"a signature beyond the bytes read", far, kShowNormal},
      {"no MS-DOS header", std::string(1, '\x7f') + "ELF" + console.substr(4), kShowNormal},
      {"a 16-bit program's signature", notPe, kShowNormal},
      {"a ROM image's magic", Image{.magic = 0x107}.bytes(), kShowNormal},
      {"an optional header too short for the field", Image{.optionalSize = 68}.bytes(),
       kShowNormal},
      {"nothing read", "", kShowNormal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elevatedShow(c.head), c.show) << c.label;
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
  const std::string read = "read " + file;
  const std::string shell = "shell " + file + " normal";
  const Case cases[] = {
      {"created", {0}, {}, "", {create}},
      {"elevation, then the shell starts it", {740}, {0}, "", {create, read, shell}},
      {"elevation, then the user refuses",
       {740},
       {1223},
       "fork/exec C:\\Tools\\admin.exe: The operation was canceled by the user.",
       {create, read, shell}},
      {"elevation, then the shell fails alike: no second try",
       {740},
       {740},
       "fork/exec C:\\Tools\\admin.exe: The requested operation requires elevation.",
       {create, read, shell}},
      {"another failure never reaches the shell",
       {2},
       {},
       "fork/exec C:\\Tools\\admin.exe: The system cannot find the file specified.",
       {create}},
  };
  for (const Case& c : cases) {
    // A windowed program, shown as today.
    FakeStartLayer fake{c.create, c.shell, {}, Image{.subsystem = kSubsystemWindowsGui}.bytes()};
    const Result<void> r = startWithConsent(file, StartPlan{file, "admin"}, fake.layer());
    EXPECT_EQ(r.ok() ? "" : r.error, c.failure) << c.label;
    EXPECT_EQ(fake.calls, c.calls) << c.label;
  }
}

// The shell is told how to show the program by the program's own header: a console program
// hidden, a windowed one as opened by hand.
TEST(StartWithConsent, TheShellHidesAnElevatedConsoleProgram) {
  const std::string file = "C:\\Tools\\admin-tool.exe";
  for (const auto& [subsystem, show] :
       {std::pair{kSubsystemWindowsCui, "hidden"}, std::pair{kSubsystemWindowsGui, "normal"}}) {
    FakeStartLayer fake{{740}, {0}, {}, Image{.subsystem = subsystem}.bytes()};
    EXPECT_TRUE(startWithConsent(file, StartPlan{file, "admin-tool"}, fake.layer()).ok());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"create " + file, "read " + file,
                                                    "shell " + file + " " + show}));
  }
}

// A batch file's fallback names the batch file, not the interpreter the plan starts, and hides
// the command processor's console without reading the file.
TEST(StartWithConsent, TheShellGetsTheProgramFile) {
  FakeStartLayer fake{{740}, {0}, {}, {}};
  const std::string file = "C:\\x\\t.bat";
  const Result<StartPlan> plan = startPlan(file, "t", kSystem);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(startWithConsent(file, plan.value, fake.layer()).ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"create " + kCmd, "shell " + file + " hidden"}));
}

}  // namespace

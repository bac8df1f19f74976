#include "scan.hpp"

#include "fake_process_source.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string scanLine(std::vector<FakeProcess> processes) {
  FakeProcessSource sys{std::move(processes), std::nullopt, {}};
  const auto r = ProcessVerifier_function(sys.source());
  EXPECT_TRUE(r.ok());
  return reportLine(r.value);
}

// U+FFFD, the replacement for what a name may not carry into the line.
#define FFFD "\xEF\xBF\xBD"

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Scan, WorkedExample) {
  FakeProcessSource sys{{
                            {"System Idle Process", std::nullopt},
                            {"sync.exe", 3.2},
                            {"Editor.exe", 0.7},
                            {"sync.exe", 0.2},
                            {"sync.exe", 1.1},
                            {"Kestrelfox.exe", 5.0},
                            {"electron.exe", 2.0},
                            {"audio.exe", 0.5},
                            {"video.exe", 0.49},
                            {"Main.exe", 9.0},
                        },
                        std::nullopt,
                        {}};
  const auto r = ProcessVerifier_function(sys.source());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0].Name, "sync.exe");
  EXPECT_TRUE(r.value[0].CPUUsage == 3.2 || r.value[0].CPUUsage == 1.1);
  EXPECT_EQ(r.value[1].Name, "audio.exe");
  EXPECT_EQ(r.value[2].Name, "Editor.exe");
  EXPECT_EQ(reportLine(r.value), "sync.exe,audio.exe,Editor.exe\n");

  // The percentage for every listed process; the name only for a busy one, excluded or not.
  const std::vector<std::string> asked = {"cpu 0", "cpu 1",  "name 1", "cpu 2",  "name 2", "cpu 3",
                                          "cpu 4", "name 4", "cpu 5",  "name 5", "cpu 6",  "name 6",
                                          "cpu 7", "name 7", "cpu 8",  "cpu 9",  "name 9"};
  EXPECT_EQ(sys.calls, asked);
}

TEST(Scan, ReportLines) {
  struct Case {
    const char* what;
    std::vector<FakeProcess> processes;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"nothing listed", {}, "\n"},
      {"nothing busy", {{"a.exe", 0.49}, {"b.exe", 0.0}}, "\n"},
      {"only excluded names busy",
       {{"electron.exe", 50}, {"Main.exe", 50}, {"main", 50}, {"kestrelfox.exe", 50}},
       "\n"},
      {"threshold is inclusive",
       {{"at.exe", 0.5}, {"below.exe", std::nextafter(0.5, 0.0)}},
       "at.exe\n"},
      {"NaN is not busy", {{"nan.exe", kNaN}}, "\n"},
      {"above 100 percent is judged alike", {{"multi.exe", 385.0}}, "multi.exe\n"},
      {"failed percentage drops the process", {{"busy.exe", std::nullopt}}, "\n"},
      {"failed name reads as empty text and sorts last",
       {{std::nullopt, 7.0}, {"sync.exe", 1.0}},
       "sync.exe,\n"},
      {"only an unnamed busy process gives an empty line", {{std::nullopt, 7.0}}, "\n"},
      {"several unnamed give one empty entry",
       {{std::nullopt, 7.0}, {std::nullopt, 3.0}, {"a", 1.0}},
       "a,\n"},
      {"case differs: both, lower case first",
       {{"Sync.exe", 1}, {"sync.exe", 1}},
       "sync.exe,Sync.exe\n"},
      {"duplicates written once", {{"x", 1}, {"x", 2}, {"x", 0.1}, {"y", 1}, {"x", 9}}, "y,x\n"},
      {"a comma in a name is written as U+FFFD",
       {{"a,b.exe", 1}, {"c.exe", 1}},
       "c.exe,a" FFFD "b.exe\n"},
      {"names equal as written are one entry",
       {{"a,b", 1}, {"a\nb", 1}, {"a\033b", 1}},
       "a" FFFD "b\n"},
      {"order is that of the names as written",  // raw 0xFF would sort before the emoji
       {{"z", 1}, {"\xFF", 1}, {"\xF0\x9F\x98\x80", 1}},
       "\xF0\x9F\x98\x80," FFFD ",z\n"},
      {"non-ASCII sorts before ASCII, unsigned bytes",
       {{"zeta", 1}, {"\xC3\xA9t\xC3\xA9", 1}, {"~", 1}},
       "\xC3\xA9t\xC3\xA9,~,zeta\n"},
      {"a prefix is the lesser", {{"ab", 1}, {"abc", 1}, {"a", 1}}, "abc,ab,a\n"},
      {"whole-name comparison only",
       {{"KESTRELFOX2.EXE", 1}, {"xmain.exe", 1}, {"main.ex", 1}},
       "xmain.exe,main.ex,KESTRELFOX2.EXE\n"},
      {"dotless i upper-cases onto an entry", {{"ma\xC4\xB1n.exe", 4}}, "\n"},
      {"long s upper-cases onto an entry",
       {{"kestrelfox.exe", 1},
        {"\xC5\xBF"
         "ync",
         1}},
       "\xC5\xBF"
       "ync\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanLine(c.processes), c.line) << c.what;
}

TEST(SafeName, Replacements) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"sync.exe", "sync.exe"},
      {" !@Az`09-_.{}~()", " !@Az`09-_.{}~()"},  // printable ASCII stays, space included
      {"a,b", "a" FFFD "b"},
      {",,", FFFD FFFD},
      {"x\ny", "x" FFFD "y"},
      {"x\r\ny", "x" FFFD FFFD "y"},
      {std::string("a\0b", 3), "a" FFFD "b"},
      {"\t\x01\x1F\x7F", FFFD FFFD FFFD FFFD},                    // C0 and DEL
      {"\x1B[31mred\x1B[0m", FFFD "[31mred" FFFD "[0m"},          // a terminal escape loses its ESC
      {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", FFFD FFFD FFFD FFFD},  // C1, one per character
      {"\xC2\xA0\xC3\xA9\xE5\xAE\x89\xF0\x9F\x98\x80",
       "\xC2\xA0\xC3\xA9\xE5\xAE\x89\xF0\x9F\x98\x80"},  // no-break space, é, 安, emoji stay
      {FFFD, FFFD},
      {"\xFF\n", FFFD FFFD},
      {"\xC4main", FFFD "main"},                  // lead byte without its continuation
      {"main\x80", "main" FFFD},                  // stray continuation byte
      {"\xE2\x82", FFFD FFFD},                    // cut short: one per byte
      {"\xC0\xAF", FFFD FFFD},                    // overlong '/'
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // encoded surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // beyond U+10FFFF
      {"\xC3\xA9,\xC3\x9F\n", "\xC3\xA9" FFFD "\xC3\x9F" FFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(safeName(c.in), c.out) << c.in;
}

TEST(Scan, ListingFailureCarriesItsText) {
  FakeProcessSource sys{{{"a", 9}}, "could not get Processes Access is denied.", {}};
  const auto r = ProcessVerifier_function(sys.source());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(sys.calls.empty());
  EXPECT_EQ(listingFailureMessage(r.error),
            "Erro ao listar processos: could not get Processes Access is denied.\n");
}

TEST(UpperCase, Names) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"sync.exe", "SYNC.EXE"},
      {"@Az`09-_.{}~", "@AZ`09-_.{}~"},
      {"ma\xC4\xB1n.exe", "MAIN.EXE"},  // U+0131 dotless i -> I
      {"\xC5\xBF"
       "ync",
       "SYNC"},  // U+017F long s -> S
      {"\xC3\xA9"
       "dit",
       "\xC3\x89"
       "DIT"},  // é -> É, ASCII around it too
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},                                     // ß has no simple upper case
      {"\xC3\xBF", "\xC5\xB8"},                  // ÿ -> Ÿ (U+0178)
      {"\xC4\x81\xC4\x83", "\xC4\x80\xC4\x82"},  // alternating pairs: ā ă -> Ā Ă
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},  // σ ς -> Σ Σ
      {"\xC7\x85", "\xC7\x84"},                  // title case ǅ -> Ǆ
      {"\xC8\xBF", "\xE2\xB1\xBE"},              // ȿ -> Ȿ grows by a byte
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret, four bytes
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},          // Kelvin sign stays (lower is k)
      {"\xE5\xAE\x89", "\xE5\xAE\x89"},          // no case at all
  };
  for (const auto& c : cases) EXPECT_EQ(upperCaseName(c.in), c.out) << c.in;
}

// Bytes that are not valid UTF-8 stay as they are, and never swallow the ASCII after them.
TEST(UpperCase, InvalidUtf8NeverMatchesAnEntry) {
  const char* names[] = {
      "\xC4main",     // truncated lead byte, then ASCII
      "ma\xC1\x89n",  // overlong 'I'
      "\xE0\x81\x8D"
      "ain",       // overlong 'M' in three bytes
      "main\x80",  // stray continuation byte
      "\xED\xB0\xB1"
      "main",                  // encoded surrogate
      "\xF5\x80\x80\x80main",  // beyond U+10FFFF
      "\xFFMAIN.EXE",
  };
  for (const char* n : names) {
    const std::string up = upperCaseName(n);
    EXPECT_FALSE(isExcluded(up)) << up;
    EXPECT_EQ(up.size(), std::string(n).size());
  }
  EXPECT_EQ(upperCaseName("\xC4main"), "\xC4MAIN");
}

TEST(Exclusion, Entries) {
  ASSERT_EQ(exclusionList.size(), 8u);
  // Entries 2 and 6 are the compiler driver, with and without ".EXE".
  EXPECT_EQ(std::string(exclusionList[1]), std::string(exclusionList[5]) + ".EXE");
#if defined(__clang__)
  EXPECT_EQ(exclusionList[5], "CLANG++");
#elif defined(__GNUC__)
  EXPECT_EQ(exclusionList[5], "G++");
#endif
  struct Case {
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {"electron.exe", true},
      {"Electron", true},
      {"KESTRELFOX.EXE", true},
      {"kestrelfox", true},
      {"main.exe", true},
      {"Main", true},
      {"g++.exe", exclusionList[5] == "G++"},
      {"clang++", exclusionList[5] == "CLANG++"},
      {"KESTRELFOX2.EXE", false},
      {"main.exe ", false},
      {" main", false},
      {"electron.ex", false},
      {"", false},
      {"main.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExcluded(upperCaseName(c.name)), c.excluded) << c.name;
}

// Beyond the list: the back end's own programs on every system, and the names a system's source
// gives for the application's processes, whole names only.
TEST(Exclusion, TheBackEndsProgramsAndTheSystemsOwnNames) {
  constexpr std::array<std::string_view, 1> ownNames{"KESTRELFOX HELPER (GPU)"};
  const std::vector<FakeProcess> processes = {
      {"hostgauge", 3.0},
      {"loadscan.exe", 3.0},
      {"AppStarter", 3.0},
      {"HOSTGAUGE.EXE", 3.0},
      {"hostgauge2", 3.0},
      {"loadscan.ex", 3.0},
      {"Kestrelfox Helper (GPU)", 3.0},
      {"Kestrelfox Helper (GPU) x", 3.0},
  };
  FakeProcessSource anywhere{processes, std::nullopt, {}};
  EXPECT_EQ(reportLine(ProcessVerifier_function(anywhere.source()).value),
            "loadscan.ex,hostgauge2,Kestrelfox Helper (GPU) x,Kestrelfox Helper (GPU)\n");
  FakeProcessSource withOwnNames{processes, std::nullopt, {}, ownNames};
  EXPECT_EQ(reportLine(ProcessVerifier_function(withOwnNames.source()).value),
            "loadscan.ex,hostgauge2,Kestrelfox Helper (GPU) x\n");
}

}  // namespace

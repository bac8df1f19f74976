#include "linux/process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A real line's tail after the name: state, then fields 4..52. utime=1200, stime=300,
// starttime=50000 (fields 14, 15, 22).
constexpr const char* kTail =
    " R 1 2 3 0 -1 4194560 100 0 0 0 1200 300 7 8 20 0 1 0 50000 1000 200 18446744073709551615"
    " 1 1 0 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

TEST(ParseStat, NameEndsAtTheLastParenthesis) {
  struct Case {
    std::string comm;
  };
  const Case cases[] = {{"bash"}, {"tmux: server"}, {"a) b (c"}, {"))"}, {""}, {"Web Content"}};
  for (const auto& c : cases) {
    const auto r = parseStat("4242 (" + c.comm + ")" + kTail);
    ASSERT_TRUE(r.ok()) << c.comm;
    EXPECT_EQ(r.value.comm, c.comm);
    EXPECT_EQ(r.value.utime, 1200u);
    EXPECT_EQ(r.value.stime, 300u);
    EXPECT_EQ(r.value.starttime, 50000u);
  }
}

TEST(ParseStat, Malformed) {
  const std::string bad[] = {
      "",
      "4242 bash R 1",
      "4242 (bash) R 1 2 3",                                                  // cut short
      "4242 (bash) R 1 2 3 0 -1 4194560 100 0 0 0 x 300 7 8 20 0 1 0 50000",  // utime not a number
      "4242 (bash) R 1 2 3 0 -1 4194560 100 0 0 0 -5 300 7 8 20 0 1 0 50000",
      ")4242 (bash",
  };
  for (const auto& s : bad) EXPECT_FALSE(parseStat(s).ok()) << s;
}

TEST(CompleteName, FifteenByteCut) {
  struct Case {
    const char* comm;
    const char* argv0;
    const char* exe;
    const char* name;
  };
  const Case cases[] = {
      {"short", "/usr/bin/short-but-other", "/usr/bin/x", "short"},  // not cut: kept
      {"kestrelfox-help", "", "/opt/kf/kestrelfox-helper", "kestrelfox-helper"},
      {"kestrelfox-help", "sshd: user@pts/0", "/opt/kf/kestrelfox-helper", "kestrelfox-helper"},
      {"kestrelfox-help", "", "/opt/kf/kestrelfox-helper (deleted)", "kestrelfox-helper"},
      // The link, which the kernel sets, wins over argv[0], which the process sets.
      {"kestrelfox-help", "kestrelfox-help,fake\nline", "/opt/kf/kestrelfox-help",
       "kestrelfox-help"},
      {"kestrelfox-help", "/x/kestrelfox-helper", "/y/another", "kestrelfox-help"},
      // argv[0] only where the link cannot be read (another user's process).
      {"kestrelfox-help", "/opt/kf/kestrelfox-helper.exe", "", "kestrelfox-helper.exe"},
      {"kestrelfox-help", "kestrelfox-helper", "", "kestrelfox-helper"},  // no folder
      {"kestrelfox-help", "/x/other", "", "kestrelfox-help"},
      {"kestrelfox-help", "", "", "kestrelfox-help"},
      {"Kestrelfox-help", "/x/kestrelfox-helper", "", "Kestrelfox-help"},  // case matters
  };
  for (const auto& c : cases) EXPECT_EQ(completeName(c.comm, c.argv0, c.exe), c.name) << c.argv0;
}

TEST(CpuPercent, FromTicks) {
  struct Case {
    std::uint64_t utime, stime, start, hz;
    double boot, percent;
  };
  const Case cases[] = {
      {50, 50, 1000, 100, 20.0, 10.0},  // 1 s busy over 10 s
      {300, 100, 0, 100, 2.0, 200.0},   // two processors all its life
      {0, 0, 1000, 100, 20.0, 0.0},    {10, 0, 1000, 100, 10.0, 0.0},  // started this very moment
      {10, 0, 1000, 100, 9.5, 0.0},                                    // clock behind the start
      {1, 0, 0, 1000, 0.2, 0.5},                                       // other tick rates
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(cpuPercentFromTicks(c.utime, c.stime, c.start, c.hz, c.boot), c.percent)
        << c.utime << " " << c.boot;
  }
}

}  // namespace

#include "process_convert.hpp"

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

constexpr std::uint64_t kUnixEpoch = 116444736000000000;  // FILETIME of 1970-01-01

TEST(Filetime, WholeMillisecondsSinceUnixEpoch) {
  EXPECT_EQ(unixMillisFromFiletime(kUnixEpoch), 0);
  EXPECT_EQ(unixMillisFromFiletime(kUnixEpoch + 9999), 0);
  EXPECT_EQ(unixMillisFromFiletime(kUnixEpoch + 10000), 1);
  // 2024-01-01T00:00:00.1234567Z
  EXPECT_EQ(unixMillisFromFiletime(133485408001234567), 1704067200123);
}

TEST(Filetime, CpuPercent) {
  const std::uint64_t created = kUnixEpoch + 17040672001234567;  // .1234567 s past a whole second
  struct Case {
    std::uint64_t kernel, user, nowAfterCreated;
    double percent;
  };
  const Case cases[] = {
      // The creation time drops its 0.0004567 s, so the age is 10 s exactly.
      {10000000, 0, 100000000 - 4567, 10.0},
      {0, 30000000, 100000000 - 4567, 30.0},
      {10000000, 10000000, 100000000 - 4567, 20.0},
      {40000000, 40000000, 20000000 - 4567, 400.0},  // several processors: not capped
      {10000000, 0, 0, 100.0 * 1.0 / 0.0004567},     // just created, whole ms dropped
  };
  for (const auto& c : cases) {
    const double got =
        cpuPercentFromFiletimes(created, c.kernel, c.user, created + c.nowAfterCreated);
    EXPECT_NEAR(got, c.percent, c.percent * 1e-9) << c.kernel << " " << c.nowAfterCreated;
  }
  // Created within the current millisecond: no age yet.
  const std::uint64_t onTheMs = kUnixEpoch + 17040672001230000;
  EXPECT_EQ(cpuPercentFromFiletimes(onTheMs, 100, 100, onTheMs), 0.0);
  EXPECT_EQ(cpuPercentFromFiletimes(onTheMs, 100, 100, onTheMs - 1), 0.0);
}

}  // namespace

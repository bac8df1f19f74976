#include "darwin/process.hpp"

#include "fake_process_source.hpp"
#include "scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Apple's rule for Mach time ("Apply timebase information to Mach absolute time values"):
// https://developer.apple.com/documentation/apple-silicon/addressing-architectural-differences-in-your-macos-code
constexpr double kIntelHz = 1e9;
constexpr double kAppleSiliconHz = 24e6;

TEST(DarwinTicksPerSecond, HardwareRateFirstTimebaseSecond) {
  struct Case {
    const char* machine;  // and the public report its figures come from
    std::uint64_t tbFrequency;
    std::uint32_t numer;
    std::uint32_t denom;
    double expected;
  };
  const Case cases[] = {
      // Intel Macs: 1 GHz, timebase 1/1 (https://github.com/giampaolo/psutil/pull/2728).
      {"Intel Mac", 1000000000, 1, 1, kIntelHz},
      // M1, macOS 11.6.2: timebase 125/3 (https://github.com/osquery/osquery/pull/7473); 24 MHz
      // hardware timer on Apple silicon (https://github.com/giampaolo/psutil/pull/2728).
      {"M1, native arm64", 24000000, 125, 3, kAppleSiliconHz},
      // An x86_64 program under Rosetta 2 on M1: mach_timebase_info answers 1/1 while the task
      // times stay in native ticks, 125/3 too small (https://github.com/htop-dev/htop/issues/751,
      // https://github.com/htop-dev/htop/issues/765); the hardware rate still says 24 MHz.
      {"M1, x86_64 under Rosetta 2", 24000000, 1, 1, kAppleSiliconHz},
      // Made from the rule: without the sysctl, the timebase (nanoseconds per tick) decides.
      {"no hw.tbfrequency, native arm64", 0, 125, 3, kAppleSiliconHz},
      {"no hw.tbfrequency, Intel", 0, 1, 1, kIntelHz},
      {"neither answered", 0, 0, 0, kIntelHz},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(darwinTicksPerSecond(c.tbFrequency, c.numer, c.denom), c.expected)
        << c.machine;
  }
}

TEST(DarwinCpuSeconds, TaskTimesAreMachTicks) {
  struct Case {
    const char* machine;
    std::uint64_t ticks;
    double rate;
    double seconds;
  };
  const Case cases[] = {
      // MacBook Pro M2 Max: a process with about 22 minutes of processor time in Activity
      // Monitor read as 32.37 s when its ticks were taken for nanoseconds
      // (https://github.com/dotnet/runtime/issues/91958).
      {"M2 Max", 32373925900, kAppleSiliconHz, 1348.9135791666667},
      // M1, macOS 11.6.2: one second of a busy loop grew the times by about 20 "ms" when read as
      // nanoseconds (https://github.com/osquery/osquery/issues/7459): 24 million ticks.
      {"M1", 24000000, kAppleSiliconHz, 1.0},
      // Made from the rule: on Intel a tick is a nanosecond.
      {"Intel Mac", 2500000000, kIntelHz, 2.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(darwinCpuSeconds(c.ticks, c.rate), c.seconds) << c.machine;
  }
}

TEST(DarwinCpuPercent, SinceStartInPercentOfOneProcessor) {
  constexpr std::int64_t kStart = 1700000000;  // seconds since the epoch
  constexpr std::int64_t kSecond = 1000000000;
  struct Case {
    const char* what;
    DarwinTaskTimes times;
    double rate;
    std::int64_t now;
    double percent;
  };
  const Case cases[] = {
      // M1, macOS 11.4: a thread busy all along read 2.4 % where Linux read 100 %, the ticks
      // taken for nanoseconds (https://github.com/giampaolo/psutil/issues/1956).
      {"M1, busy 10 s of 10",
       {240000000, 0, kStart, 0},
       kAppleSiliconHz,
       (kStart + 10) * kSecond,
       100.0},
      {"the same ticks read as nanoseconds",
       {240000000, 0, kStart, 0},
       kIntelHz,
       (kStart + 10) * kSecond,
       2.4},
      // Made from the rule (below): user and system add up; several processors exceed 100.
      {"Intel, 1 s user + 1 s system in 4 s",
       {kSecond, kSecond, kStart, 0},
       kIntelHz,
       (kStart + 4) * kSecond,
       50.0},
      {"two processors busy",
       {48000000, 48000000, kStart, 0},
       kAppleSiliconHz,
       (kStart + 2) * kSecond,
       200.0},
      // The start counts in whole milliseconds: one started at .999999 s counts from .999 s.
      {"start's microseconds cut to milliseconds",
       {kSecond, 0, kStart, 999999},
       kIntelHz,
       kStart * kSecond + 1999000000,
       100.0},
      {"started now", {5, 5, kStart, 0}, kIntelHz, kStart * kSecond, 0.0},
      {"clock set back before the start",
       {5, 5, kStart, 0},
       kIntelHz,
       (kStart - 60) * kSecond,
       0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(darwinCpuPercent(c.times, c.rate, c.now), c.percent, 1e-9) << c.what;
  }
}

TEST(DarwinProcessName, FileOfThePathElseTheTableName) {
  struct Case {
    const char* path;
    const char* table;
    const char* name;  // null: no name
  };
  const Case cases[] = {
      {"/Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox", "Kestrelfox", "Kestrelfox"},
      // The table keeps at most 32 bytes (and p_comm 16): the path has the whole file name.
      {"/Applications/Visual Studio Code.app/Contents/Frameworks/Code Helper (Renderer).app/"
       "Contents/MacOS/Code Helper (Renderer)",
       "Code Helper (Renderer)", "Code Helper (Renderer)"},
      {"/usr/local/bin/a-very-long-command-name-beyond-the-cut", "a-very-long-command-name-beyon",
       "a-very-long-command-name-beyond-the-cut"},
      // Another user's process whose path is not ours to read, and kernel_task, which has none.
      {"", "kernel_task", "kernel_task"},
      {"relative-name", "other", "relative-name"},
      {"", "", nullptr},
      {"/ends/with/slash/", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = darwinProcessName(c.path, c.table);
    if (c.name == nullptr) {
      EXPECT_FALSE(r.ok()) << c.path;
    } else {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(r.value, c.name);
    }
  }
}

}  // namespace

namespace {

// What a packaged Kestrelfox and an app run from its sources (`electron .`) run on a Mac besides
// their main process, as Activity Monitor lists them (electron/electron issue 23745; the helpers
// take the product name, electron-userland/electron-builder PR 7900), and names a user's program
// may bear that only look like them.
TEST(DarwinHelpers, TheAppsHelpersAreNeverBusyForTheUser) {
  const std::vector<FakeProcess> processes = {
      {"Kestrelfox", 9.0},
      {"Kestrelfox Helper", 3.0},
      {"Kestrelfox Helper (Renderer)", 3.0},
      {"Kestrelfox Helper (GPU)", 3.0},
      {"Kestrelfox Helper (Plugin)", 3.0},
      {"Electron", 9.0},
      {"Electron Helper", 3.0},
      {"Electron Helper (Renderer)", 3.0},
      {"electron helper (gpu)", 3.0},
      {"Electron Helper (Plugin)", 3.0},
      {"Kestrelfox Helper (Alerts)", 3.0},
      // A name cut to the process table's 16 bytes is none of theirs; the source takes the whole
      // one from the executable's path.
      {"Kestrelfox Helpe", 3.0},
      {"Safari", 3.0},
  };
  FakeProcessSource mac{processes, std::nullopt, {}, darwinHelperNames};
  const auto busy = ProcessVerifier_function(mac.source());
  ASSERT_TRUE(busy.ok());
  EXPECT_EQ(reportLine(busy.value), "Safari,Kestrelfox Helper (Alerts),Kestrelfox Helpe\n");
}

}  // namespace

#include "windows/process.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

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

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "linux/process_source_calls.hpp"
#include "scan.hpp"

namespace {

// tests/fixtures/loadscan/proc-tree: a /proc with one process per quirk, read at a fixed
// 1000 s after boot and 100 ticks a second.
//   1    systemd                 0.1 %: idle
//   100  "kestrelfox-help"       cut at 15 bytes; no exe link (another user's process), so
//                                argv[0] carries the full name; 20 %
//   200  "weird) (name"          ")" and spaces inside the name; exactly 0.5 %
//   300  "long-name-by-ex"       argv[0] rewritten by the process; the exe link has it; 10 %
//   400  (no stat)               ended between the listing and the queries
//   500  idle                    0.01 %
//   600  newborn                 started this very tick: 0
//   700  "a,b\n\xFF"              a comma, a line feed and a byte that is not UTF-8; 2 %
//   800  "kf-fifteen-byte"       cut at 15 bytes; argv[0] begins with it and holds a comma and a
//                                line feed, the exe link has the full name; 3 %
//   12abc, net, self, uptime     not processes
ProcessSource fixtureSource(const std::string& root = KF_LOADSCAN_FIXTURES "/proc-tree") {
  return makeProcSource(ProcOptions{root, 100, [] { return 1000.0; }, {}});
}

TEST(ProcSource, ListsNumericEntriesOnly) {
  auto listing = fixtureSource().listProcesses();
  ASSERT_TRUE(listing.ok());
  std::sort(listing.value.begin(), listing.value.end());
  EXPECT_EQ(listing.value, (std::vector<ProcessId>{1, 100, 200, 300, 400, 500, 600, 700, 800}));
}

// A listing that fails part-way is the listing's failure, not a shorter listing: readdir gives
// null for both its end and its failure, and only errno tells them apart.
TEST(ProcSource, ListingFailsPartWay) {
  for (const int error : {EIO, EOVERFLOW}) {
    int entries = 0;
    auto options = ProcOptions{KF_LOADSCAN_FIXTURES "/proc-tree", 100, [] { return 1000.0; }, {}};
    options.readEntry = [&entries, error](DIR* dir) -> const dirent* {
      if (++entries <= 4) return ::readdir(dir);
      errno = error;
      return nullptr;
    };
    const auto source = makeProcSource(std::move(options));
    const auto listing = source.listProcesses();
    ASSERT_FALSE(listing.ok()) << error;
    EXPECT_EQ(listing.error, std::string("could not get Processes ") + std::strerror(error));
    const auto scan = ProcessVerifier_function(source);
    ASSERT_FALSE(scan.ok()) << error;
    EXPECT_EQ(scan.error, listing.error);
  }
}

TEST(ProcSource, NamesAndPercentages) {
  struct Case {
    ProcessId pid;
    const char* name;  // nullptr: the query fails
    double percent;    // negative: the query fails
  };
  const Case cases[] = {
      {1, "systemd", 0.1},        {100, "kestrelfox-helper.exe", 20.0},
      {200, "weird) (name", 0.5}, {300, "long-name-by-exe-link", 10.0},
      {400, nullptr, -1},         {600, "newborn", 0.0},
      {700, "a,b\n\xFF", 2.0},    {800, "kf-fifteen-byte-helper", 3.0},
      {999, nullptr, -1},
  };
  const auto source = fixtureSource();
  for (const auto& c : cases) {
    const auto name = source.processName(c.pid);
    const auto percent = source.cpuPercent(c.pid);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.ok()) << c.pid;
    } else {
      EXPECT_EQ(name.value, c.name) << c.pid;
    }
    if (c.percent < 0) {
      EXPECT_FALSE(percent.ok()) << c.pid;
    } else {
      ASSERT_TRUE(percent.ok()) << c.pid;
      EXPECT_NEAR(percent.value, c.percent, 1e-9) << c.pid;
    }
  }
}

TEST(ProcSource, WholeScanOverTheTree) {
  const auto r = ProcessVerifier_function(fixtureSource());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(reportLine(r.value),
            "weird) (name,long-name-by-exe-link,kf-fifteen-byte-helper,kestrelfox-helper.exe,"
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\n");
}

TEST(ProcSource, MissingProcFailsTheListing) {
  const auto listing = fixtureSource(KF_LOADSCAN_FIXTURES "/no-such-root").listProcesses();
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error, "could not get Processes No such file or directory");
}

// The real /proc: this test process itself is listed, named and measured.
TEST(ProcSource, SeesItself) {
  const auto source = makeSystemSource();
  const auto listing = source.listProcesses();
  ASSERT_TRUE(listing.ok());
  const auto self = static_cast<ProcessId>(::getpid());
  EXPECT_NE(std::find(listing.value.begin(), listing.value.end(), self), listing.value.end());
  const auto name = source.processName(self);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(name.value, "loadscan_unit_tests");
  const auto percent = source.cpuPercent(self);
  ASSERT_TRUE(percent.ok());
  EXPECT_GE(percent.value, 0.0);
}

}  // namespace

#include "posix/program_start_calls.hpp"

#include <gtest/gtest.h>

#include <string>

// The system's start layer itself: a launcher is waited for, and its end and first error line are
// what it answers (the real `open` runs only on a Mac, so a shell stands in for it here).
TEST(PosixStartLayerCalls, ALauncherIsWaitedForAndHeard) {
  const PosixStartLayer layer = systemStartLayer();
  const auto failed =
      layer.run({"/bin/sh", {"sh", "-c", "echo 'no such app' >&2; echo second >&2; exit 3"}});
  ASSERT_TRUE(failed.ok()) << failed.error;
  EXPECT_EQ(failed.value.exitStatus, 3);
  EXPECT_EQ(failed.value.signal, 0);
  EXPECT_EQ(failed.value.errorLine, "no such app");

  const auto quiet = layer.run({"/bin/sh", {"sh", "-c", "echo on stdout; exit 0"}});
  ASSERT_TRUE(quiet.ok()) << quiet.error;
  EXPECT_EQ(quiet.value.exitStatus, 0);
  EXPECT_EQ(quiet.value.errorLine, "");

  const auto killed = layer.run({"/bin/sh", {"sh", "-c", "kill -9 $$"}});
  ASSERT_TRUE(killed.ok()) << killed.error;
  EXPECT_EQ(killed.value.signal, 9);

  // A launcher that writes more than a pipe holds is still read to its end.
  const auto loud = layer.run({"/bin/sh",
                               {"sh", "-c",
                                "i=0; while [ $i -lt 2000 ]; do "
                                "echo 0123456789012345678901234567890123456789 >&2; "
                                "i=$((i+1)); done; exit 2"}});
  ASSERT_TRUE(loud.ok()) << loud.error;
  EXPECT_EQ(loud.value.exitStatus, 2);
  EXPECT_EQ(loud.value.errorLine, "0123456789012345678901234567890123456789");
}

#include <gtest/gtest.h>

#include "system_info.hpp"

// The machine's own source, as the agent makes it once per run; every operation twice, since the
// management connection is made once and reused.
TEST(WindowsSource, TheMachineItself) {
  const SystemSource source = makeSystemSource();
  for (int pass = 0; pass < 2; ++pass) {
    const auto batteries = source.batteries();
    ASSERT_FALSE(batteries.failed) << batteries.error;
    const auto threads = source.processorCount(true);
    ASSERT_FALSE(threads.failed) << threads.error;
    EXPECT_GE(threads.value, 1);
    const auto cores = source.processorCount(false);
    ASSERT_FALSE(cores.failed) << cores.error;
    EXPECT_GE(cores.value, 1);
    const auto entries = source.processorDescription();
    ASSERT_FALSE(entries.failed) << entries.error;
    ASSERT_FALSE(entries.value.empty());
    EXPECT_FALSE(entries.value.front().ModelName.empty());
    const auto vm = source.memoryStatus();
    ASSERT_FALSE(vm.failed) << vm.error;
    EXPECT_GT(vm.value.Total, 0u);
    EXPECT_EQ(vm.value.Used, vm.value.Total - vm.value.Available);
  }
}

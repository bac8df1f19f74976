#include <gtest/gtest.h>
#include <sys/sysctl.h>

#include <cmath>
#include <cstdint>

#include "system_info.hpp"

// The Mac's own source (runs only in a build on a Mac): every operation twice, and the figures
// against what the system says elsewhere.
TEST(DarwinSource, TheMachineItself) {
  const SystemSource source = makeSystemSource();
  uint64_t memSize = 0;
  size_t size = sizeof memSize;
  ASSERT_EQ(::sysctlbyname("hw.memsize", &memSize, &size, nullptr, 0), 0);
  for (int pass = 0; pass < 2; ++pass) {
    const auto batteries = source.batteries();
    ASSERT_TRUE(batteries.ok()) << batteries.error;
    ASSERT_LE(batteries.value.size(), 1u);  // the internal pack, or none on a desktop
    for (const BatteryReading& bat : batteries.value) {
      EXPECT_GT(bat.Voltage, 5);  // a laptop pack: three or four cells
      EXPECT_GE(bat.Rate, 0);
      // A Mac laptop's pack holds some thousands of mAh: a percent taken for mAh (100) or a
      // capacity missed (NaN) fails here, on every macOS version's layout of the entry.
      EXPECT_TRUE(bat.ChargeUnits);
      EXPECT_GT(bat.FullChargedCapacity, 1000);
      EXPECT_LT(bat.FullChargedCapacity, 20000);
      EXPECT_GE(bat.RemainingCapacity, 0);
      EXPECT_LE(bat.RemainingCapacity, bat.FullChargedCapacity * 1.1);
      EXPECT_GT(bat.DesignedCapacity, 1000);
      // macOS's own percentage, where the entry keeps one (Apple silicon).
      if (!std::isnan(bat.SystemPercentage)) {
        EXPECT_GE(bat.SystemPercentage, 0);
        EXPECT_LE(bat.SystemPercentage, 100);
      }
    }
    const auto threads = source.logicalProcessorCount();
    ASSERT_TRUE(threads.ok()) << threads.error;
    const auto cores = source.physicalCoreCount();
    ASSERT_TRUE(cores.ok()) << cores.error;
    EXPECT_GE(cores.value, 1);
    EXPECT_LE(cores.value, threads.value);
    const auto entries = source.processorDescription();
    ASSERT_TRUE(entries.ok()) << entries.error;
    ASSERT_EQ(entries.value.size(), 1u);
    EXPECT_FALSE(entries.value.front().ModelName.empty());
    EXPECT_TRUE(std::isfinite(entries.value.front().Mhz));
    const auto vm = source.memoryStatus();
    ASSERT_TRUE(vm.ok()) << vm.error;
    EXPECT_EQ(vm.value.Total, memSize);
    EXPECT_GT(vm.value.Used, 0u);  // the kernel's wired pages at least
    EXPECT_EQ(vm.value.Used, vm.value.Total - vm.value.Available);
  }
}

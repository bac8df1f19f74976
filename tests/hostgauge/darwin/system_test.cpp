// The macOS processor and memory rules over recordings of real Macs
// (tests/fixtures/hostgauge/darwin, each naming its machine and report), and over the values the
// rules must handle beyond those.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "darwin/recording.hpp"
#include "darwin/system.hpp"

namespace {

std::string recording(const std::string& name) {
  const auto text = readRecordingFile(std::string(KF_FIXTURES) + "/darwin/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

TEST(DarwinProcessor, CountsFromSysctl) {
  const SysctlValues m1 = readSysctl(recording("m1-counts.sysctl"));
  const Result<int> logical = darwinProcessorCount(sysctlInteger(m1, "hw.logicalcpu"), "x");
  const Result<int> physical = darwinProcessorCount(sysctlInteger(m1, "hw.physicalcpu"), "x");
  ASSERT_TRUE(logical.ok() && physical.ok());
  EXPECT_EQ(logical.value, 8);
  EXPECT_EQ(physical.value, 8);
  for (const std::optional<int64_t> none : {std::optional<int64_t>(), std::optional<int64_t>(0),
                                            std::optional<int64_t>(int64_t{1} << 40)}) {
    const Result<int> count = darwinProcessorCount(none, "sysctlbyname(hw.logicalcpu)");
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error, "sysctlbyname(hw.logicalcpu): no processor count");
  }
}

TEST(DarwinProcessor, NameAndClock) {
  struct Case {
    const char* what;
    DarwinProcessorValues values;
    const char* name;
    double mhz;
  };
  const SysctlValues m2Pro = readSysctl(recording("m2-pro-macbook-pro.sysctl"));
  const SysctlValues rosetta = readSysctl(recording("m1-rosetta.sysctl"));
  const SysctlValues i5 = readSysctl(recording("intel-core-i5-5257u.sysctl"));
  DarwinProcessorValues translated = processorValues(rosetta);
  translated.translated = true;
  // Rosetta answers hw.cpufrequency with a clock of its own (secondlife/viewer PR 1636).
  translated.cpuFrequencyMax = 2400000000;
  const Case cases[] = {
      {"Apple silicon: no frequency sysctl", processorValues(m2Pro), "Apple M2 Pro", 0},
      {"translated by Rosetta", translated, "Apple M1", 0},
      {"Intel, recorded without a frequency line", processorValues(i5),
       "Intel(R) Core(TM) i5-5257U CPU @ 2.70GHz", 0},
      // Made from the rule: frequencies in Hz (sysctl.h's hw selectors).
      {"Intel",
       {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", 2600000000, 2600000000, false},
       "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz",
       2600},
      {"Intel, hw.cpufrequency only", {"x", std::nullopt, 2900000000, false}, "x", 2900},
      {"no brand string", {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CPUInfo> got = darwinProcessorDescription(c.values);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ModelName, c.name);
    EXPECT_EQ(got[0].Mhz, c.mhz);
  }
}

TEST(DarwinMemory, UsedIsAppWiredAndCompressed) {
  const SysctlValues sample = readSysctl(recording("rule-sample.sysctl"));
  const auto values = readVmStat(recording("rule-sample.vm_stat"), sample);
  ASSERT_TRUE(values.has_value());
  const Result<MemoryStatus> vm = darwinMemoryStatus(*values);
  ASSERT_TRUE(vm.ok());
  // (300000 - 20000) + 100000 + 50000 pages of 16 KiB.
  EXPECT_EQ(vm.value.Used, uint64_t{430000} * 16384);
  EXPECT_EQ(vm.value.Total, uint64_t{17179869184});
  EXPECT_EQ(vm.value.Available, vm.value.Total - vm.value.Used);
  EXPECT_EQ(vm.value.UsedPercent, 41);
}

TEST(DarwinMemory, VmStatInTheKernelsPages) {
  const auto intel = readVmStat(recording("intel-wazuh-test-host.vm_stat"), {});
  ASSERT_TRUE(intel.has_value());
  EXPECT_EQ(intel->pageSize, 4096u);
  EXPECT_EQ(intel->internalPages, 464333u);
  EXPECT_EQ(intel->purgeablePages, 11820u);
  EXPECT_EQ(intel->wiredPages, 715958u);
  EXPECT_EQ(intel->compressorPages, 0u);
  EXPECT_FALSE(darwinMemoryStatus(*intel).ok());  // the report gives no hw.memsize
  const auto mini = readVmStat(recording("m1-mac-mini.vm_stat"), {});
  ASSERT_TRUE(mini.has_value());
  EXPECT_EQ(mini->pageSize, 16384u);
  EXPECT_FALSE(readVmStat("hw.memsize: 1\n", {}).has_value());
}

TEST(DarwinMemory, CountsThatDoNotFit) {
  struct Case {
    const char* what;
    DarwinMemoryValues values;
    bool ok;
    uint64_t used;
  };
  constexpr uint64_t kMax = UINT64_MAX;
  const Case cases[] = {
      {"more purgeable than anonymous pages",
       {1 << 20, 4096, 10, 20, 5, 0},
       true,
       uint64_t{5} * 4096},
      {"more pages than the memory holds", {1 << 20, 16384, 100, 0, 0, 0}, true, 1 << 20},
      {"counts that would wrap", {1 << 20, 4096, kMax, 0, kMax, kMax}, true, 1 << 20},
      {"no page size", {1 << 20, 0, 1, 0, 0, 0}, false, 0},
      {"no memory size", {0, 4096, 1, 0, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<MemoryStatus> vm = darwinMemoryStatus(c.values);
    ASSERT_EQ(vm.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(vm.value.Used, c.used);
    EXPECT_EQ(vm.value.Available, vm.value.Total - c.used);
  }
}

}  // namespace

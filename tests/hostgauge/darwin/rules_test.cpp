// The macOS rules over recordings of real Macs (tests/fixtures/hostgauge/darwin, each naming its
// machine and report), and over the values the rules must handle beyond those.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "battery.hpp"
#include "battery_expect.hpp"
#include "darwin_battery.hpp"
#include "darwin_recording.hpp"
#include "darwin_system.hpp"

namespace {

std::string recording(const std::string& name) {
  std::ifstream file(std::string(KF_FIXTURES) + "/darwin/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<BatteryReading> batteryOf(const std::string& name) {
  return darwinBatteryReading(readIoreg(recording(name)));
}

TEST(DarwinBattery, RecordingsOfRealMacs) {
  struct Case {
    const char* fixture;
    Battery want;
  };
  const double v = 11.917;
  const Case cases[] = {
      // Unplugged: discharging; no Voltage in the lines the report shows, so no figure is known.
      {"m1-max-macbook-pro.ioreg", {.state = BatteryState::Discharging, .discharging = true}},
      // On mains with the charge held: "Full", though the pack gives a little current.
      {"m2-max-macbook-pro-charger.ioreg",
       {.state = BatteryState::Full, .remaining = 6764 * 12.1, .rate = 483 * 12.1, .volts = 12.1}},
      // macOS 27 has no Voltage key: AppleRawBatteryVoltage stands in.
      {"macos27-macbook-no-voltage.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 6776 * 12.149,
        .rate = 1292 * 12.149,
        .volts = 12.149,
        .discharging = true}},
      // A grep of the entry: neither state key, and BatteryData's keys are not the entry's.
      {"m1-macbook-pro.ioreg", {}},
      // Intel: mAh in CurrentCapacity and MaxCapacity; the current only in LegacyBatteryInfo.
      {"intel-macbook-pro-retina.ioreg",
       {.remaining = 6917 * v, .full = 8112 * v, .design = 8460 * v, .volts = v}},
      {"rule-sample.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 4000 * 12.0,
        .full = 5000 * 12.0,
        .design = 5000 * 12.0,
        .rate = 1000 * 12.0,
        .volts = 12,
        .discharging = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto got = batteryOf(c.fixture);
    ASSERT_TRUE(got.has_value());
    expectReading(*got, reading(c.want));
  }
}

TEST(DarwinBattery, NoEntryOrNoPackIsNoBattery) {
  EXPECT_TRUE(readIoreg(recording("no-battery.ioreg")).empty());
  EXPECT_FALSE(darwinBatteryReading({{"BatteryInstalled", 0}, {"Voltage", 12000}}).has_value());
}

TEST(DarwinBattery, IoregTextAsTheRulesTakeIt) {
  const RegistryNumbers charger = readIoreg(recording("m2-max-macbook-pro-charger.ioreg"));
  EXPECT_EQ(charger.at("Amperage"), -483);  // 18446744073709551133
  EXPECT_EQ(charger.at("ExternalConnected"), 1);
  EXPECT_EQ(charger.count("IOGeneralInterest"), 0u);  // a text
  const RegistryNumbers grep = readIoreg(recording("m1-macbook-pro.ioreg"));
  EXPECT_EQ(grep.at("AppleRawMaxCapacity"), 5170);
  EXPECT_EQ(grep.count("DesignCapacity"), 0u);  // inside BatteryData
  const RegistryNumbers sample = readIoreg(recording("rule-sample.ioreg"));
  EXPECT_EQ(sample.at("Voltage"), 12000);  // not BatteryData's
}

TEST(DarwinBattery, StateFromTheEntrysFlags) {
  struct Case {
    RegistryNumbers flags;
    BatteryState state;
    bool discharging;
  };
  const Case cases[] = {
      {{{"IsCharging", 1}, {"ExternalConnected", 1}}, BatteryState::Charging, false},
      {{{"IsCharging", 1}, {"AtCriticalLevel", 1}}, BatteryState::Charging, false},
      {{{"AtCriticalLevel", 1}, {"ExternalConnected", 0}}, BatteryState::Empty, true},
      {{{"IsCharging", 0}, {"ExternalConnected", 0}}, BatteryState::Discharging, true},
      {{{"ExternalConnected", 1}, {"FullyCharged", 1}}, BatteryState::Full, false},
      // Optimized charging holds the pack below full on mains.
      {{{"ExternalConnected", 1}, {"FullyCharged", 0}}, BatteryState::Full, false},
      {{{"FullyCharged", 1}}, BatteryState::Full, false},
      {{}, BatteryState::Undefined, false},
  };
  for (const auto& c : cases) {
    const auto got = darwinBatteryReading(c.flags);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->State, c.state);
    EXPECT_EQ(got->Discharging, c.discharging);
  }
}

TEST(DarwinBattery, CapacitiesAndRateInTheReadingsUnits) {
  // Apple silicon: percent in CurrentCapacity/MaxCapacity, mAh in the AppleRaw keys.
  const auto silicon = darwinBatteryReading({{"CurrentCapacity", 80},
                                             {"MaxCapacity", 100},
                                             {"AppleRawCurrentCapacity", 4000},
                                             {"AppleRawMaxCapacity", 5000},
                                             {"Voltage", 12500},
                                             {"InstantAmperage", -2000}});
  ASSERT_TRUE(silicon.has_value());
  EXPECT_EQ(silicon->RemainingCapacity, 4000 * 12.5);
  EXPECT_EQ(silicon->FullChargedCapacity, 5000 * 12.5);
  EXPECT_EQ(silicon->Rate, 2000 * 12.5);  // InstantAmperage where Amperage is missing
  // No voltage: no figure in mWh, and no rate rather than an unknown one.
  const auto noVolts = darwinBatteryReading({{"CurrentCapacity", 5000}, {"Amperage", 1500}});
  ASSERT_TRUE(noVolts.has_value());
  EXPECT_EQ(noVolts->Rate, 0);
}

TEST(DarwinBattery, ReadingThroughThePassFigures) {
  Mensagem message;
  applyBatteryReading(*batteryOf("intel-macbook-pro-retina.ioreg"), message);
  EXPECT_FLOAT_EQ(message.Porcentagem, 6917.0f / 8112.0f * 100);
  EXPECT_FLOAT_EQ(message.CapacidadeAtual, 6917);
  EXPECT_FLOAT_EQ(message.CapacidadeTotal, 8112);
  EXPECT_FLOAT_EQ(message.CapacidadeProjeto, 8460);
  EXPECT_FLOAT_EQ(message.Voltagem, 11.917f);
  EXPECT_EQ(message.Tempo, "N/A");  // no current known
  Mensagem macos27;
  applyBatteryReading(*batteryOf("macos27-macbook-no-voltage.ioreg"), macos27);
  EXPECT_EQ(macos27.Tempo, "5 h 14 min");  // 6776 mAh at 1292 mA
  EXPECT_FLOAT_EQ(macos27.CapacidadeAtual, 6776);
  EXPECT_FLOAT_EQ(macos27.Carga, 1292);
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

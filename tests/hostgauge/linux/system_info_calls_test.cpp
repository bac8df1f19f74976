#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "battery.hpp"
#include "battery_expect.hpp"
#include "linux/system_info_calls.hpp"

namespace {

std::string fixture(const char* name) {
  return std::string(KF_FIXTURES) + "/" + name;
}

// The energy fixture's pack, which the uevent test writes again: 1000 of 50000 mWh (57000 by
// design) at 11.1 V, discharging at 5000 mW.
constexpr Battery kDischargingPack{.state = BatteryState::Discharging,
                                   .remaining = 1000,
                                   .full = 50000,
                                   .design = 57000,
                                   .rate = 5000,
                                   .volts = 11.1,
                                   .discharging = true};

}  // namespace

TEST(LinuxBatteries, EnergyBasedBesideMainsAndAPeripheral) {
  const auto listing = listBatteries(fixture("energy"));
  ASSERT_TRUE(listing.ok()) << listing.error;
  // AC is mains and the mouse battery has scope Device: BAT0 alone.
  ASSERT_EQ(listing.value.size(), 1u);
  const auto& bat = listing.value[0];
  expectReading(bat, reading(kDischargingPack));
  Mensagem m;
  applyBatteryReading(bat, m);
  EXPECT_EQ(m.Tempo, "0 h 11 min");
}

TEST(LinuxBatteries, ChargeBasedInNameOrderWithoutEmptyBays) {
  const auto listing = listBatteries(fixture("charge"));
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.value.size(), 2u);  // BAT2 reports present 0
  // µAh / 1000 * V gives mWh; a negative current_now is a magnitude.
  expectReading(listing.value[0], reading({.state = BatteryState::Charging,
                                           .remaining = 24000,
                                           .full = 48000,
                                           .design = 60000,
                                           .rate = 18000,
                                           .volts = 12}));
  // BAT1 is discharging at a critical level: critical wins; a negative power_now is a magnitude.
  const auto& bat1 = listing.value[1];
  EXPECT_EQ(bat1.State, BatteryState::Empty);
  EXPECT_TRUE(bat1.Discharging);
  EXPECT_EQ(bat1.Rate, 2000.0);
  EXPECT_EQ(bat1.RemainingCapacity, 500.0);
}

// Firmware that holds the charge below a threshold on mains often reports "Unknown", at rate 0.
TEST(LinuxBatteries, AnUnknownStatusIsAnUndefinedState) {
  const auto listing = listBatteries(fixture("unknown-status"));
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.value.size(), 1u);
  EXPECT_EQ(listing.value[0].State, BatteryState::Undefined);
  Mensagem m;
  applyBatteryReading(listing.value[0], m);
  EXPECT_EQ(m.Estado, "Undefined");
  EXPECT_EQ(m.Tempo, "N/A");
}

// The uevent carries every key at once; a key it lacks (older kernels leave out TYPE) comes from
// its attribute file. "charge" has no uevent files at all, so it is read from attributes alone.
TEST(LinuxBatteries, UeventFirstAttributeFilesForMissingKeys) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "uevent-tree";
  std::filesystem::remove_all(root);
  const auto bat = root / "sys/class/power_supply/BAT0";
  std::filesystem::create_directories(bat);
  std::ofstream(bat / "uevent") << "POWER_SUPPLY_NAME=BAT0\n"
                                   "POWER_SUPPLY_STATUS=Discharging\n"
                                   "POWER_SUPPLY_VOLTAGE_NOW=11100000\n"
                                   "POWER_SUPPLY_POWER_NOW=5000000\n"
                                   "POWER_SUPPLY_ENERGY_FULL_DESIGN=57000000\n"
                                   "POWER_SUPPLY_ENERGY_FULL=50000000\n"
                                   "POWER_SUPPLY_ENERGY_NOW=1000000\n";
  std::ofstream(bat / "type") << "Battery\n";
  // A stale attribute file loses to the uevent's value.
  std::ofstream(bat / "energy_now") << "2000000\n";

  // Attribute files alone, read one after the other into one buffer: the status must still be
  // judged as it was read, not as the capacity level read after it left the buffer.
  const auto other = root / "sys/class/power_supply/BAT1";
  std::filesystem::create_directories(other);
  const std::pair<const char*, const char*> attributes[] = {
      {"type", "Battery"},
      {"status", "Discharging"},
      {"capacity_level", "Normal"},
      {"voltage_now", "12000000"},
      {"energy_now", "6000000"},
      {"energy_full", "12000000"},
      {"energy_full_design", "12000000"},
      {"power_now", "3000000"},
  };
  for (const auto& [name, value] : attributes) std::ofstream(other / name) << value << "\n";

  const auto listing = listBatteries(root.string());
  ASSERT_TRUE(listing.ok()) << listing.error;
  ASSERT_EQ(listing.value.size(), 2u);
  expectReading(listing.value[0], reading(kDischargingPack));
  expectReading(listing.value[1], reading({.state = BatteryState::Discharging,
                                           .remaining = 6000,
                                           .full = 12000,
                                           .design = 12000,
                                           .rate = 3000,
                                           .volts = 12,
                                           .discharging = true}));
  std::filesystem::remove_all(root);
}

TEST(LinuxBatteries, NoPowerSupplyFolderMeansNoBattery) {
  const auto listing = listBatteries(fixture("x86-two-socket"));
  ASSERT_TRUE(listing.ok()) << listing.error;
  EXPECT_TRUE(listing.value.empty());
}

// Batteries of real machines whose kernel leaves a figure out: the rate is then 0, any other
// figure not a number; the battery still reads.
TEST(LinuxBatteries, MissingAttributesAreUnknownFigures) {
  const double xps = 12836000 / 1e6;
  const double atom = 3872000 / 1e6;
  const double dell = 12651000 / 1e6;
  const struct {
    const char* tree;
    BatteryReading bat;
  } cases[] = {
      // Charged on mains, no power_now nor current_now.
      {"no-rate", reading({.state = BatteryState::Full,
                           .remaining = 1,
                           .full = 1,
                           .design = 1,
                           .rate = 0,
                           .volts = 12})},
      // The ACPI driver's answer while the firmware knows no rate.
      {"xps15-no-rate", reading({.state = BatteryState::Discharging,
                                 .remaining = (5260000 / 1000.0) * xps,
                                 .full = (7112000 / 1000.0) * xps,
                                 .design = (7368000 / 1000.0) * xps,
                                 .rate = 0,
                                 .volts = xps,
                                 .discharging = true})},
      // No design capacity at all.
      {"axp288-no-design", reading({.state = BatteryState::Discharging,
                                    .remaining = (4816448 / 1000.0) * atom,
                                    .full = (6404944 / 1000.0) * atom,
                                    .design = kUnknown,
                                    .rate = (928000 / 1000.0) * atom,
                                    .volts = atom,
                                    .discharging = true})},
      {"not-charging", reading({.state = BatteryState::Full,
                                .remaining = (2713000 / 1000.0) * dell,
                                .full = (2871000 / 1000.0) * dell,
                                .design = (8509000 / 1000.0) * dell,
                                .rate = (1000 / 1000.0) * dell,
                                .volts = dell})},
      // "Unknown" on mains, with more energy than the last full charge.
      {"energy-above-full", reading({.state = BatteryState::Undefined,
                                     .remaining = 93790,
                                     .full = 93550,
                                     .design = 93600,
                                     .rate = 0,
                                     .volts = 12868000 / 1e6})},
      {"zero-design", reading({.state = BatteryState::Undefined,
                               .remaining = 93790,
                               .full = 93550,
                               .design = 0,
                               .rate = 0,
                               .volts = 12868000 / 1e6})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    const auto listing = listBatteries(fixture(c.tree));
    ASSERT_TRUE(listing.ok()) << listing.error;
    ASSERT_EQ(listing.value.size(), 1u);
    expectReading(listing.value[0], c.bat);
    Mensagem m;
    applyBatteryReading(listing.value[0], m);
    EXPECT_TRUE(encodeMensagem(m).ok());
  }
}

// What the message shows for them: every figure that can be worked out, no time without a rate.
TEST(LinuxBatteries, MissingAttributesAsTheMessageShowsThem) {
  Mensagem xps;
  applyBatteryReading(listBatteries(fixture("xps15-no-rate")).value.at(0), xps);
  EXPECT_EQ(xps.Estado, "Discharging");
  EXPECT_EQ(xps.Tempo, "N/A");
  EXPECT_EQ(xps.Carga, 0.0f);
  EXPECT_EQ(xps.CapacidadeAtual, 5260.0f);
  // 7112 of a design 7368 mAh: 96.525516 %, as the nearest float.
  EXPECT_EQ(xps.VidaUtil, 96.5255127f);

  Mensagem atom;
  atom.CapacidadeProjeto = 3.5f;  // an earlier pass's
  atom.VidaUtil = 97.0f;
  applyBatteryReading(listBatteries(fixture("axp288-no-design")).value.at(0), atom);
  EXPECT_EQ(atom.CapacidadeProjeto, 3.5f);
  EXPECT_EQ(atom.VidaUtil, 97.0f);
  // 4816448 of 6404944 uAh: 75.198909 %, as the nearest float.
  EXPECT_EQ(atom.Porcentagem, 75.1989059f);

  Mensagem zero;
  applyBatteryReading(listBatteries(fixture("zero-design")).value.at(0), zero);
  EXPECT_EQ(zero.CapacidadeProjeto, 0.0f);
  EXPECT_EQ(zero.VidaUtil, 0.0f);  // the initial value: no health without a design capacity
  EXPECT_GT(zero.Porcentagem, 100.0f);
}

// A battery at a critical level while discharging is "Empty" and shows the time it has left.
TEST(LinuxBatteries, CriticalWhileDischargingShowsTheTimeLeft) {
  const auto listing = listBatteries(fixture("charge"));
  ASSERT_TRUE(listing.ok()) << listing.error;
  const BatteryReading& bat1 = listing.value.at(1);
  EXPECT_EQ(bat1.State, BatteryState::Empty);
  EXPECT_TRUE(bat1.Discharging);
  Mensagem m;
  applyBatteryReading(bat1, m);
  EXPECT_EQ(m.Estado, "Empty");
  const double amp = (bat1.Rate / 1000) / bat1.Voltage;
  const double hours = ((bat1.RemainingCapacity / bat1.Voltage) / 1000) / amp;
  EXPECT_EQ(m.Tempo, timeText(hours));
  EXPECT_LT(hours, 1.0);
}

// The kernel's ACPI battery driver fails a read with ENODEV (or ENODATA) when the firmware has no
// value for it: seen for current_now (qtile/qtile issue #1314, "Battery widget: weird time
// remaining output", https://github.com/qtile/qtile/issues/1314, "OSError: [Errno 19] No such
// device"). No fixture folder can do that, so the reads are failed through the reader's seam.
// "charge" has no uevent files, so every figure comes from its attribute file.
TEST(LinuxBatteries, ReadsTheKernelHasNoValueForAreUnknownFigures) {
  const struct {
    const char* what;
    const char* path;  // the end of the path that fails
    int error;
    size_t battery;
    BatteryReading bat;
  } cases[] = {
      {"rate", "BAT0/current_now", ENODEV, 0,
       reading({.state = BatteryState::Charging,
                .remaining = 24000,
                .full = 48000,
                .design = 60000,
                .rate = 0,
                .volts = 12})},
      {"voltage, charge-based", "BAT0/voltage_now", ENODATA, 0,
       reading({.state = BatteryState::Charging,
                .remaining = kUnknown,
                .full = kUnknown,
                .design = kUnknown,
                .rate = kUnknown,
                .volts = kUnknown})},
      {"power_now: no fall-back to current_now", "BAT1/power_now", ENODEV, 1,
       reading({.state = BatteryState::Empty,
                .remaining = 500,
                .full = 40000,
                .design = 40000,
                .rate = 0,
                .volts = 10,
                .discharging = true})},
      {"energy_now: still energy-based", "BAT1/energy_now", ENODEV, 1,
       reading({.state = BatteryState::Empty,
                .remaining = kUnknown,
                .full = 40000,
                .design = 40000,
                .rate = 2000,
                .volts = 10,
                .discharging = true})},
      {"design", "BAT0/charge_full_design", ENODATA, 0,
       reading({.state = BatteryState::Charging,
                .remaining = 24000,
                .full = 48000,
                .design = kUnknown,
                .rate = 18000,
                .volts = 12})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.path;
    const auto listing = listBatteries(
        fixture("charge"), [&](std::string_view p) { return p.ends_with(path) ? c.error : 0; });
    ASSERT_TRUE(listing.ok()) << listing.error;
    ASSERT_EQ(listing.value.size(), 2u);
    expectReading(listing.value[c.battery], c.bat);
  }
}

// Any other failure to read a figure, or a figure that is not a number, fails the listing.
TEST(LinuxBatteries, AnUnreadableFigureFailsTheListing) {
  const auto broken = listBatteries(fixture("broken-voltage"));
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.value.empty());
  EXPECT_EQ(broken.error, "BAT0: voltage_now: not a decimal integer");

  const struct {
    const char* path;
    int error;
    const char* text;
  } cases[] = {
      {"BAT0/current_now", EIO, "BAT0: current_now: cannot be read"},
      {"BAT0/voltage_now", EACCES, "BAT0: voltage_now: cannot be read"},
      {"BAT1/energy_full", EAGAIN, "BAT1: energy_full: cannot be read"},
  };
  for (const auto& c : cases) {
    const std::string path = c.path;
    const auto listing = listBatteries(
        fixture("charge"), [&](std::string_view p) { return p.ends_with(path) ? c.error : 0; });
    ASSERT_FALSE(listing.ok()) << c.path;
    EXPECT_EQ(listing.error, c.text);
  }
}

TEST(LinuxProcessors, TwoSocketX86) {
  const std::string root = fixture("x86-two-socket");
  const auto cores = physicalCoreCount(root);
  ASSERT_TRUE(cores.ok()) << cores.error;
  EXPECT_EQ(cores.value, 4);  // 2 packages x 2 cores, each with two threads
  const auto entries = describeProcessors(root);
  ASSERT_TRUE(entries.ok()) << entries.error;
  ASSERT_EQ(entries.value.size(), 2u);
  EXPECT_EQ(entries.value[0].ModelName, "Intel(R) Xeon(R) Gold 6138 CPU @ 2.00GHz");
  EXPECT_EQ(entries.value[0].Mhz, 3700.0);   // cpufreq's maximum, not the current cpu MHz
  EXPECT_EQ(entries.value[1].Mhz, 2100.25);  // no cpufreq for the second package's first CPU
}

TEST(LinuxProcessors, WithoutModelName) {
  // ARM64: no name field at all, topology from sysfs.
  const std::string arm64 = fixture("arm64");
  const auto cores = physicalCoreCount(arm64);
  ASSERT_TRUE(cores.ok()) << cores.error;
  EXPECT_EQ(cores.value, 4);
  const auto entries = describeProcessors(arm64);
  ASSERT_TRUE(entries.ok()) << entries.error;
  ASSERT_EQ(entries.value.size(), 1u);
  EXPECT_EQ(entries.value[0].ModelName, "");
  EXPECT_EQ(entries.value[0].Mhz, 1500.0);

  // Older 32-bit ARM kernels name the processor once, ahead of the processor blocks, and give no
  // topology at all.
  const std::string arm32 = fixture("arm32-header");
  const auto named = describeProcessors(arm32);
  ASSERT_TRUE(named.ok()) << named.error;
  ASSERT_EQ(named.value.size(), 1u);
  EXPECT_EQ(named.value[0].ModelName, "ARMv6-compatible processor rev 7 (v6l)");
  EXPECT_EQ(named.value[0].Mhz, 0.0);
  // Without any topology each processor counts as its own core.
  const auto arm32Cores = physicalCoreCount(arm32);
  ASSERT_TRUE(arm32Cores.ok()) << arm32Cores.error;
  EXPECT_EQ(arm32Cores.value, 1);
}

// Trees from real machines (each SOURCE names it): cores from the topology lists, the clock the
// highest cpufreq maximum of the package.
TEST(LinuxProcessors, RealMachines) {
  struct Case {
    const char* fixture;
    int cores;
    size_t packages;
    const char* name;
    double mhz;
  };
  const Case cases[] = {
      // 6.x device tree, big.LITTLE: package 0 everywhere, core ids from 0 in each cluster; CPU 0
      // is a 1.8 GHz small core.
      {"rk3588-6x", 8, 1, "", 2400.0},
      // 64 cores in 16 clusters of 4: the (package, core id) pairs alone would read 4.
      {"sg2042-pioneer", 64, 1, "", 0.0},
      // Hybrid x86: 6 cores with two threads (CPUs 0 and 5 share one), 10 with one.
      {"x86-meteor-lake", 16, 1, "Intel(R) Core(TM) Ultra 9 185H", 2300.0},
      // cpuinfo's ids and no lists: the pairs.
      {"x86-two-socket", 4, 2, "Intel(R) Xeon(R) Gold 6138 CPU @ 2.00GHz", 3700.0},
  };
  for (const auto& c : cases) {
    const std::string root = fixture(c.fixture);
    const auto cores = physicalCoreCount(root);
    ASSERT_TRUE(cores.ok()) << c.fixture << ": " << cores.error;
    EXPECT_EQ(cores.value, c.cores) << c.fixture;
    const auto entries = describeProcessors(root);
    ASSERT_TRUE(entries.ok()) << c.fixture << ": " << entries.error;
    ASSERT_EQ(entries.value.size(), c.packages) << c.fixture;
    EXPECT_EQ(entries.value[0].ModelName, c.name) << c.fixture;
    EXPECT_EQ(entries.value[0].Mhz, c.mhz) << c.fixture;
  }
}

// Core ids that say nothing: every CPU core 0 of package 0, and only the siblings lists tell the
// cores apart.
TEST(LinuxProcessors, SiblingListsWhereEveryCoreIdIsZero) {
  const auto cores = physicalCoreCount(fixture("core-ids-zero"));
  ASSERT_TRUE(cores.ok()) << cores.error;
  EXPECT_EQ(cores.value, 4);  // the (package, core id) pairs would read 1
}

// Processors without "model name" name themselves in another key, one per architecture.
TEST(LinuxProcessors, NameKeys) {
  const struct {
    const char* key;
    const char* cpuinfo;
    const char* name;
  } cases[] = {
      // MIPS: NETGEAR WNDR3800 (Atheros AR7161) under OpenWrt 18.06,
      // https://github.com/pexcn/openwrt-chinadns-ng/issues/23
      {"cpu model",
       "system type\t\t: Atheros AR7161 rev 2\nmachine\t\t\t: NETGEAR WNDR3700/WNDR3800/WNDRMAC\n"
       "processor\t\t: 0\ncpu model\t\t: MIPS 24Kc V7.4\nBogoMIPS\t\t: 452.19\n",
       "MIPS 24Kc V7.4"},
      // POWER: a POWER9 machine, https://github.com/fastfetch-cli/fastfetch/pull/496
      {"cpu",
       "processor\t: 0\ncpu\t\t: POWER9, altivec supported\nclock\t\t: 3800.000000MHz\n"
       "revision\t: 2.2 (pvr 004e 1202)\n",
       "POWER9, altivec supported"},
      // RISC-V: StarFive VisionFive V2, https://github.com/pytorch/cpuinfo/issues/124
      {"uarch",
       "processor\t: 0\nhart\t\t: 1\nisa\t\t: rv64imafdc\nmmu\t\t: sv39\nuarch\t\t: "
       "sifive,u74-mc\n",
       "sifive,u74-mc"},
  };
  const TopologyQuery noTopology{
      [](long, const char*) -> std::optional<long> { return std::nullopt; },
      [](long, const char*) -> std::optional<std::string> { return std::nullopt; },
      [](long) -> std::optional<int64_t> { return std::nullopt; },
  };
  for (const auto& c : cases) {
    const auto summary = summarizeCpuinfo(c.cpuinfo, noTopology);
    ASSERT_EQ(summary.packages.size(), 1u) << c.key;
    EXPECT_EQ(summary.packages[0].modelName, c.name) << c.key;
  }
}

// The rule over what sysfs gives, one processor's files at a time: a core is the set in
// core_cpus_list, else in thread_siblings_list, else the (package, core id) pair, else the
// processor itself; a package's cpufreq maximum is the highest among its processors.
TEST(LinuxProcessors, CoreAndClockRule) {
  struct Cpu {
    const char* coreCpus;        // nullptr: no such file
    const char* threadSiblings;  // nullptr: no such file
    std::optional<long> package;
    std::optional<long> core;
    std::optional<int64_t> maxKhz;
  };
  struct Case {
    const char* what;
    std::vector<Cpu> cpus;
    int cores;
    std::optional<int64_t> maxKhz;  // of the first package; none: its cpu MHz counts
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"lists name the cores",
       {{"0-1", nullptr, 0, 0, none}, {"0-1", nullptr, 0, 0, none}, {"2", nullptr, 0, 0, none}},
       2,
       none},
      {"older kernels: thread_siblings_list",
       {{nullptr, "0,2", 0, 0, none},
        {nullptr, "1,3", 0, 1, none},
        {nullptr, "0,2", 0, 0, none},
        {nullptr, "1,3", 0, 1, none}},
       2,
       none},
      {"no lists: the pairs",
       {{nullptr, nullptr, 0, 0, none},
        {nullptr, nullptr, 0, 1, none},
        {nullptr, nullptr, 1, 0, none}},
       3,
       none},
      {"no topology at all: each CPU",
       {{nullptr, nullptr, none, none, none}, {nullptr, nullptr, none, none, none}},
       2,
       none},
      {"highest maximum of the package",
       {{"0", nullptr, 0, 0, 1800000}, {"1", nullptr, 0, 1, 2400000}, {"2", nullptr, 0, 2, none}},
       3,
       2400000},
      {"a later package's maximum is its own",
       {{"0", nullptr, 0, 0, 1000000}, {"1", nullptr, 1, 0, 3000000}},
       2,
       1000000},
  };
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.cpus.size(); ++i) {
      text += "processor\t: " + std::to_string(i) + "\ncpu MHz\t\t: 1234.5\n\n";
    }
    const TopologyQuery topology{
        [&](long cpu, const char* name) -> std::optional<long> {
          const auto& t = c.cpus.at(static_cast<size_t>(cpu));
          return std::string_view(name) == "core_id" ? t.core : t.package;
        },
        [&](long cpu, const char* name) -> std::optional<std::string> {
          const auto& t = c.cpus.at(static_cast<size_t>(cpu));
          const char* list =
              std::string_view(name) == "core_cpus_list" ? t.coreCpus : t.threadSiblings;
          return list ? std::optional<std::string>(list) : std::nullopt;
        },
        [&](long cpu) { return c.cpus.at(static_cast<size_t>(cpu)).maxKhz; },
    };
    const auto summary = summarizeCpuinfo(text, topology);
    ASSERT_TRUE(summary.cores.ok()) << c.what << ": " << summary.cores.error;
    EXPECT_EQ(summary.cores.value, c.cores) << c.what;
    ASSERT_FALSE(summary.packages.empty()) << c.what;
    EXPECT_EQ(summary.packages.front().maxFreqKhz, c.maxKhz) << c.what;
    EXPECT_EQ(summary.packages.front().mhz, "1234.5") << c.what;
  }
}

TEST(LinuxProcessors, MissingCpuinfoIsAnError) {
  EXPECT_FALSE(physicalCoreCount(fixture("energy")).ok());
  EXPECT_EQ(physicalCoreCount(fixture("energy")).error, "/proc/cpuinfo: cannot be read");
  EXPECT_FALSE(describeProcessors(fixture("energy")).ok());
  EXPECT_EQ(describeProcessors(fixture("energy")).error, "/proc/cpuinfo: cannot be read");
}

TEST(LinuxProcessors, LogicalCountFallsBack) {
  const struct {
    long online, configured;
    bool failed;
    int count;
    bool configuredAsked;
  } cases[] = {{8, 16, false, 8, false},
               {0, 16, false, 16, true},
               {-1, 4, false, 4, true},
               {-1, 0, true, 0, true}};
  for (const auto& c : cases) {
    bool asked = false;
    const auto r = chooseLogicalCount(c.online, [&] {
      asked = true;
      return c.configured;
    });
    EXPECT_EQ(!r.ok(), c.failed) << c.online;
    EXPECT_EQ(asked, c.configuredAsked) << c.online;
    if (c.failed) {
      EXPECT_EQ(r.error, "sysconf: no processor count");
    } else {
      EXPECT_EQ(r.value, c.count);
    }
  }
}

TEST(LinuxProcessors, CpuListCount) {
  const struct {
    const char* list;
    std::optional<long> count;
  } cases[] = {{"0\n", 1},
               {"0-1\n", 2},
               {"0-3,6,8-9\n", 7},
               {"0-255", 256},
               {"", std::nullopt},
               {"\n", std::nullopt},
               {"0-", std::nullopt},
               {"3-1", std::nullopt},
               {"0,,1", std::nullopt},
               {"a-b", std::nullopt},
               {"0-9223372036854775806", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(countCpuList(c.list), c.count) << c.list;
}

TEST(LinuxMemory, MeminfoFigures) {
  const auto vm = readMemoryStatus(fixture("x86-two-socket"));
  ASSERT_TRUE(vm.ok()) << vm.error;
  EXPECT_EQ(vm.value.Total, 16303384ull * 1024);
  EXPECT_EQ(vm.value.Available, 10485760ull * 1024);
  EXPECT_EQ(vm.value.Used, (16303384ull - 10485760ull) * 1024);
  EXPECT_EQ(vm.value.UsedPercent, 35.0);  // 35.68 truncated

  // An available figure above the total gives used 0, not a wrapped-around count.
  const auto above = readMemoryStatus(fixture("meminfo-available-above-total"));
  ASSERT_TRUE(above.ok()) << above.error;
  EXPECT_EQ(above.value.Used, 0u);
  EXPECT_EQ(above.value.UsedPercent, 0.0);

  // A total so large that used * 100 does not fit in 64 bits still gives the truncated load.
  const auto huge = readMemoryStatus(fixture("meminfo-huge"));
  ASSERT_TRUE(huge.ok()) << huge.error;
  EXPECT_EQ(huge.value.UsedPercent, 99.0);

  EXPECT_FALSE(readMemoryStatus(fixture("arm64")).ok());  // a kernel without MemAvailable
  EXPECT_EQ(readMemoryStatus(fixture("arm64")).error, "/proc/meminfo: no MemAvailable");
  EXPECT_FALSE(readMemoryStatus(fixture("energy")).ok());
  EXPECT_EQ(readMemoryStatus(fixture("energy")).error, "/proc/meminfo: cannot be read");
}

TEST(LinuxSource, TheMachineItself) {
  const auto source = makeLinuxSource("/");
  // Twice: the second pass reads the kernel's files again through the descriptors the first kept.
  for (int pass = 0; pass < 2; ++pass) {
    const auto threads = source.logicalProcessorCount();
    ASSERT_TRUE(threads.ok()) << threads.error;
    EXPECT_EQ(threads.value, sysconf(_SC_NPROCESSORS_ONLN));
    const auto cores = source.physicalCoreCount();
    ASSERT_TRUE(cores.ok()) << cores.error;
    EXPECT_GE(cores.value, 1);
    EXPECT_LE(cores.value, threads.value);
    const auto description = source.processorDescription();
    ASSERT_TRUE(description.ok()) << description.error;
    EXPECT_FALSE(description.value.empty());
    const auto memory = source.memoryStatus();
    ASSERT_TRUE(memory.ok()) << memory.error;
    EXPECT_GT(memory.value.Total, 0u);
    EXPECT_TRUE(source.batteries().ok());
  }
}

// Files outside the kernel's own file systems may be replaced between passes: each pass opens them.
TEST(LinuxSource, ReplacedFilesAreReadAnew) {
  const auto root =
      std::filesystem::temp_directory_path() / ("hostgauge-replaced-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "proc");
  const auto write = [&](const char* name, const std::string& text) {
    const auto fresh = root / "proc" / (std::string(name) + ".new");
    std::ofstream(fresh) << text;
    std::filesystem::rename(fresh, root / "proc" / name);
  };
  const auto cpuinfo = [](int cores) {
    std::string text;
    for (int n = 0; n < cores; ++n) {
      text.append("processor\t: ").append(std::to_string(n));
      text.append("\nmodel name\t: M").append(std::to_string(cores));
      text.append("\nphysical id\t: 0\ncore id\t\t: ").append(std::to_string(n)).append("\n\n");
    }
    return text;
  };
  const auto source = makeLinuxSource(root.string());
  for (const int n : {1, 3}) {
    write("meminfo", "MemTotal: " + std::to_string(n * 1000) + " kB\nMemAvailable: 0 kB\n");
    write("cpuinfo", cpuinfo(n));
    const auto memory = source.memoryStatus();
    ASSERT_TRUE(memory.ok()) << memory.error;
    EXPECT_EQ(memory.value.Total, static_cast<uint64_t>(n) * 1000 * 1024);
    const auto cores = source.physicalCoreCount();
    ASSERT_TRUE(cores.ok()) << cores.error;
    EXPECT_EQ(cores.value, n);
    const auto description = source.processorDescription();
    ASSERT_TRUE(description.ok()) << description.error;
    EXPECT_EQ(description.value.at(0).ModelName, std::string("M").append(std::to_string(n)));
  }
  std::filesystem::remove_all(root);
}

// A device bound over a kernel file (here /dev/zero) never ends: reading stops at a size no kernel
// file reaches, and the file is one that cannot be read.
TEST(LinuxSource, ANeverEndingFileIsAReadError) {
  const auto root =
      std::filesystem::temp_directory_path() / ("hostgauge-endless-" + std::to_string(::getpid()));
  const auto battery = root / "sys/class/power_supply/BAT0";
  std::filesystem::create_directories(root / "proc");
  std::filesystem::create_directories(battery);
  std::ofstream(battery / "type") << "Battery\n";
  for (const auto& file : {root / "proc/cpuinfo", root / "proc/meminfo", battery / "voltage_now"}) {
    std::filesystem::create_symlink("/dev/zero", file);
  }
  const auto source = makeLinuxSource(root.string());
  const auto memory = source.memoryStatus();
  EXPECT_FALSE(memory.ok());
  EXPECT_EQ(memory.error, "/proc/meminfo: cannot be read");
  const auto cores = source.physicalCoreCount();
  EXPECT_FALSE(cores.ok());
  EXPECT_EQ(cores.error, "/proc/cpuinfo: cannot be read");
  const auto batteries = listBatteries(root.string());
  EXPECT_FALSE(batteries.ok());
  EXPECT_EQ(batteries.error, "BAT0: voltage_now: cannot be read");
  std::filesystem::remove_all(root);
}

// A clock from a bound-over cpuinfo may read "inf" or "nan", which no message could carry.
TEST(LinuxProcessors, CpuinfoClockIsAFiniteFigureOrNone) {
  const std::pair<std::string, double> cases[] = {
      {"2394.454", 2394.454}, {"800", 800}, {"", 0}, {"inf", 0}, {"nan", 0}, {"-5", 0},
      {"1e999", 0},
  };
  for (const auto& [text, mhz] : cases) EXPECT_EQ(cpuinfoMhz(text), mhz) << text;
}

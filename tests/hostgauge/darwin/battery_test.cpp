// The macOS battery rules over recordings of real Macs (tests/fixtures/hostgauge/darwin, each
// naming its machine and report), and over the values the rules must handle beyond those.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "battery.hpp"
#include "battery_expect.hpp"
#include "darwin/battery.hpp"
#include "darwin/recording.hpp"

namespace {

std::string recording(const std::string& name) {
  const auto text = readRecordingFile(std::string(KF_FIXTURES) + "/darwin/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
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

}  // namespace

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

RegistryNumbers entryOf(const std::string& name) {
  const auto entry = readIoreg(recording(name));
  EXPECT_TRUE(entry.ok()) << name << ": " << entry.error;
  return entry.value;
}

// The reading as the Mac would make it: from the keys the source copies.
std::optional<BatteryReading> batteryOf(const std::string& name) {
  return darwinBatteryReading(copiedBySource(entryOf(name)));
}

TEST(DarwinBattery, RecordingsOfRealMacs) {
  struct Case {
    const char* fixture;
    Battery want;
  };
  const Case cases[] = {
      // Unplugged; no Voltage, no MaxCapacity and no AppleRawMaxCapacity in the lines the report
      // shows: the raw current alone, in mAh, and no percentage.
      {"m1-max-macbook-pro.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 8118,
        .discharging = true,
        .charge = true}},
      // On mains with the charge held: "Full", though the pack gives a little current.
      {"m2-max-macbook-pro-charger.ioreg",
       {.state = BatteryState::Full,
        .remaining = 6764,
        .rate = 483,
        .volts = 12.1,
        .charge = true}},
      // A macOS 27 beta: no Voltage key (AppleRawBatteryVoltage stands in), a raw current beside a
      // percent maximum and no raw maximum: macOS's 84 %, never 6776 %.
      {"macos27-macbook-no-voltage.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 6776,
        .rate = 1292,
        .volts = 12.149,
        .discharging = true,
        .charge = true,
        .percent = 84}},
      // macOS 27.0: mAh only in BatteryData, percents at the top.
      {"macos27-batterydata-only.ioreg",
       {.remaining = 2994, .full = 5793, .design = 5760, .charge = true, .percent = 54}},
      {"macos27-on-battery.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 5227,
        .full = 5845,
        .design = 6249,
        .rate = 1292,
        .volts = 12.149,
        .discharging = true,
        .charge = true,
        .percent = 94}},
      // Apple silicon before 27: the AppleRaw pair, the design capacity in BatteryData, the menu
      // bar's 100 % where the cells hold 97 %.
      {"m1-macbook-pro.ioreg",
       {.remaining = 5038, .full = 5170, .design = 5103, .charge = true, .percent = 100}},
      // Intel: mAh in CurrentCapacity and MaxCapacity, and no percentage of macOS's own.
      {"intel-macbook-pro-retina.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 6917,
        .full = 8112,
        .design = 8460,
        .rate = 1532,
        .volts = 11.917,
        .discharging = true,
        .charge = true}},
      // The plist form; no flag recovered, so the current's sign tells the state.
      {"intel-macbook-plist.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 6974,
        .full = 8747,
        .rate = 1889,
        .discharging = true,
        .charge = true}},
      {"rule-sample.ioreg",
       {.state = BatteryState::Discharging,
        .remaining = 4000,
        .full = 5000,
        .design = 5000,
        .rate = 1000,
        .volts = 12,
        .discharging = true,
        .charge = true,
        .percent = 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto got = batteryOf(c.fixture);
    ASSERT_TRUE(got.has_value());
    expectReading(*got, reading(c.want));
  }
}

TEST(DarwinBattery, NoEntryOrNoPackIsNoBattery) {
  EXPECT_TRUE(entryOf("no-battery.ioreg").empty());
  const auto emptyList = readIoreg("<plist version=\"1.0\">\n<array/>\n</plist>\n");
  ASSERT_TRUE(emptyList.ok()) << emptyList.error;
  EXPECT_TRUE(emptyList.value.empty());
  EXPECT_FALSE(darwinBatteryReading({{"BatteryInstalled", 0}, {"Voltage", 12000}}).has_value());
}

TEST(DarwinBattery, IoregInBothFormsAsTheRulesTakeIt) {
  const RegistryNumbers charger = entryOf("m2-max-macbook-pro-charger.ioreg");
  EXPECT_EQ(charger.at("Amperage"), -483);  // 18446744073709551133
  EXPECT_EQ(charger.at("ExternalConnected"), 1);
  EXPECT_EQ(charger.count("IOGeneralInterest"), 0u);  // a text
  const RegistryNumbers grep = entryOf("m1-macbook-pro.ioreg");
  EXPECT_EQ(grep.at("AppleRawMaxCapacity"), 5170);
  EXPECT_EQ(grep.count("DesignCapacity"), 0u);  // only inside BatteryData
  EXPECT_EQ(grep.at("BatteryData.DesignCapacity"), 5103);
  EXPECT_EQ(grep.at("BatteryData.MaxCapacity"), 100);
  EXPECT_EQ(grep.count("BatteryData.CellVoltage"), 0u);  // an array
  const RegistryNumbers sample = entryOf("rule-sample.ioreg");
  EXPECT_EQ(sample.at("Voltage"), 12000);
  EXPECT_EQ(sample.at("BatteryData.Voltage"), 1);
  // A dictionary with dictionaries, arrays and data inside; a negative number inside it.
  const RegistryNumbers beta = entryOf("macos27-macbook-no-voltage.ioreg");
  EXPECT_EQ(beta.at("PowerTelemetryData.BatteryPower"), -15567);
  EXPECT_EQ(beta.at("MaxCapacity"), 100);
  // A report's own spacing and "..." inside a dictionary.
  const RegistryNumbers spaced = entryOf("macos27-on-battery.ioreg");
  EXPECT_EQ(spaced.at("BatteryData.RemainingCapacity"), 5227);
  EXPECT_EQ(spaced.at("BatteryData.DesignCapacity"), 6249);
  // The plist form: a signed current, a dictionary's numbers, booleans.
  const RegistryNumbers plist = entryOf("intel-macbook-plist.ioreg");
  EXPECT_EQ(plist.at("Amperage"), -1889);
  EXPECT_EQ(plist.at("AppleRawMaxCapacity"), 8747);
  EXPECT_EQ(plist.at("BatteryData.AdapterPower"), 850930859);
  EXPECT_EQ(plist.at("AdapterDetails.FamilyCode"), 0);
  const auto flags = readIoreg(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n<dict>\n"
      "<key>ExternalConnected</key>\n<true/>\n<key>IsCharging</key>\n<false/>\n"
      "<key>DeviceName</key>\n<string>bq40z651</string>\n<key>Amperage</key>\n"
      "<integer>18446744073709551133</integer>\n<key>BatteryData</key>\n<dict>\n"
      "<key>FullChargeCapacity</key>\n<integer>5845</integer>\n</dict>\n</dict>\n"
      "<dict>\n<key>CurrentCapacity</key>\n<integer>1</integer>\n</dict>\n</array>\n</plist>\n");
  ASSERT_TRUE(flags.ok()) << flags.error;
  EXPECT_EQ(flags.value, (RegistryNumbers{{"Amperage", -483},
                                          {"BatteryData.FullChargeCapacity", 5845},
                                          {"ExternalConnected", 1},
                                          {"IsCharging", 0}}));
}

// What the reader cannot read it says, rather than reading it as no battery or as other figures.
TEST(DarwinBattery, RecordingsThatCannotBeReadAreRefused) {
  const std::string cutPlist = recording("intel-macbook-plist.ioreg");
  struct Case {
    const char* what;
    std::string text;
    const char* reason;  // a part of the failure's text
  };
  const Case cases[] = {
      {"a binary plist", "bplist00\xd1\x01\x02", "binary plist"},
      {"a plist cut short", cutPlist.substr(0, cutPlist.rfind("\t\t</dict>")), "cut"},
      {"a plist whose top is one dictionary",
       "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Amperage</key>\n"
       "<integer>-1274</integer>\n</dict>\n</plist>\n",
       "not the <array> of entries"},
      {"a plist's element closed by another",
       "<plist version=\"1.0\"><array><dict><key>A</key><integer>1</string></dict></array></plist>",
       "<integer> is not closed by </integer>"},
      {"a plist with a value where a key belongs",
       "<plist version=\"1.0\"><array><dict><integer>1</integer></dict></array></plist>",
       "where a <key> belongs"},
      {"an entry line cut inside its dictionary",
       "      \"CurrentCapacity\" = 100\n      \"BatteryData\" = {\"Ra03\"=32,\"Ra10\"=91,\"Ma\n",
       "\"BatteryData\" does not close on its line"},
      {"text with no property line", "pmset -g batt\nNow drawing from 'Battery Power'\n",
       "no property line"},
  };
  for (const auto& c : cases) {
    const auto got = readIoreg(c.text);
    EXPECT_FALSE(got.ok()) << c.what;
    EXPECT_NE(got.error.find(c.reason), std::string::npos) << c.what << ": " << got.error;
  }
}

// Which keys give the capacities, for every layout of the entry seen on Macs and for entries that
// mix or lack them: one pair from one place, mAh only, and macOS's percentage where it keeps one.
TEST(DarwinBattery, CapacitiesByKeyLayout) {
  struct Case {
    const char* layout;
    RegistryNumbers entry;
    double remaining;
    double full;
    double design;
    double percent;
  };
  const double none = kUnknown;
  const Case cases[] = {
      {"Intel: mAh at the top",
       {{"CurrentCapacity", 6917}, {"MaxCapacity", 8112}, {"DesignCapacity", 8460}},
       6917,
       8112,
       8460,
       none},
      {"Intel with the raw pair too",
       {{"AppleRawCurrentCapacity", 6974},
        {"AppleRawMaxCapacity", 8747},
        {"CurrentCapacity", 6900},
        {"MaxCapacity", 8700}},
       6974,
       8747,
       none,
       none},
      {"Apple silicon before 27: raw pair, percents, design in BatteryData",
       {{"CurrentCapacity", 80},
        {"MaxCapacity", 100},
        {"AppleRawCurrentCapacity", 4000},
        {"AppleRawMaxCapacity", 5000},
        {"BatteryData.DesignCapacity", 5100}},
       4000,
       5000,
       5100,
       80},
      {"macOS 27: BatteryData only",
       {{"CurrentCapacity", 54},
        {"MaxCapacity", 100},
        {"BatteryData.RemainingCapacity", 2994},
        {"BatteryData.FullChargeCapacity", 5793},
        {"BatteryData.DesignCapacity", 5760}},
       2994,
       5793,
       5760,
       54},
      {"a raw current beside BatteryData's pair: the pair from one place",
       {{"AppleRawCurrentCapacity", 6776},
        {"BatteryData.RemainingCapacity", 6700},
        {"BatteryData.FullChargeCapacity", 8100}},
       6700,
       8100,
       none,
       none},
      {"a raw current beside a percent maximum: never a percent as a capacity",
       {{"AppleRawCurrentCapacity", 6776}, {"CurrentCapacity", 84}, {"MaxCapacity", 100}},
       6776,
       none,
       none,
       84},
      {"a raw current and BatteryData's full charge, each alone",
       {{"AppleRawCurrentCapacity", 6776}, {"BatteryData.FullChargeCapacity", 8100}},
       6776,
       8100,
       none,
       none},
      {"percents only", {{"CurrentCapacity", 70}, {"MaxCapacity", 100}}, none, none, none, 70},
      {"a percentage above its scale",
       {{"CurrentCapacity", 120}, {"MaxCapacity", 100}},
       none,
       none,
       none,
       none},
      {"a percent CurrentCapacity without its scale",
       {{"CurrentCapacity", 70}},
       none,
       none,
       none,
       none},
      {"the top level's design first",
       {{"DesignCapacity", 5000}, {"BatteryData.DesignCapacity", 1}},
       none,
       none,
       5000,
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const auto got = darwinBatteryReading(c.entry);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->ChargeUnits);
    expectFigure(got->RemainingCapacity, c.remaining, "remaining");
    expectFigure(got->FullChargedCapacity, c.full, "full");
    expectFigure(got->DesignedCapacity, c.design, "design");
    expectFigure(got->SystemPercentage, c.percent, "system percentage");
  }
}

TEST(DarwinBattery, StateFromEverySign) {
  struct Case {
    RegistryNumbers entry;
    BatteryState state;
    bool discharging;
  };
  const Case cases[] = {
      {{{"IsCharging", 1}, {"ExternalConnected", 1}}, BatteryState::Charging, false},
      {{{"IsCharging", 1}, {"AtCriticalLevel", 1}}, BatteryState::Charging, false},
      {{{"AtCriticalLevel", 1}, {"ExternalConnected", 0}}, BatteryState::Empty, true},
      {{{"IsCharging", 0}, {"ExternalConnected", 0}}, BatteryState::Discharging, true},
      {{{"ExternalConnected", 1}, {"FullyCharged", 1}}, BatteryState::Full, false},
      // Optimized charging holds the pack below full on mains, drawing a little from it.
      {{{"ExternalConnected", 1}, {"FullyCharged", 0}}, BatteryState::Full, false},
      {{{"ExternalConnected", 1}, {"Amperage", -483}}, BatteryState::Full, false},
      {{{"FullyCharged", 1}}, BatteryState::Full, false},
      {{}, BatteryState::Undefined, false},
      // No flag: the current's sign.
      {{{"Amperage", -1532}}, BatteryState::Discharging, true},
      {{{"InstantAmperage", -10}}, BatteryState::Discharging, true},
      {{{"Amperage", 900}}, BatteryState::Charging, false},
      {{{"Amperage", 0}}, BatteryState::Undefined, false},
      {{{"AtCriticalLevel", 1}, {"Amperage", -300}}, BatteryState::Empty, true},
      {{{"FullyCharged", 1}, {"Amperage", -5}}, BatteryState::Discharging, true},
      // macOS 27 has no IsCharging: on mains with current flowing in is charging.
      {{{"ExternalConnected", 1}, {"Amperage", 2000}}, BatteryState::Charging, false},
      // A flag outweighs the sign.
      {{{"IsCharging", 0}, {"ExternalConnected", 1}, {"Amperage", 900}}, BatteryState::Full, false},
      {{{"ExternalConnected", 0}, {"Amperage", 500}}, BatteryState::Discharging, true},
  };
  for (const auto& c : cases) {
    const auto got = darwinBatteryReading(c.entry);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->State, c.state) << ::testing::PrintToString(c.entry);
    EXPECT_EQ(got->Discharging, c.discharging) << ::testing::PrintToString(c.entry);
  }
}

// The message's figures through the collection pass's arithmetic.
TEST(DarwinBattery, ReadingThroughThePassFigures) {
  Mensagem intel;
  applyBatteryReading(*batteryOf("intel-macbook-pro-retina.ioreg"), intel);
  EXPECT_EQ(intel.Estado, "Discharging");
  EXPECT_FLOAT_EQ(intel.Porcentagem, static_cast<float>(6917.0 / 8112.0 * 100));
  EXPECT_EQ(intel.Tempo, "4 h 30 min");  // 6917 mAh at 1532 mA; macOS said 271 min
  EXPECT_FLOAT_EQ(intel.CapacidadeAtual, 6917);
  EXPECT_FLOAT_EQ(intel.CapacidadeTotal, 8112);
  EXPECT_FLOAT_EQ(intel.CapacidadeProjeto, 8460);
  EXPECT_FLOAT_EQ(intel.Voltagem, 11.917f);
  EXPECT_FLOAT_EQ(intel.Carga, 1532);

  Mensagem macos27;
  applyBatteryReading(*batteryOf("macos27-on-battery.ioreg"), macos27);
  EXPECT_EQ(macos27.Porcentagem, 94);     // macOS's own; the ratio is 89.4
  EXPECT_EQ(macos27.Tempo, "4 h 2 min");  // 5227 mAh at 1292 mA
  EXPECT_FLOAT_EQ(macos27.CapacidadeAtual, 5227);
  EXPECT_FLOAT_EQ(macos27.CapacidadeTotal, 5845);
  EXPECT_FLOAT_EQ(macos27.CapacidadeProjeto, 6249);
  EXPECT_FLOAT_EQ(macos27.VidaUtil, static_cast<float>(5845.0 / 6249.0 * 100));
  EXPECT_FLOAT_EQ(macos27.Carga, 1292);

  // No voltage: every figure but the voltage.
  Mensagem plist;
  plist.Voltagem = 3;
  applyBatteryReading(*batteryOf("intel-macbook-plist.ioreg"), plist);
  EXPECT_FLOAT_EQ(plist.Porcentagem, static_cast<float>(6974.0 / 8747.0 * 100));
  EXPECT_EQ(plist.Tempo, "3 h 41 min");  // macOS's AvgTimeToEmpty: 221 min
  EXPECT_FLOAT_EQ(plist.CapacidadeAtual, 6974);
  EXPECT_FLOAT_EQ(plist.Carga, 1889);
  EXPECT_EQ(plist.Voltagem, 3);

  // A raw current beside a percent maximum and no pair: macOS's percentage, the time left.
  Mensagem beta;
  applyBatteryReading(*batteryOf("macos27-macbook-no-voltage.ioreg"), beta);
  EXPECT_EQ(beta.Porcentagem, 84);
  EXPECT_EQ(beta.Tempo, "5 h 14 min");  // 6776 mAh at 1292 mA
}

}  // namespace

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "battery.hpp"
#include "battery_expect.hpp"
#include "battery_replay.hpp"
#include "collection.hpp"
#include "win_battery.hpp"

namespace {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// A reading as the walk makes it; the discharging flag follows the Discharging state unless a
// test says else.
BatteryReading reading(BatteryState state, double remaining, double full, double design,
                       double rate, double millivolts) {
  const double volts = millivolts / 1000.0;
  return BatteryReading{.State = state,
                        .RemainingCapacity = remaining,
                        .FullChargedCapacity = full,
                        .DesignedCapacity = design,
                        .Rate = rate,
                        .Voltage = volts,
                        .DesignVoltage = volts,
                        .Discharging = state == BatteryState::Discharging};
}

BatteryReading discharging(BatteryReading bat) {
  bat.Discharging = true;
  return bat;
}

BatteryReading relative(BatteryReading bat) {
  bat.RelativeCapacity = true;
  return bat;
}

struct Replay {
  Result<std::vector<BatteryReading>> listing;
  std::vector<std::string> calls;
};

// Walks the machine of one fixture; every port it opened must be closed again.
Replay replay(const std::string& fixture) {
  auto machine = loadReplay(fixture);
  if (!machine.ok()) {
    ADD_FAILURE() << machine.error;
    return {Failure{machine.error}, {}};
  }
  ReplaySystem fake(std::move(machine.value));
  auto listing = walkBatteryPorts(fake.system());
  EXPECT_EQ(fake.openPorts, 0) << fixture << ": a port left open";
  return {std::move(listing), fake.calls};
}

void expectReadings(const std::string& fixture, const std::vector<BatteryReading>& got,
                    const std::vector<BatteryReading>& want) {
  ASSERT_EQ(got.size(), want.size()) << fixture;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(fixture + ", battery " + std::to_string(i + 1));
    EXPECT_EQ(got[i].State, want[i].State);
    expectFigure(got[i].RemainingCapacity, want[i].RemainingCapacity, "remaining");
    expectFigure(got[i].FullChargedCapacity, want[i].FullChargedCapacity, "full");
    expectFigure(got[i].DesignedCapacity, want[i].DesignedCapacity, "design");
    expectFigure(got[i].Rate, want[i].Rate, "rate");
    expectFigure(got[i].Voltage, want[i].Voltage, "voltage");
    expectFigure(got[i].DesignVoltage, want[i].DesignVoltage, "design voltage");
    EXPECT_EQ(got[i].Discharging, want[i].Discharging);
    EXPECT_EQ(got[i].RelativeCapacity, want[i].RelativeCapacity);
  }
}

}  // namespace

// Machines whose batteries read: one reading per battery present, in port order.
TEST(WindowsBatteryReplay, MachinesThatRead) {
  const struct {
    const char* fixture;
    std::vector<BatteryReading> readings;
  } cases[] = {
      {"laptop-discharging.txt",
       {reading(BatteryState::Discharging, 38441, 40371, 58003, 32391, 15329)}},
      {"laptop-charging.txt", {reading(BatteryState::Charging, 32830, 86400, 90000, 61500, 15910)}},
      {"laptop-full-on-mains.txt", {reading(BatteryState::Full, 47100, 47100, 49900, 0, 8690)}},
      {"two-batteries.txt",
       {reading(BatteryState::Discharging, 21900, 22500, 23200, 0, 12480),
        reading(BatteryState::Discharging, 40100, 68000, 71280, 9600, 11240)}},
      // Empty ports and batteries that went are no battery; the others read on.
      {"empty-second-bay.txt",
       {reading(BatteryState::Discharging, 30200, 45600, 48000, 6400, 11610)}},
      {"desktop-empty-port.txt", {}},
      {"interface-gone.txt", {reading(BatteryState::Discharging, 22500, 40800, 42000, 5200, 7980)}},
      {"removed-while-read.txt",
       {reading(BatteryState::Discharging, 61000, 96500, 99000, 23400, 11980)}},
      {"relative-capacity.txt",
       {relative(reading(BatteryState::Discharging, 64, 100, 100, 25, 7600))}},
      {"ups.txt", {reading(BatteryState::Full, 80600, 80600, 84000, 0, 13650)}},
      {"two-packs-idle-last.txt",
       {reading(BatteryState::Discharging, 27300, 41800, 44460, 7900, 11850),
        reading(BatteryState::Undefined, 19800, 21900, 23480, 0, 12350)}},
      {"empty-port-433.txt", {}},
      {"no-battery-port.txt", {}},
      // An unknown rate is 0.
      {"unknown-rate-discharging.txt",
       {reading(BatteryState::Discharging, 36269, 40960, 41022, 0, 8862)}},
      {"unknown-rate.txt", {reading(BatteryState::Discharging, 39000, 41000, 48800, 0, 12100)}},
      // An unknown capacity or voltage is not a number.
      {"unknown-capacity.txt",
       {reading(BatteryState::Charging, kUnknown, 56000, 56000, 18000, 12400)}},
      {"unknown-voltage.txt",
       {reading(BatteryState::Discharging, 20500, 38200, 40000, 4800, kUnknown)}},
      // A renewed tag is asked for again.
      {"renewed-tag.txt", {reading(BatteryState::Full, 40200, 40200, 42772, 0, 13050)}},
      // Critical wins the state, but the battery is discharging.
      {"critical-discharging.txt",
       {discharging(reading(BatteryState::Empty, 1500, 48000, 48000, 9000, 11100))}},
      // Percent units.
      {"ups-hid.txt", {relative(reading(BatteryState::Charging, 84, 100, 100, 0, 13650))}},
      // Only the machine's batteries: a peripheral's is no battery, a UPS beside the pack is not
      // read.
      {"peripheral-after-pack.txt",
       {reading(BatteryState::Discharging, 27300, 41800, 44460, 7900, 11850)}},
      {"ups-beside-pack.txt",
       {reading(BatteryState::Discharging, 27300, 41800, 44460, 7900, 11850)}},
      // A slow answer within the bound reads as any other.
      {"status-slow.txt", {reading(BatteryState::Discharging, 38441, 40371, 58003, 32391, 15329)}},
  };
  for (const auto& c : cases) {
    const Replay r = replay(c.fixture);
    ASSERT_TRUE(r.listing.ok()) << c.fixture << ": " << r.listing.error;
    expectReadings(c.fixture, r.listing.value, c.readings);
  }
}

// Every other failure fails the whole listing, with the failing call and the system's words.
TEST(WindowsBatteryReplay, MachinesThatFail) {
  const struct {
    const char* fixture;
    const char* error;
  } cases[] = {
      {"short-reply.txt",
       "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): a reply of 12 bytes, shorter than "
       "BATTERY_STATUS (16)"},
      {"access-denied.txt", "CreateFile: Access is denied. (5)"},
      {"device-not-ready.txt",
       "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): The device is not ready. (21)"},
      {"enumeration-fails.txt",
       "SetupDiGetClassDevs: Not enough memory resources are available to process this command. "
       "(8)"},
      // A request the port layer gave up on.
      {"status-held.txt",
       "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): no answer within 3 seconds"},
  };
  for (const auto& c : cases) {
    const Replay r = replay(c.fixture);
    EXPECT_FALSE(r.listing.ok()) << c.fixture;
    EXPECT_EQ(r.listing.error, c.error) << c.fixture;
  }
}

// An empty port gets no further query, and the walk goes on past a battery that went. A stale tag
// is asked for again once: a new tag reads, no battery or a second stale tag is a battery that
// went.
TEST(WindowsBatteryReplay, NoQueryPastAnEmptyPort) {
  const struct {
    const char* fixture;
    std::vector<std::string> calls;
  } cases[] = {
      {"empty-second-bay.txt",
       {"list", "open 1", "tag 1", "information 1", "status 1", "open 2", "tag 2"}},
      {"desktop-empty-port.txt", {"list", "open 1", "tag 1"}},
      {"interface-gone.txt", {"list", "open 1", "open 2", "tag 2", "information 2", "status 2"}},
      {"removed-while-read.txt",
       {"list", "open 1", "tag 1", "information 1", "tag 1", "open 2", "tag 2", "information 2",
        "status 2", "tag 2", "information 2", "status 2", "open 3", "tag 3", "information 3",
        "status 3"}},
      {"empty-port-433.txt", {"list", "open 1", "tag 1"}},
      {"no-battery-port.txt", {"list"}},
      {"renewed-tag.txt",
       {"list", "open 1", "tag 1", "information 1", "tag 1", "information 1", "status 1"}},
      // The status of a battery that is not the machine's is not asked; a UPS is read only when
      // no other battery was, after every port.
      {"peripheral-after-pack.txt",
       {"list", "open 1", "tag 1", "information 1", "status 1", "open 2", "tag 2",
        "information 2"}},
      {"ups-beside-pack.txt",
       {"list", "open 1", "tag 1", "information 1", "status 1", "open 2", "tag 2",
        "information 2"}},
      {"ups.txt",
       {"list", "open 1", "tag 1", "information 1", "open 1", "tag 1", "information 1",
        "status 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(replay(c.fixture).calls, c.calls) << c.fixture;
}

// A machine whose only port is empty reports no battery and goes on to the other figures.
TEST(WindowsBatteryReplay, AnEmptyPortIsNoBatteryInTheMessage) {
  Mensagem m;
  SystemSource source{
      [] { return replay("desktop-empty-port.txt").listing; },
      [] { return Result(4); },
      [] { return Result(4); },
      [] {
        return Result(std::vector<CPUInfo>{{"CPU", 2400}});
      },
      [] {
        return Result(MemoryStatus{1ull << 33, 1ull << 32, 1ull << 32, 50});
      },
  };
  EXPECT_TRUE(collectSystemData(source, m).ok());
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Flag, 0);
  EXPECT_EQ(m.Estado, "N/A");
}

// The four mAh figures of a battery in percent units are never written: the initial 0 stays.
void expectNoMah(const Mensagem& m) {
  EXPECT_EQ(m.CapacidadeAtual, 0.0f);
  EXPECT_EQ(m.CapacidadeTotal, 0.0f);
  EXPECT_EQ(m.CapacidadeProjeto, 0.0f);
  EXPECT_EQ(m.Carga, 0.0f);
}

// What the message shows for the machines whose batteries the walk reads with care.
TEST(WindowsBatteryReplay, RelativeCapacitiesAndUpsAsTheMessageShowsThem) {
  // Relative units: the percentage, health and time are right (the rate is in units an hour);
  // the capacities and Carga would be no mAh, so they keep their earlier values.
  Mensagem relative;
  applyBatteryReading(replay("relative-capacity.txt").listing.value.at(0), relative);
  EXPECT_EQ(relative.Porcentagem, 64.0f);
  EXPECT_EQ(relative.Tempo, "2 h 33 min");
  EXPECT_EQ(relative.VidaUtil, 100.0f);
  EXPECT_EQ(relative.Voltagem, 7.6f);
  expectNoMah(relative);
  // A UPS shows as the machine's battery: its charge, and on mains no time.
  Mensagem ups;
  applyBatteryReading(replay("ups.txt").listing.value.at(0), ups);
  EXPECT_EQ(ups.Estado, "Full");
  EXPECT_EQ(ups.Porcentagem, 100.0f);
  EXPECT_EQ(ups.Tempo, "N/A");
  // The HID battery driver's UPS: percent units and no rate.
  Mensagem hid;
  applyBatteryReading(replay("ups-hid.txt").listing.value.at(0), hid);
  EXPECT_EQ(hid.Estado, "Charging");
  EXPECT_EQ(hid.Porcentagem, 84.0f);
  EXPECT_EQ(hid.VidaUtil, 100.0f);
  EXPECT_EQ(hid.Voltagem, 13.65f);
  EXPECT_EQ(hid.Tempo, "N/A");
  expectNoMah(hid);
  // A battery about to die shows the time it has left, about 10 minutes, not the 5 h to full.
  Mensagem critical;
  applyBatteryReading(replay("critical-discharging.txt").listing.value.at(0), critical);
  EXPECT_EQ(critical.Estado, "Empty");
  EXPECT_EQ(critical.Tempo, "0 h 10 min");
  // Unplugged with no rate: no time, Carga 0, every other figure.
  Mensagem unplugged;
  applyBatteryReading(replay("unknown-rate-discharging.txt").listing.value.at(0), unplugged);
  EXPECT_EQ(unplugged.Tempo, "N/A");
  EXPECT_EQ(unplugged.Carga, 0.0f);
  EXPECT_EQ(unplugged.Porcentagem, static_cast<float>(36269.0 / 40960.0 * 100));
  EXPECT_TRUE(encodeMensagem(unplugged).ok());
}

// A port answers each kind of query from its lines in order, the last one for every later query.
TEST(WindowsBatteryReplay, APortAnswersInOrder) {
  auto machine = loadReplay("renewed-tag.txt");
  ASSERT_TRUE(machine.ok()) << machine.error;
  ReplaySystem fake(machine.value);
  const BatteryPortHandle port = fake.open(machine.value.ports.at(0).path).port;
  ASSERT_TRUE(port);
  const auto tag = [&] {
    return readU32(fake.control(port, kIoctlBatteryQueryTag, Bytes(kTagSize, 0), kTagSize).bytes,
                   0);
  };
  const auto information = [&](uint32_t batteryTag) {
    Bytes in(kQueryInformationSize, 0);
    writeU32(in, kQueryInformationTagOffset, batteryTag);
    return fake.control(port, kIoctlBatteryQueryInformation, in, kInformationSize).error;
  };
  EXPECT_EQ(tag(), 5u);
  EXPECT_EQ(information(5), kErrorNoSuchDevice);
  EXPECT_EQ(tag(), 6u);
  EXPECT_EQ(tag(), 6u);
  EXPECT_EQ(information(6), 0u);
  EXPECT_EQ(information(6), 0u);
}

// The fake turns down every request the interface does not document, so a walk that sends one
// fails the replay tests.
TEST(WindowsBatteryReplay, TheFakeRefusesWrongRequests) {
  auto machine = loadReplay("laptop-discharging.txt");
  ASSERT_TRUE(machine.ok()) << machine.error;
  ReplaySystem fake(machine.value);
  const BatteryPortHandle port = fake.open(machine.value.ports.at(0).path).port;
  ASSERT_TRUE(port);

  const auto information = [](uint32_t tag, uint32_t level) {
    Bytes in(kQueryInformationSize, 0);
    writeU32(in, kQueryInformationTagOffset, tag);
    writeU32(in, kQueryInformationLevelOffset, level);
    return in;
  };
  const auto status = [](uint32_t tag, size_t offset, uint32_t value) {
    Bytes in(kWaitStatusSize, 0);
    writeU32(in, kWaitStatusTagOffset, tag);
    if (offset != kWaitStatusTagOffset) writeU32(in, offset, value);
    return in;
  };
  Bytes waitASecond(kTagSize, 0);
  writeU32(waitASecond, 0, 1000);

  // Before any tag query, no tag is right.
  EXPECT_NONFATAL_FAILURE(
      fake.control(port, kIoctlBatteryQueryInformation, information(1, 0), kInformationSize),
      "does not carry the port's tag");
  EXPECT_NONFATAL_FAILURE(fake.control(port, kIoctlBatteryQueryTag, waitASecond, kTagSize),
                          "waits for a battery");
  EXPECT_NONFATAL_FAILURE(fake.control(port, kIoctlBatteryQueryTag, Bytes(8, 0), kTagSize),
                          "not one ULONG");
  ASSERT_EQ(fake.control(port, kIoctlBatteryQueryTag, Bytes(kTagSize, 0), kTagSize).error, 0u);

  EXPECT_NONFATAL_FAILURE(
      fake.control(port, kIoctlBatteryQueryInformation, information(2, 0), kInformationSize),
      "does not carry the port's tag");
  EXPECT_NONFATAL_FAILURE(
      fake.control(port, kIoctlBatteryQueryInformation, information(1, 1), kInformationSize),
      "not BatteryInformation");
  EXPECT_NONFATAL_FAILURE(
      fake.control(port, kIoctlBatteryQueryInformation, information(1, 0), kInformationSize - 4),
      "output size");
  EXPECT_NONFATAL_FAILURE(
      fake.control(port, kIoctlBatteryQueryStatus, status(2, kWaitStatusTagOffset, 0), kStatusSize),
      "does not carry the port's tag");
  for (const size_t offset : {kWaitStatusTimeoutOffset, kWaitStatusPowerStateOffset,
                              kWaitStatusLowCapacityOffset, kWaitStatusHighCapacityOffset}) {
    EXPECT_NONFATAL_FAILURE(
        fake.control(port, kIoctlBatteryQueryStatus, status(1, offset, 5), kStatusSize),
        "waits for a change");
  }
  EXPECT_NONFATAL_FAILURE(fake.control(port, 0x294048, Bytes(4, 0), 4), "unknown control code");
  // The right requests are answered.
  EXPECT_EQ(fake.control(port, kIoctlBatteryQueryInformation, information(1, 0), kInformationSize)
                .bytes.size(),
            kInformationSize);
  EXPECT_EQ(
      fake.control(port, kIoctlBatteryQueryStatus, status(1, kWaitStatusTagOffset, 0), kStatusSize)
          .bytes.size(),
      kStatusSize);
}

TEST(WindowsBatteryConversion, StateFromPowerStateFlags) {
  const struct {
    uint32_t powerState;
    BatteryState state;
  } cases[] = {
      {kBatteryCharging | kBatteryCritical | kBatteryPowerOnLine, BatteryState::Charging},
      {kBatteryCritical | kBatteryDischarging, BatteryState::Empty},
      {kBatteryDischarging | kBatteryPowerOnLine, BatteryState::Discharging},
      {kBatteryPowerOnLine, BatteryState::Full},
      {0, BatteryState::Undefined},
      {0x10, BatteryState::Undefined},
  };
  for (const auto& c : cases) {
    BatteryInterfaceFigures figures{.PowerState = c.powerState,
                                    .Capacity = 1000,
                                    .Voltage = 12000,
                                    .Rate = 0,
                                    .FullChargedCapacity = 50000,
                                    .DesignedCapacity = 50000};
    const BatteryReading bat = batteryReadingFromInterface(figures);
    EXPECT_EQ(bat.State, c.state) << c.powerState;
    EXPECT_EQ(bat.Discharging, (c.powerState & kBatteryDischarging) != 0) << c.powerState;
  }
}

TEST(WindowsBatteryConversion, FiguresBecomeAReading) {
  const BatteryReading bat =
      batteryReadingFromInterface(BatteryInterfaceFigures{.PowerState = kBatteryDischarging,
                                                          .Capacity = 1000,
                                                          .Voltage = 11100,
                                                          .Rate = -5000,
                                                          .FullChargedCapacity = 50000,
                                                          .DesignedCapacity = 57000});
  EXPECT_EQ(bat.RemainingCapacity, 1000.0);
  EXPECT_EQ(bat.Rate, 5000.0);
  EXPECT_EQ(bat.Voltage, 11100 / 1000.0);
  EXPECT_EQ(bat.DesignVoltage, bat.Voltage);
  EXPECT_EQ(bat.FullChargedCapacity, 50000.0);
  EXPECT_EQ(bat.DesignedCapacity, 57000.0);
  EXPECT_FALSE(bat.RelativeCapacity);
  Mensagem m;
  applyBatteryReading(bat, m);
  EXPECT_EQ(m.Tempo, "0 h 11 min");

  const BatteryReading maxima =
      batteryReadingFromInterface(BatteryInterfaceFigures{.PowerState = 0,
                                                          .Capacity = 0xFFFFFFFEu,
                                                          .Voltage = 0xFFFFFFFEu,
                                                          .Rate = INT32_MIN + 1,
                                                          .FullChargedCapacity = 0xFFFFFFFEu,
                                                          .DesignedCapacity = 0});
  EXPECT_EQ(maxima.RemainingCapacity, 4294967294.0);
  EXPECT_EQ(maxima.FullChargedCapacity, 4294967294.0);
  EXPECT_EQ(maxima.Rate, 2147483647.0);

  EXPECT_TRUE(
      batteryReadingFromInterface(
          BatteryInterfaceFigures{.PowerState = 0,
                                  .Capacity = 64,
                                  .Voltage = 7600,
                                  .Rate = -25,
                                  .FullChargedCapacity = 100,
                                  .DesignedCapacity = 100,
                                  .Capabilities = kBatterySystemBattery | kBatteryCapacityRelative})
          .RelativeCapacity);
}

// The reserved "not available" values: a capacity or voltage is not a number, a rate is 0.
TEST(WindowsBatteryConversion, ReservedValuesAreUnknownFigures) {
  const BatteryInterfaceFigures good{.PowerState = kBatteryDischarging,
                                     .Capacity = 1000,
                                     .Voltage = 12000,
                                     .Rate = -500,
                                     .FullChargedCapacity = 50000,
                                     .DesignedCapacity = 55000};
  auto noCapacity = good;
  noCapacity.Capacity = kBatteryUnknownCapacity;
  auto noVoltage = good;
  noVoltage.Voltage = kBatteryUnknownVoltage;
  auto noRate = good;
  noRate.Rate = kBatteryUnknownRate;
  auto noFull = good;
  noFull.FullChargedCapacity = kBatteryUnknownCapacity;
  auto noDesign = good;
  noDesign.DesignedCapacity = kBatteryUnknownCapacity;
  const std::pair<BatteryInterfaceFigures, BatteryReading> cases[] = {
      {good, reading(BatteryState::Discharging, 1000, 50000, 55000, 500, 12000)},
      {noCapacity, reading(BatteryState::Discharging, kUnknown, 50000, 55000, 500, 12000)},
      {noVoltage, reading(BatteryState::Discharging, 1000, 50000, 55000, 500, kUnknown)},
      {noRate, reading(BatteryState::Discharging, 1000, 50000, 55000, 0, 12000)},
      {noFull, reading(BatteryState::Discharging, 1000, kUnknown, 55000, 500, 12000)},
      {noDesign, reading(BatteryState::Discharging, 1000, 50000, kUnknown, 500, 12000)},
  };
  for (const auto& [figures, want] : cases) {
    expectReadings("conversion", {batteryReadingFromInterface(figures)}, {want});
  }
}

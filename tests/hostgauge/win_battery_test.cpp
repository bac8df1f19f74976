#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "battery.hpp"
#include "battery_replay.hpp"
#include "collection.hpp"
#include "win_battery.hpp"

namespace {

BatteryReading reading(int8_t state, double remaining, double full, double design, double rate,
                       uint32_t millivolts) {
  const double volts = millivolts / 1000.0;
  return BatteryReading{state, remaining, full, design, rate, volts, volts};
}

struct Replay {
  Result<std::vector<BatteryReading>> listing;
  std::vector<std::string> calls;
};

// Walks the machine of one fixture; every port it opened must be closed again.
Replay replay(const std::string& fixture) {
  auto machine = loadReplay(fixture);
  if (machine.failed) {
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
    EXPECT_EQ(got[i].RemainingCapacity, want[i].RemainingCapacity);
    EXPECT_EQ(got[i].FullChargedCapacity, want[i].FullChargedCapacity);
    EXPECT_EQ(got[i].DesignedCapacity, want[i].DesignedCapacity);
    EXPECT_EQ(got[i].Rate, want[i].Rate);
    EXPECT_EQ(got[i].Voltage, want[i].Voltage);
    EXPECT_EQ(got[i].DesignVoltage, want[i].DesignVoltage);
  }
}

}  // namespace

// Machines whose batteries read: one reading per battery present, in port order.
TEST(WindowsBatteryReplay, MachinesThatRead) {
  const struct {
    const char* fixture;
    std::vector<BatteryReading> readings;
  } cases[] = {
      {"laptop-discharging.txt", {reading(4, 38270, 53900, 57000, 8300, 11720)}},
      {"laptop-charging.txt", {reading(3, 32830, 86400, 90000, 61500, 15910)}},
      {"laptop-full-on-mains.txt", {reading(2, 47100, 47100, 49900, 0, 8690)}},
      {"two-batteries.txt",
       {reading(4, 21900, 22500, 23200, 0, 12480), reading(4, 40100, 68000, 71280, 9600, 11240)}},
      // Empty ports and batteries that went are no battery; the others read on.
      {"empty-second-bay.txt", {reading(4, 30200, 45600, 48000, 6400, 11610)}},
      {"desktop-empty-port.txt", {}},
      {"interface-gone.txt", {reading(4, 22500, 40800, 42000, 5200, 7980)}},
      {"removed-while-read.txt", {reading(4, 61000, 96500, 99000, 23400, 11980)}},
      {"relative-capacity.txt", {reading(4, 64, 100, 100, 25, 7600)}},
      {"ups.txt", {reading(2, 80600, 80600, 84000, 0, 13650)}},
  };
  for (const auto& c : cases) {
    const Replay r = replay(c.fixture);
    ASSERT_FALSE(r.listing.failed) << c.fixture << ": " << r.listing.error;
    expectReadings(c.fixture, r.listing.value, c.readings);
  }
}

// Every other failure fails the whole listing, with the failing call and the system's words.
TEST(WindowsBatteryReplay, MachinesThatFail) {
  const struct {
    const char* fixture;
    const char* error;
  } cases[] = {
      {"unknown-rate.txt", "the battery reports no rate"},
      {"unknown-capacity.txt", "the battery reports no capacity"},
      {"unknown-voltage.txt", "the battery reports no voltage"},
      {"short-reply.txt",
       "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): a reply of 12 bytes, shorter than "
       "BATTERY_STATUS (16)"},
      {"access-denied.txt", "CreateFile: Access is denied. (5)"},
      {"device-not-ready.txt",
       "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): The device is not ready. (21)"},
      {"enumeration-fails.txt",
       "SetupDiGetClassDevs: Not enough memory resources are available to process this command. "
       "(8)"},
  };
  for (const auto& c : cases) {
    const Replay r = replay(c.fixture);
    EXPECT_TRUE(r.listing.failed) << c.fixture;
    EXPECT_EQ(r.listing.error, c.error) << c.fixture;
  }
}

// An empty port gets no further query, and the walk goes on past a battery that went.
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
       {"list", "open 1", "tag 1", "information 1", "open 2", "tag 2", "information 2", "status 2",
        "open 3", "tag 3", "information 3", "status 3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(replay(c.fixture).calls, c.calls) << c.fixture;
}

// A machine whose only port is empty reports no battery and goes on to the other figures.
TEST(WindowsBatteryReplay, AnEmptyPortIsNoBatteryInTheMessage) {
  Mensagem m;
  SystemSource source{
      [] { return replay("desktop-empty-port.txt").listing; },
      [](bool) { return Result(4); },
      [] {
        return Result(std::vector<CPUInfo>{{"CPU", 2400}});
      },
      [] {
        return Result(MemoryStatus{1ull << 33, 1ull << 32, 1ull << 32, 50});
      },
  };
  EXPECT_FALSE(collectSystemData(source, m).has_value());
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Flag, 0);
  EXPECT_EQ(m.Estado, "N/A");
}

// Relative capacities and a UPS are read like any battery. What the message then shows:
TEST(WindowsBatteryReplay, RelativeCapacitiesAndUpsAsTheMessageShowsThem) {
  // Relative units: the percentage and the time are right (the rate is in units an hour), but the
  // capacities and Carga are the battery's own units divided by volts, not mAh.
  Mensagem relative;
  applyBatteryReading(replay("relative-capacity.txt").listing.value.at(0), relative);
  EXPECT_EQ(relative.Porcentagem, 64.0f);
  EXPECT_EQ(relative.Tempo, "2 h 33 min");
  EXPECT_EQ(relative.CapacidadeAtual, static_cast<float>(64 / 7.6));
  // A UPS shows as the machine's battery: its charge, and on mains no time.
  Mensagem ups;
  applyBatteryReading(replay("ups.txt").listing.value.at(0), ups);
  EXPECT_EQ(ups.Estado, "Full");
  EXPECT_EQ(ups.Porcentagem, 100.0f);
  EXPECT_EQ(ups.Tempo, "N/A");
}

// The fake turns down every request the interface does not document, so a walk that sends one
// fails the replay tests.
TEST(WindowsBatteryReplay, TheFakeRefusesWrongRequests) {
  auto machine = loadReplay("laptop-discharging.txt");
  ASSERT_FALSE(machine.failed) << machine.error;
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
    int8_t state;
  } cases[] = {
      {kBatteryCharging | kBatteryCritical | kBatteryPowerOnLine, 3},
      {kBatteryCritical | kBatteryDischarging, 1},
      {kBatteryDischarging | kBatteryPowerOnLine, 4},
      {kBatteryPowerOnLine, 2},
      {0, -1},
      {0x10, -1},
  };
  for (const auto& c : cases) {
    BatteryInterfaceFigures figures{c.powerState, 1000, 12000, 0, 50000, 50000};
    const auto bat = batteryReadingFromInterface(figures);
    ASSERT_FALSE(bat.failed);
    EXPECT_EQ(bat.value.State, c.state) << c.powerState;
  }
}

TEST(WindowsBatteryConversion, FiguresBecomeAReading) {
  const auto bat = batteryReadingFromInterface(
      BatteryInterfaceFigures{kBatteryDischarging, 1000, 11100, -5000, 50000, 57000});
  ASSERT_FALSE(bat.failed);
  EXPECT_EQ(bat.value.RemainingCapacity, 1000.0);
  EXPECT_EQ(bat.value.Rate, 5000.0);
  EXPECT_EQ(bat.value.Voltage, 11100 / 1000.0);
  EXPECT_EQ(bat.value.DesignVoltage, bat.value.Voltage);
  EXPECT_EQ(bat.value.FullChargedCapacity, 50000.0);
  EXPECT_EQ(bat.value.DesignedCapacity, 57000.0);
  Mensagem m;
  applyBatteryReading(bat.value, m);
  EXPECT_EQ(m.Tempo, "0 h 11 min");

  const auto maxima = batteryReadingFromInterface(
      BatteryInterfaceFigures{0, 0xFFFFFFFEu, 0xFFFFFFFEu, INT32_MIN + 1, 0xFFFFFFFFu, 0});
  ASSERT_FALSE(maxima.failed);
  EXPECT_EQ(maxima.value.RemainingCapacity, 4294967294.0);
  EXPECT_EQ(maxima.value.Rate, 2147483647.0);
}

TEST(WindowsBatteryConversion, ReservedUnknownValuesFail) {
  const BatteryInterfaceFigures good{kBatteryDischarging, 1000, 12000, -500, 50000, 50000};
  auto noCapacity = good;
  noCapacity.Capacity = kBatteryUnknownCapacity;
  auto noVoltage = good;
  noVoltage.Voltage = kBatteryUnknownVoltage;
  auto noRate = good;
  noRate.Rate = kBatteryUnknownRate;
  const std::pair<BatteryInterfaceFigures, const char*> cases[] = {
      {noCapacity, "the battery reports no capacity"},
      {noVoltage, "the battery reports no voltage"},
      {noRate, "the battery reports no rate"},
  };
  for (const auto& [figures, error] : cases) {
    const auto bat = batteryReadingFromInterface(figures);
    EXPECT_TRUE(bat.failed);
    EXPECT_EQ(bat.error, error);
  }
}

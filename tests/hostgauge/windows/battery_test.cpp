#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "battery.hpp"
#include "battery_expect.hpp"
#include "collection.hpp"
#include "fake_system_source.hpp"
#include "windows/battery.hpp"
#include "windows/battery_replay.hpp"

namespace {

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
    expectReading(got[i], want[i]);
  }
}

}  // namespace

// Machines whose batteries read: one reading per battery present, in port order.
TEST(WindowsBatteryReplay, MachinesThatRead) {
  // Readings more than one fixture gives: the laptop (slow in one), and the pack beside an idle
  // one, a peripheral's battery or a UPS.
  const BatteryReading laptop = reading({.state = BatteryState::Discharging,
                                         .remaining = 38441,
                                         .full = 40371,
                                         .design = 58003,
                                         .rate = 32391,
                                         .volts = 15.329,
                                         .discharging = true});
  const BatteryReading pack = reading({.state = BatteryState::Discharging,
                                       .remaining = 27300,
                                       .full = 41800,
                                       .design = 44460,
                                       .rate = 7900,
                                       .volts = 11.85,
                                       .discharging = true});
  const struct {
    const char* fixture;
    std::vector<BatteryReading> readings;
  } cases[] = {
      {"laptop-discharging.txt", {laptop}},
      {"laptop-charging.txt",
       {reading({.state = BatteryState::Charging,
                 .remaining = 32830,
                 .full = 86400,
                 .design = 90000,
                 .rate = 61500,
                 .volts = 15.91})}},
      {"laptop-full-on-mains.txt",
       {reading({.state = BatteryState::Full,
                 .remaining = 47100,
                 .full = 47100,
                 .design = 49900,
                 .rate = 0,
                 .volts = 8.69})}},
      {"two-batteries.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 21900,
                 .full = 22500,
                 .design = 23200,
                 .rate = 0,
                 .volts = 12.48,
                 .discharging = true}),
        reading({.state = BatteryState::Discharging,
                 .remaining = 40100,
                 .full = 68000,
                 .design = 71280,
                 .rate = 9600,
                 .volts = 11.24,
                 .discharging = true})}},
      // Empty ports and batteries that went are no battery; the others read on.
      {"empty-second-bay.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 30200,
                 .full = 45600,
                 .design = 48000,
                 .rate = 6400,
                 .volts = 11.61,
                 .discharging = true})}},
      {"desktop-empty-port.txt", {}},
      {"interface-gone.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 22500,
                 .full = 40800,
                 .design = 42000,
                 .rate = 5200,
                 .volts = 7.98,
                 .discharging = true})}},
      {"removed-while-read.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 61000,
                 .full = 96500,
                 .design = 99000,
                 .rate = 23400,
                 .volts = 11.98,
                 .discharging = true})}},
      {"relative-capacity.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 64,
                 .full = 100,
                 .design = 100,
                 .rate = 25,
                 .volts = 7.6,
                 .discharging = true,
                 .relative = true})}},
      {"ups.txt",
       {reading({.state = BatteryState::Full,
                 .remaining = 80600,
                 .full = 80600,
                 .design = 84000,
                 .rate = 0,
                 .volts = 13.65})}},
      {"two-packs-idle-last.txt",
       {pack, reading({.state = BatteryState::Undefined,
                       .remaining = 19800,
                       .full = 21900,
                       .design = 23480,
                       .rate = 0,
                       .volts = 12.35})}},
      {"empty-port-433.txt", {}},
      {"no-battery-port.txt", {}},
      // An unknown rate is 0.
      {"unknown-rate-discharging.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 36269,
                 .full = 40960,
                 .design = 41022,
                 .rate = 0,
                 .volts = 8.862,
                 .discharging = true})}},
      {"unknown-rate.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 39000,
                 .full = 41000,
                 .design = 48800,
                 .rate = 0,
                 .volts = 12.1,
                 .discharging = true})}},
      // An unknown capacity or voltage is not a number.
      {"unknown-capacity.txt",
       {reading({.state = BatteryState::Charging,
                 .remaining = kUnknown,
                 .full = 56000,
                 .design = 56000,
                 .rate = 18000,
                 .volts = 12.4})}},
      {"unknown-voltage.txt",
       {reading({.state = BatteryState::Discharging,
                 .remaining = 20500,
                 .full = 38200,
                 .design = 40000,
                 .rate = 4800,
                 .volts = kUnknown,
                 .discharging = true})}},
      // A renewed tag is asked for again.
      {"renewed-tag.txt",
       {reading({.state = BatteryState::Full,
                 .remaining = 40200,
                 .full = 40200,
                 .design = 42772,
                 .rate = 0,
                 .volts = 13.05})}},
      // Critical wins the state, but the battery is discharging.
      {"critical-discharging.txt",
       {reading({.state = BatteryState::Empty,
                 .remaining = 1500,
                 .full = 48000,
                 .design = 48000,
                 .rate = 9000,
                 .volts = 11.1,
                 .discharging = true})}},
      // Percent units.
      {"ups-hid.txt",
       {reading({.state = BatteryState::Charging,
                 .remaining = 84,
                 .full = 100,
                 .design = 100,
                 .rate = 0,
                 .volts = 13.65,
                 .relative = true})}},
      // Only the machine's batteries: a peripheral's is no battery, a UPS beside the pack is not
      // read.
      {"peripheral-after-pack.txt", {pack}},
      {"ups-beside-pack.txt", {pack}},
      // A slow answer within the bound reads as any other.
      {"status-slow.txt", {laptop}},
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
      // A request the port layer gave up on, whether its cancel took or was ignored.
      {"status-held.txt",
       "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): no answer within 3 seconds"},
      {"status-stuck.txt",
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
  FakeSystemSource machine;
  machine.batteries = [] { return replay("desktop-empty-port.txt").listing; };
  EXPECT_TRUE(collectSystemData(machine.source(), m).ok());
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

// A port answers each request (control code, level, tag) from its lines in order, the last one for
// every later request.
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

// The driver's script holds a port's answers under the request they answer, as the fake serves
// them: a renewed tag's queries under each tag, in order.
TEST(WindowsBatteryReplay, TheDriverScriptKeysAnswersByRequest) {
  auto machine = loadReplay("renewed-tag.txt");
  ASSERT_TRUE(machine.ok()) << machine.error;
  auto script = std::make_unique<KF_BATTERY_SCRIPT>();
  ASSERT_EQ(driverScript(machine.value, *script), "");
  ASSERT_EQ(script->PortCount, 1u);
  const KF_BATTERY_PORT& port = script->Ports[0];
  EXPECT_EQ(port.Unlinked, 0u);
  const struct {
    ReplayRequest request;
    uint32_t replySize;
    std::vector<uint32_t> errors;  // of each answer in order
  } want[] = {
      {{kIoctlBatteryQueryTag, 0, 0}, kTagSize, {0, 0}},
      {{kIoctlBatteryQueryInformation, kBatteryInformationLevel, 5}, kInformationSize, {433}},
      {{kIoctlBatteryQueryInformation, kBatteryInformationLevel, 6}, kInformationSize, {0}},
      {{kIoctlBatteryQueryStatus, 0, 6}, kStatusSize, {0}},
  };
  ASSERT_EQ(port.RequestCount, std::size(want));
  for (size_t r = 0; r < std::size(want); ++r) {
    const KF_BATTERY_REQUEST& got = port.Requests[r];
    SCOPED_TRACE("request " + std::to_string(r + 1));
    EXPECT_EQ((ReplayRequest{got.Code, got.Level, got.Tag}), want[r].request);
    EXPECT_EQ(got.ReplySize, want[r].replySize);
    ASSERT_EQ(got.AnswerCount, want[r].errors.size());
    for (size_t a = 0; a < got.AnswerCount; ++a) {
      EXPECT_EQ(got.Answers[a].Error, want[r].errors[a]);
      EXPECT_EQ(got.Answers[a].Length, want[r].errors[a] ? 0u : want[r].replySize);
    }
  }
  EXPECT_EQ(port.Requests[0].Answers[1].Bytes[0], 6);  // the renewed tag, little-endian
}

// What a driver cannot serve is said; a port whose open fails for want of a battery has no name.
TEST(WindowsBatteryReplay, TheDriverScriptOfFailingOpensAndListings) {
  const struct {
    const char* fixture;
    const char* problem;
  } cases[] = {
      {"enumeration-fails.txt", "a failing enumeration cannot be served by a driver"},
      {"access-denied.txt", "port 1: an open failing with that error cannot be served by a driver"},
  };
  for (const auto& c : cases) {
    auto machine = loadReplay(c.fixture);
    ASSERT_TRUE(machine.ok()) << machine.error;
    auto script = std::make_unique<KF_BATTERY_SCRIPT>();
    EXPECT_EQ(driverScript(machine.value, *script), c.problem) << c.fixture;
  }
  auto gone = loadReplay("interface-gone.txt");
  ASSERT_TRUE(gone.ok()) << gone.error;
  auto script = std::make_unique<KF_BATTERY_SCRIPT>();
  ASSERT_EQ(driverScript(gone.value, *script), "");
  EXPECT_EQ(script->Ports[0].Unlinked, 1u);
  EXPECT_EQ(script->Ports[0].RequestCount, 0u);
  EXPECT_EQ(script->Ports[1].Unlinked, 0u);
}

// The driver holds a request until its cancel, or past it: the script says which.
TEST(WindowsBatteryReplay, TheDriverScriptTellsAHeldRequestFromAStuckOne) {
  for (const auto& [fixture, hold] : {std::pair{"status-held.txt", KF_BATTERY_HOLD},
                                      std::pair{"status-stuck.txt", KF_BATTERY_HOLD_PAST_CANCEL}}) {
    auto machine = loadReplay(fixture);
    ASSERT_TRUE(machine.ok()) << machine.error;
    auto script = std::make_unique<KF_BATTERY_SCRIPT>();
    ASSERT_EQ(driverScript(machine.value, *script), "") << fixture;
    const KF_BATTERY_PORT& port = script->Ports[0];
    ASSERT_EQ(port.RequestCount, 3u) << fixture;
    EXPECT_EQ(port.Requests[0].Answers[0].Hold, 0u) << fixture;  // the tag
    EXPECT_EQ(port.Requests[2].Code, kIoctlBatteryQueryStatus) << fixture;
    EXPECT_EQ(port.Requests[2].Answers[0].Hold, hold) << fixture;
  }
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

  struct Refused {
    const char* what;
    uint32_t code;
    Bytes in;
    size_t outSize;
    const char* refusal;
  };
  const auto expectRefused = [&](const std::vector<Refused>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_NONFATAL_FAILURE(fake.control(port, c.code, c.in, c.outSize), c.refusal);
    }
  };

  // Before any tag query, no tag is right.
  expectRefused({
      {"information before the tag", kIoctlBatteryQueryInformation, information(1, 0),
       kInformationSize, "does not carry the port's tag"},
      {"a tag query that waits", kIoctlBatteryQueryTag, waitASecond, kTagSize,
       "waits for a battery"},
      {"a tag query of 8 bytes", kIoctlBatteryQueryTag, Bytes(8, 0), kTagSize, "not one ULONG"},
  });
  ASSERT_EQ(fake.control(port, kIoctlBatteryQueryTag, Bytes(kTagSize, 0), kTagSize).error, 0u);

  expectRefused({
      {"information with another tag", kIoctlBatteryQueryInformation, information(2, 0),
       kInformationSize, "does not carry the port's tag"},
      {"an information level the machine does not answer", kIoctlBatteryQueryInformation,
       information(1, 1), kInformationSize, "no answer"},
      {"information into a short buffer", kIoctlBatteryQueryInformation, information(1, 0),
       kInformationSize - 4, "output size"},
      {"status with another tag", kIoctlBatteryQueryStatus, status(2, kWaitStatusTagOffset, 0),
       kStatusSize, "does not carry the port's tag"},
      {"status with a timeout", kIoctlBatteryQueryStatus, status(1, kWaitStatusTimeoutOffset, 5),
       kStatusSize, "waits for a change"},
      {"status awaiting a power state", kIoctlBatteryQueryStatus,
       status(1, kWaitStatusPowerStateOffset, 5), kStatusSize, "waits for a change"},
      {"status awaiting a low capacity", kIoctlBatteryQueryStatus,
       status(1, kWaitStatusLowCapacityOffset, 5), kStatusSize, "waits for a change"},
      {"status awaiting a high capacity", kIoctlBatteryQueryStatus,
       status(1, kWaitStatusHighCapacityOffset, 5), kStatusSize, "waits for a change"},
      {"an unknown control code", 0x294048, Bytes(4, 0), 4, "unknown control code"},
  });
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
  expectReading(bat, reading({.state = BatteryState::Discharging,
                              .remaining = 1000,
                              .full = 50000,
                              .design = 57000,
                              .rate = 5000,
                              .volts = 11.1,
                              .discharging = true}));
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
  const Battery read{.state = BatteryState::Discharging,
                     .remaining = 1000,
                     .full = 50000,
                     .design = 55000,
                     .rate = 500,
                     .volts = 12,
                     .discharging = true};
  const std::pair<BatteryInterfaceFigures, BatteryReading> cases[] = {
      {good, reading(read)},
      {noCapacity, varied(read, [](Battery& b) { b.remaining = kUnknown; })},
      {noVoltage, varied(read, [](Battery& b) { b.volts = kUnknown; })},
      {noRate, varied(read, [](Battery& b) { b.rate = 0; })},
      {noFull, varied(read, [](Battery& b) { b.full = kUnknown; })},
      {noDesign, varied(read, [](Battery& b) { b.design = kUnknown; })},
  };

  for (const auto& [figures, want] : cases) {
    expectReadings("conversion", {batteryReadingFromInterface(figures)}, {want});
  }
}

// A request given up at its limit and cancelled: its own completion decides, not the limit.
TEST(WindowsBatteryPorts, ACancelledRequestIsDecidedByItsOwnCompletion) {
  const struct {
    const char* name;
    CancelledRequest end;
    bool noAnswer;
    uint32_t error;
    size_t bytes;
  } cases[] = {
      {"completed just after the limit", {true, true, 0, 16}, false, 0, 16},
      {"completed with a short reply", {true, true, 0, 12}, false, 0, 12},
      {"the cancel took", {true, false, kErrorOperationAborted, 0}, true, 0, 0},
      {"failed with its own error", {true, false, 21, 0}, false, 21, 0},
      {"a driver that ignores the cancel", {false, false, 0, 0}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PortReply reply = cancelledRequestReply(c.end, Bytes(16, 0xAB));
    EXPECT_EQ(reply.noAnswer, c.noAnswer);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(reply.bytes, Bytes(c.bytes, 0xAB));
  }
}

// Through the port layer's seam: a walk whose every request completed just after its limit reads
// as one answered in time; one whose cancels took fails with no answer.
TEST(WindowsBatteryPorts, AWalkUsesWhatArrivedAfterTheCancel) {
  const char* fixture = "laptop-discharging.txt";
  const Replay inTime = replay(fixture);
  ASSERT_TRUE(inTime.listing.ok()) << inTime.listing.error;
  for (const bool cancelTook : {false, true}) {
    SCOPED_TRACE(cancelTook ? "the cancel took" : "completed after the limit");
    auto machine = loadReplay(fixture);
    ASSERT_TRUE(machine.ok()) << machine.error;
    ReplaySystem fake(std::move(machine.value));
    BatteryPortSystem late = fake.system();
    late.control = [&fake, cancelTook](const BatteryPortHandle& port, uint32_t code,
                                       const Bytes& in, size_t outSize) {
      PortReply answered = fake.control(port, code, in, outSize);
      const bool succeeded = answered.error == 0 && !cancelTook;
      const CancelledRequest end{true, succeeded,
                                 cancelTook ? kErrorOperationAborted : answered.error,
                                 static_cast<uint32_t>(answered.bytes.size())};
      return cancelledRequestReply(end, std::move(answered.bytes));
    };
    const auto listing = walkBatteryPorts(late);
    if (cancelTook) {
      ASSERT_FALSE(listing.ok());
      EXPECT_EQ(listing.error,
                "DeviceIoControl(IOCTL_BATTERY_QUERY_TAG): no answer within 3 seconds");
    } else {
      ASSERT_TRUE(listing.ok()) << listing.error;
      expectReadings(fixture, listing.value, inTime.listing.value);
    }
  }
}

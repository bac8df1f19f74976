#include "win_battery.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace {

// The first matching flag wins: a battery can be charging and critical at once.
int8_t stateFromPowerState(uint32_t powerState) {
  if (powerState & kBatteryCharging) return 3;
  if (powerState & kBatteryCritical) return 1;
  if (powerState & kBatteryDischarging) return 4;
  if (powerState & kBatteryPowerOnLine) return 2;
  return -1;
}

bool noBatteryThere(uint32_t error) {
  return error == kErrorFileNotFound || error == kErrorNoSuchDevice;
}

struct Query {
  uint32_t code;
  const char* call;
  const char* reply;  // the reply's structure, for a reply that falls short
  size_t replySize;
};

constexpr Query kTagQuery{kIoctlBatteryQueryTag, "DeviceIoControl(IOCTL_BATTERY_QUERY_TAG)",
                          "ULONG", kTagSize};
constexpr Query kInformationQuery{kIoctlBatteryQueryInformation,
                                  "DeviceIoControl(IOCTL_BATTERY_QUERY_INFORMATION)",
                                  "BATTERY_INFORMATION", kInformationSize};
constexpr Query kStatusQuery{kIoctlBatteryQueryStatus,
                             "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS)", "BATTERY_STATUS",
                             kStatusSize};

// What one query brought back: the reply, or no battery, or an error text.
struct Answer {
  Bytes bytes;
  bool noBattery = false;
  std::string error;
};

Answer ask(const BatteryPortSystem& system, const BatteryPortHandle& port, const Query& query,
           const Bytes& in) {
  PortReply reply = system.control(port, query.code, in, query.replySize);
  if (reply.error != 0) {
    if (noBatteryThere(reply.error)) return {{}, true, {}};
    return {{}, false, system.errorText(query.call, reply.error)};
  }
  if (reply.bytes.size() < query.replySize) {
    return {{},
            false,
            std::string(query.call) + ": a reply of " + std::to_string(reply.bytes.size()) +
                " bytes, shorter than " + query.reply + " (" + std::to_string(query.replySize) +
                ")"};
  }
  return {std::move(reply.bytes), false, {}};
}

// The reading of one port; nothing when the port holds no battery.
using PortReading = std::optional<BatteryReading>;

Result<PortReading> readPort(const BatteryPortSystem& system, const std::wstring& path) {
  const PortOpened opened = system.open(path);
  if (opened.error != 0) {
    if (noBatteryThere(opened.error)) return Result(PortReading{});
    return Failure{system.errorText("CreateFile", opened.error)};
  }
  const BatteryPortHandle& port = opened.port;

  // Zero milliseconds: an empty port answers at once instead of waiting for a battery.
  const Answer tag = ask(system, port, kTagQuery, Bytes(kTagSize, 0));
  if (!tag.error.empty()) return Failure{tag.error};
  if (tag.noBattery) return Result(PortReading{});
  const uint32_t batteryTag = readU32(tag.bytes, 0);
  if (batteryTag == kBatteryTagInvalid) return Result(PortReading{});

  Bytes informationQuery(kQueryInformationSize, 0);
  writeU32(informationQuery, kQueryInformationTagOffset, batteryTag);
  writeU32(informationQuery, kQueryInformationLevelOffset, kBatteryInformationLevel);
  const Answer information = ask(system, port, kInformationQuery, informationQuery);
  if (!information.error.empty()) return Failure{information.error};
  if (information.noBattery) return Result(PortReading{});

  // No timeout and no wake-up conditions: the status as it is now.
  Bytes waitStatus(kWaitStatusSize, 0);
  writeU32(waitStatus, kWaitStatusTagOffset, batteryTag);
  const Answer status = ask(system, port, kStatusQuery, waitStatus);
  if (!status.error.empty()) return Failure{status.error};
  if (status.noBattery) return Result(PortReading{});

  const auto bat = batteryReadingFromInterface(BatteryInterfaceFigures{
      readU32(status.bytes, kStatusPowerStateOffset),
      readU32(status.bytes, kStatusCapacityOffset),
      readU32(status.bytes, kStatusVoltageOffset),
      static_cast<int32_t>(readU32(status.bytes, kStatusRateOffset)),
      readU32(information.bytes, kInformationFullChargedCapacityOffset),
      readU32(information.bytes, kInformationDesignedCapacityOffset),
  });
  if (bat.failed) return Failure{bat.error};
  return Result(PortReading{bat.value});
}

}  // namespace

Result<BatteryReading> batteryReadingFromInterface(const BatteryInterfaceFigures& figures) {
  if (figures.Capacity == kBatteryUnknownCapacity) {
    return Failure{"the battery reports no capacity"};
  }
  if (figures.Voltage == kBatteryUnknownVoltage) {
    return Failure{"the battery reports no voltage"};
  }
  if (figures.Rate == kBatteryUnknownRate) {
    return Failure{"the battery reports no rate"};
  }
  BatteryReading bat;
  bat.State = stateFromPowerState(figures.PowerState);
  bat.RemainingCapacity = static_cast<double>(figures.Capacity);
  bat.Rate = std::fabs(static_cast<double>(figures.Rate));
  bat.Voltage = static_cast<double>(figures.Voltage) / 1000;
  bat.FullChargedCapacity = static_cast<double>(figures.FullChargedCapacity);
  bat.DesignedCapacity = static_cast<double>(figures.DesignedCapacity);
  bat.DesignVoltage = bat.Voltage;
  return Result(bat);
}

uint32_t readU32(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void writeU32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

Result<std::vector<BatteryReading>> walkBatteryPorts(const BatteryPortSystem& system) {
  using Listing = std::vector<BatteryReading>;
  auto ports = system.listPorts();
  if (ports.failed) return Failure{ports.error};
  Listing batteries;
  for (const auto& path : ports.value) {
    auto bat = readPort(system, path);
    if (bat.failed) return Failure{bat.error};
    if (bat.value) batteries.push_back(*bat.value);
  }
  return Result(std::move(batteries));
}

#include "windows/battery.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// The first matching flag wins: a battery can be charging and critical at once.
BatteryState stateFromPowerState(uint32_t powerState) {
  if (powerState & kBatteryCharging) return BatteryState::Charging;
  if (powerState & kBatteryCritical) return BatteryState::Empty;
  if (powerState & kBatteryDischarging) return BatteryState::Discharging;
  if (powerState & kBatteryPowerOnLine) return BatteryState::Full;
  return BatteryState::Undefined;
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

// The limit as the failure text gives it, in whole seconds.
constexpr auto kLimitSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(kBatteryRequestLimit);
static_assert(kLimitSeconds == kBatteryRequestLimit);

Answer ask(const BatteryPortSystem& system, const BatteryPortHandle& port, const Query& query,
           const Bytes& in) {
  PortReply reply = system.control(port, query.code, in, query.replySize);
  if (reply.noAnswer) {
    return {{},
            false,
            std::string(query.call) + ": no answer within " +
                std::to_string(kLimitSeconds.count()) + " seconds"};
  }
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

// What one port gave: a reading, or nothing when the port holds no battery of the machine; a UPS
// whose reading was put off.
struct PortReading {
  std::optional<BatteryReading> reading;
  bool upsPutOff = false;
};

// The port's battery tag; 0 when the port says it holds no battery.
Result<uint32_t> queryTag(const BatteryPortSystem& system, const BatteryPortHandle& port) {
  // Zero milliseconds: an empty port answers at once instead of waiting for a battery.
  const Answer tag = ask(system, port, kTagQuery, Bytes(kTagSize, 0));
  if (!tag.error.empty()) return Failure{tag.error};
  if (tag.noBattery) return Result(kBatteryTagInvalid);
  return Result(readU32(tag.bytes, 0));
}

// The information and status replies for one tag; the status is not asked after an information
// query that failed, nor for a battery that is not read.
struct TagReplies {
  Answer information;
  Answer status;
  bool notSystem = false;  // a peripheral's battery
  bool upsPutOff = false;

  // The tag is no longer the battery's: it was renewed, or the battery went.
  bool staleTag() const { return information.noBattery || status.noBattery; }
  const std::string& error() const {
    return information.error.empty() ? status.error : information.error;
  }
};

TagReplies queryBattery(const BatteryPortSystem& system, const BatteryPortHandle& port,
                        uint32_t batteryTag, bool readUps) {
  TagReplies replies;
  Bytes informationQuery(kQueryInformationSize, 0);
  writeU32(informationQuery, kQueryInformationTagOffset, batteryTag);
  writeU32(informationQuery, kQueryInformationLevelOffset, kBatteryInformationLevel);
  replies.information = ask(system, port, kInformationQuery, informationQuery);
  if (!replies.information.error.empty() || replies.information.noBattery) return replies;
  const uint32_t capabilities = readU32(replies.information.bytes, kInformationCapabilitiesOffset);
  replies.notSystem = (capabilities & kBatterySystemBattery) == 0;
  replies.upsPutOff = !readUps && (capabilities & kBatteryIsShortTerm) != 0;
  if (replies.notSystem || replies.upsPutOff) return replies;

  // No timeout and no wake-up conditions: the status as it is now.
  Bytes waitStatus(kWaitStatusSize, 0);
  writeU32(waitStatus, kWaitStatusTagOffset, batteryTag);
  replies.status = ask(system, port, kStatusQuery, waitStatus);
  return replies;
}

// `readUps`: read a UPS now rather than put it off.
Result<PortReading> readPort(const BatteryPortSystem& system, const std::wstring& path,
                             bool readUps) {
  const PortOpened opened = system.open(path);
  if (opened.error != 0) {
    if (noBatteryThere(opened.error)) return Result(PortReading{});
    return Failure{system.errorText("CreateFile", opened.error)};
  }
  const BatteryPortHandle& port = opened.port;

  auto tag = queryTag(system, port);
  if (!tag.ok()) return Failure{tag.error};
  if (tag.value == kBatteryTagInvalid) return Result(PortReading{});
  TagReplies replies = queryBattery(system, port, tag.value, readUps);
  if (replies.error().empty() && replies.staleTag()) {
    // Windows renews a battery's tag when charging ends, when it loses touch with the battery for
    // a moment, and on some machines when the power source changes: only the tag query tells a
    // renewed tag from a battery that went. A second stale tag is a battery that went.
    tag = queryTag(system, port);
    if (!tag.ok()) return Failure{tag.error};
    if (tag.value == kBatteryTagInvalid) return Result(PortReading{});
    replies = queryBattery(system, port, tag.value, readUps);
    if (replies.error().empty() && replies.staleTag()) return Result(PortReading{});
  }
  if (!replies.error().empty()) return Failure{replies.error()};
  if (replies.notSystem) return Result(PortReading{});
  if (replies.upsPutOff) return Result(PortReading{std::nullopt, true});

  const Bytes& information = replies.information.bytes;
  const Bytes& status = replies.status.bytes;
  return Result(PortReading{batteryReadingFromInterface(BatteryInterfaceFigures{
      .PowerState = readU32(status, kStatusPowerStateOffset),
      .Capacity = readU32(status, kStatusCapacityOffset),
      .Voltage = readU32(status, kStatusVoltageOffset),
      .Rate = static_cast<int32_t>(readU32(status, kStatusRateOffset)),
      .FullChargedCapacity = readU32(information, kInformationFullChargedCapacityOffset),
      .DesignedCapacity = readU32(information, kInformationDesignedCapacityOffset),
      .Capabilities = readU32(information, kInformationCapabilitiesOffset),
  })});
}

}  // namespace

BatteryReading batteryReadingFromInterface(const BatteryInterfaceFigures& figures) {
  const auto capacity = [](uint32_t mwh) {
    return mwh == kBatteryUnknownCapacity ? kUnknownFigure : static_cast<double>(mwh);
  };
  const double volts = figures.Voltage == kBatteryUnknownVoltage
                           ? kUnknownFigure
                           : static_cast<double>(figures.Voltage) / 1000;
  return BatteryReading{.State = stateFromPowerState(figures.PowerState),
                        .RemainingCapacity = capacity(figures.Capacity),
                        .FullChargedCapacity = capacity(figures.FullChargedCapacity),
                        .DesignedCapacity = capacity(figures.DesignedCapacity),
                        .Rate = figures.Rate == kBatteryUnknownRate
                                    ? 0
                                    : std::fabs(static_cast<double>(figures.Rate)),
                        .Voltage = volts,
                        .DesignVoltage = volts,
                        .Discharging = (figures.PowerState & kBatteryDischarging) != 0,
                        .RelativeCapacity = (figures.Capabilities & kBatteryCapacityRelative) != 0};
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
  if (!ports.ok()) return Failure{ports.error};
  Listing batteries;
  std::vector<const std::wstring*> upsPorts;
  for (const auto& path : ports.value) {
    auto bat = readPort(system, path, false);
    if (!bat.ok()) return Failure{bat.error};
    if (bat.value.upsPutOff) upsPorts.push_back(&path);
    if (bat.value.reading) batteries.push_back(*bat.value.reading);
  }
  // A desktop's UPS is its only battery; beside a laptop's own pack it would replace the pack's
  // figures with its own.
  if (!batteries.empty()) return Result(std::move(batteries));
  for (const std::wstring* path : upsPorts) {
    auto bat = readPort(system, *path, true);
    if (!bat.ok()) return Failure{bat.error};
    if (bat.value.reading) batteries.push_back(*bat.value.reading);
  }
  return Result(std::move(batteries));
}

PortReply cancelledRequestReply(const CancelledRequest& end, Bytes out) {
  PortReply reply;
  if (!end.ended || (!end.succeeded && end.error == kErrorOperationAborted)) {
    reply.noAnswer = true;
    return reply;
  }
  if (!end.succeeded) {
    reply.error = end.error;
    return reply;
  }
  out.resize(std::min<size_t>(end.returned, out.size()));
  reply.bytes = std::move(out);
  return reply;
}

#pragma once

// The Windows battery listing, less the system calls: the battery interface's requests and replies
// as the documented byte layouts (little-endian), and the walk over the battery ports. Nothing here
// calls the system, so it builds and is tested on every platform; the Windows port layer ties these
// layouts to the system headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system_info.hpp"

// ---- The numbers of one battery and their conversion ----

// The numbers that the interface reports for one battery (its status and information queries),
// before they become a reading.
struct BatteryInterfaceFigures {
  uint32_t PowerState = 0;
  uint32_t Capacity = 0;
  uint32_t Voltage = 0;  // mV
  int32_t Rate = 0;      // mW, negative while discharging
  uint32_t FullChargedCapacity = 0;
  uint32_t DesignedCapacity = 0;
  uint32_t Capabilities = 0;  // the information's flags
};

// The interface's reserved "not available" values.
constexpr uint32_t kBatteryUnknownCapacity = 0xFFFFFFFFu;
constexpr uint32_t kBatteryUnknownVoltage = 0xFFFFFFFFu;
constexpr int32_t kBatteryUnknownRate = INT32_MIN;

// PowerState flags.
constexpr uint32_t kBatteryPowerOnLine = 0x1;
constexpr uint32_t kBatteryDischarging = 0x2;
constexpr uint32_t kBatteryCharging = 0x4;
constexpr uint32_t kBatteryCritical = 0x8;

// Capabilities flags. Only a system battery is the machine's; relative units (most UPS units) mark
// a reading as percent.
constexpr uint32_t kBatterySystemBattery = 0x80000000u;
constexpr uint32_t kBatteryCapacityRelative = 0x40000000u;
constexpr uint32_t kBatteryIsShortTerm = 0x20000000u;

// The reading of the interface's numbers. A capacity or voltage marked "not available" becomes NaN
// and an unknown rate 0: laptops report them for a while after the power source changes, and the
// HID battery driver of a UPS always does.
BatteryReading batteryReadingFromInterface(const BatteryInterfaceFigures& figures);

// ---- Requests and replies ----

constexpr uint32_t kIoctlBatteryQueryTag = 0x294040;          // CTL_CODE(0x29, 0x10, 0, 1)
constexpr uint32_t kIoctlBatteryQueryInformation = 0x294044;  // CTL_CODE(0x29, 0x11, 0, 1)
constexpr uint32_t kIoctlBatteryQueryStatus = 0x29404C;       // CTL_CODE(0x29, 0x13, 0, 1)

constexpr uint32_t kBatteryTagInvalid = 0;
constexpr uint32_t kBatteryInformationLevel = 0;  // BatteryInformation

// The tag query: in, the milliseconds to wait for a battery (a ULONG); out, the tag (a ULONG).
constexpr size_t kTagSize = 4;

// BATTERY_QUERY_INFORMATION
constexpr size_t kQueryInformationSize = 12;
constexpr size_t kQueryInformationTagOffset = 0;
constexpr size_t kQueryInformationLevelOffset = 4;
constexpr size_t kQueryInformationAtRateOffset = 8;

// BATTERY_INFORMATION
constexpr size_t kInformationSize = 36;
constexpr size_t kInformationCapabilitiesOffset = 0;
constexpr size_t kInformationDesignedCapacityOffset = 12;
constexpr size_t kInformationFullChargedCapacityOffset = 16;

// BATTERY_WAIT_STATUS
constexpr size_t kWaitStatusSize = 20;
constexpr size_t kWaitStatusTagOffset = 0;
constexpr size_t kWaitStatusTimeoutOffset = 4;
constexpr size_t kWaitStatusPowerStateOffset = 8;
constexpr size_t kWaitStatusLowCapacityOffset = 12;
constexpr size_t kWaitStatusHighCapacityOffset = 16;

// BATTERY_STATUS
constexpr size_t kStatusSize = 16;
constexpr size_t kStatusPowerStateOffset = 0;
constexpr size_t kStatusCapacityOffset = 4;
constexpr size_t kStatusVoltageOffset = 8;
constexpr size_t kStatusRateOffset = 12;

using Bytes = std::vector<uint8_t>;

// The little-endian 32-bit value at `offset`; the caller has checked the length.
uint32_t readU32(const Bytes& bytes, size_t offset);
void writeU32(Bytes& bytes, size_t offset, uint32_t value);

// ---- The system layer ----

// The Win32 errors that mean "no battery here": an empty port, an interface gone before it is
// opened, a battery taken out while it is read.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorNoSuchDevice = 433;

// An opened battery port; the last copy closes it.
using BatteryPortHandle = std::shared_ptr<void>;

struct PortOpened {
  BatteryPortHandle port;
  uint32_t error = 0;  // the Win32 error of the open; 0 on success
};

struct PortReply {
  Bytes bytes;  // as many as the call returned
  uint32_t error = 0;
  // The request did not answer within the limit and was cancelled.
  bool noAnswer = false;
};

// How a request ended that was given up at its limit and cancelled (CancelIoEx), once waited for
// again: whether it ended within that second wait, and what its completion said (the result of
// GetOverlappedResult, its error when it failed, the bytes it wrote).
struct CancelledRequest {
  bool ended = false;
  bool succeeded = false;
  uint32_t error = 0;
  uint32_t returned = 0;
};

constexpr uint32_t kErrorOperationAborted = 995;  // ERROR_OPERATION_ABORTED

// The request's own completion decides, since it may have completed just after the limit: data
// that arrived is the reply, ERROR_OPERATION_ABORTED (the cancel took) or a request still running
// is no answer, any other error is that error. `out` is the request's reply buffer.
PortReply cancelledRequestReply(const CancelledRequest& end, Bytes out);

// How long a port's request may take before it is given up: a status query goes to the embedded
// controller (tens of milliseconds per battery), and the battery class lets a request wait until
// it is cancelled. A request given up is waited for once more, as long, for its cancel to take, so
// one that a driver will not cancel fails the listing after twice this; that request, and the
// port it holds open, are left to the system.
constexpr std::chrono::milliseconds kBatteryRequestLimit{3000};

// The three system calls the walk needs, and the system's words for a failed one.
struct BatteryPortSystem {
  // The device paths of the present battery interfaces, in the system's order.
  std::function<Result<std::vector<std::wstring>>()> listPorts;
  std::function<PortOpened(const std::wstring& path)> open;
  // One DeviceIoControl: control code, input bytes, output size; answered within
  // kBatteryRequestLimit, or given up, cancelled and its end awaited as long again
  // (cancelledRequestReply). A request still pending then keeps `port` open for the rest of the
  // run.
  std::function<PortReply(const BatteryPortHandle& port, uint32_t code, const Bytes& in,
                          size_t outSize)>
      control;
  // "<call>: <the system's message> (<code>)".
  std::function<std::string(std::string_view call, uint32_t code)> errorText;
};

// One reading per battery of the machine present, in port order; no reading for a port without a
// battery, nor for one whose battery is not the machine's (no BATTERY_SYSTEM_BATTERY: a
// peripheral's). A UPS (BATTERY_IS_SHORT_TERM) is read only when no other battery is, so a laptop
// on a UPS shows its own pack and a desktop on one shows the UPS. A tag that went stale between the
// queries is asked for again once. Any other failure, a request that did not answer in time
// included, fails the whole listing.
Result<std::vector<BatteryReading>> walkBatteryPorts(const BatteryPortSystem& system);

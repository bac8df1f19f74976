#include "windows/battery_calls.hpp"

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <batclass.h>
#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "windows/error_calls.hpp"

namespace {

// The walk decodes replies by these layouts on every platform; here they must be the system's.
static_assert(IOCTL_BATTERY_QUERY_TAG == kIoctlBatteryQueryTag);
static_assert(IOCTL_BATTERY_QUERY_INFORMATION == kIoctlBatteryQueryInformation);
static_assert(IOCTL_BATTERY_QUERY_STATUS == kIoctlBatteryQueryStatus);
static_assert(BATTERY_TAG_INVALID == kBatteryTagInvalid);
static_assert(static_cast<uint32_t>(BatteryInformation) == kBatteryInformationLevel);
static_assert(BATTERY_UNKNOWN_CAPACITY == kBatteryUnknownCapacity);
static_assert(BATTERY_UNKNOWN_VOLTAGE == kBatteryUnknownVoltage);
static_assert(static_cast<LONG>(BATTERY_UNKNOWN_RATE) == kBatteryUnknownRate);
static_assert(BATTERY_POWER_ON_LINE == kBatteryPowerOnLine);
static_assert(BATTERY_DISCHARGING == kBatteryDischarging);
static_assert(BATTERY_CHARGING == kBatteryCharging);
static_assert(BATTERY_CRITICAL == kBatteryCritical);
static_assert(BATTERY_SYSTEM_BATTERY == kBatterySystemBattery);
static_assert(BATTERY_CAPACITY_RELATIVE == kBatteryCapacityRelative);
static_assert(BATTERY_IS_SHORT_TERM == kBatteryIsShortTerm);
static_assert(ERROR_FILE_NOT_FOUND == kErrorFileNotFound);
static_assert(ERROR_OPERATION_ABORTED == kErrorOperationAborted);
// ERROR_NO_SUCH_DEVICE (433) is missing from mingw-w64's winerror.h; its value is the documented
// one.

static_assert(sizeof(ULONG) == kTagSize);
static_assert(sizeof(BATTERY_QUERY_INFORMATION) == kQueryInformationSize);
static_assert(offsetof(BATTERY_QUERY_INFORMATION, BatteryTag) == kQueryInformationTagOffset);
static_assert(offsetof(BATTERY_QUERY_INFORMATION, InformationLevel) ==
              kQueryInformationLevelOffset);
static_assert(offsetof(BATTERY_QUERY_INFORMATION, AtRate) == kQueryInformationAtRateOffset);
static_assert(sizeof(BATTERY_INFORMATION) == kInformationSize);
static_assert(offsetof(BATTERY_INFORMATION, Capabilities) == kInformationCapabilitiesOffset);
static_assert(offsetof(BATTERY_INFORMATION, DesignedCapacity) ==
              kInformationDesignedCapacityOffset);
static_assert(offsetof(BATTERY_INFORMATION, FullChargedCapacity) ==
              kInformationFullChargedCapacityOffset);
static_assert(sizeof(BATTERY_WAIT_STATUS) == kWaitStatusSize);
static_assert(offsetof(BATTERY_WAIT_STATUS, BatteryTag) == kWaitStatusTagOffset);
static_assert(offsetof(BATTERY_WAIT_STATUS, Timeout) == kWaitStatusTimeoutOffset);
static_assert(offsetof(BATTERY_WAIT_STATUS, PowerState) == kWaitStatusPowerStateOffset);
static_assert(offsetof(BATTERY_WAIT_STATUS, LowCapacity) == kWaitStatusLowCapacityOffset);
static_assert(offsetof(BATTERY_WAIT_STATUS, HighCapacity) == kWaitStatusHighCapacityOffset);
static_assert(sizeof(BATTERY_STATUS) == kStatusSize);
static_assert(offsetof(BATTERY_STATUS, PowerState) == kStatusPowerStateOffset);
static_assert(offsetof(BATTERY_STATUS, Capacity) == kStatusCapacityOffset);
static_assert(offsetof(BATTERY_STATUS, Voltage) == kStatusVoltageOffset);
static_assert(offsetof(BATTERY_STATUS, Rate) == kStatusRateOffset);

// The battery device interface class.
constexpr GUID kBatteryInterface = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

struct DeviceInfoSetCloser {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetCloser>;

std::string lastErrorText(const char* call) {
  return windowsErrorText(call, GetLastError());
}

// The device path of one interface of the set, or an error.
Result<std::wstring> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    return Failure{lastErrorText("SetupDiGetDeviceInterfaceDetail")};
  }
  // DWORD-aligned storage for the variable-length detail record.
  std::vector<DWORD> storage(size / sizeof(DWORD) + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
    return Failure{lastErrorText("SetupDiGetDeviceInterfaceDetail")};
  }
  return Result(std::wstring(detail->DevicePath));
}

Result<std::vector<std::wstring>> listPorts() {
  using Paths = std::vector<std::wstring>;
  const HDEVINFO raw = SetupDiGetClassDevsW(&kBatteryInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (raw == INVALID_HANDLE_VALUE) return Failure{lastErrorText("SetupDiGetClassDevs")};
  const DeviceInfoSet set(raw);
  Paths paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(raw, nullptr, &kBatteryInterface, index, &data)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_ITEMS) break;
      return Failure{windowsErrorText("SetupDiEnumDeviceInterfaces", code)};
    }
    auto path = interfacePath(raw, data);
    if (!path.ok()) return Failure{path.error};
    paths.push_back(std::move(path.value));
  }
  return Result(std::move(paths));
}

PortOpened openPort(const std::wstring& path) {
  // Overlapped, so that a request can be waited for with a limit and cancelled.
  const HANDLE device =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return {nullptr, GetLastError()};
  return {BatteryPortHandle(device, [](void* handle) { CloseHandle(handle); }), 0};
}

// One request in flight: what the system writes to until the request has ended, at one address,
// and a hold on its port, so that the port stays open for as long as the request may be pending.
struct Request {
  OVERLAPPED overlapped{};
  Bytes in;
  Bytes out;
  BatteryPortHandle port;

  Request(BatteryPortHandle on, const Bytes& input, size_t outSize)
      : in(input), out(outSize), port(std::move(on)) {}
  ~Request() {
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

// Gives a request up: cancelled, and its end awaited so that it does not outlive the walk; then
// its own completion decides, as it may have completed just after the limit. A driver that ignores
// the cancel gets the same bound again; past it the request is left to the system for the rest of
// the run, never freed: its memory, which the system may still write, and its hold on the port.
// Closing the port now could block (a driver's clean-up may wait for the very request) before the
// failure is written; the agent, failing the listing, writes it and ends, and the system ends the
// request with the process.
PortReply cancel(HANDLE device, std::unique_ptr<Request> request, DWORD limitMs) {
  CancelIoEx(device, &request->overlapped);
  CancelledRequest end;
  end.ended = WaitForSingleObject(request->overlapped.hEvent, limitMs) == WAIT_OBJECT_0;
  if (!end.ended) {
    (void)request.release();
    return cancelledRequestReply(end, {});
  }
  DWORD returned = 0;
  end.succeeded = GetOverlappedResult(device, &request->overlapped, &returned, FALSE) != 0;
  end.error = end.succeeded ? 0 : GetLastError();
  end.returned = returned;
  return cancelledRequestReply(end, std::move(request->out));
}

PortReply control(const BatteryPortHandle& port, uint32_t code, const Bytes& in, size_t outSize,
                  DWORD limitMs) {
  const HANDLE device = port.get();
  auto request = std::make_unique<Request>(port, in, outSize);
  request->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (request->overlapped.hEvent == nullptr) return {{}, GetLastError()};
  PortReply reply;
  if (!DeviceIoControl(device, code, request->in.data(), static_cast<DWORD>(request->in.size()),
                       request->out.data(), static_cast<DWORD>(outSize), nullptr,
                       &request->overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return {{}, error};
    if (WaitForSingleObject(request->overlapped.hEvent, limitMs) != WAIT_OBJECT_0) {
      return cancel(device, std::move(request), limitMs);
    }
  }
  DWORD returned = 0;
  if (!GetOverlappedResult(device, &request->overlapped, &returned, FALSE)) {
    reply.error = GetLastError();
    returned = 0;
  }
  request->out.resize(std::min<size_t>(returned, request->out.size()));
  reply.bytes = std::move(request->out);
  return reply;
}

}  // namespace

BatteryPortSystem windowsBatteryPorts() {
  constexpr auto kLimitMs = static_cast<DWORD>(kBatteryRequestLimit.count());
  return BatteryPortSystem{
      listPorts, openPort,
      [](const BatteryPortHandle& port, uint32_t code, const Bytes& in, size_t outSize) {
        return control(port, code, in, outSize, kLimitMs);
      },
      windowsErrorText};
}

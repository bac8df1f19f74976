#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <batclass.h>
#include <oleauto.h>
#include <setupapi.h>
#include <wbemidl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "battery_conversion.hpp"
#include "deadline_worker.hpp"
#include "system_info.hpp"

namespace {

// The battery device interface class.
constexpr GUID kBatteryInterface = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

// A management query (the connection included, for the first) that has not answered by then is
// an error.
constexpr std::chrono::milliseconds kQueryLimit{3000};
constexpr const char* kNoAnswer = "Win32_Processor: no answer within 3 seconds";

std::string systemErrorText(const char* call, DWORD code) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (error %lu)", call, static_cast<unsigned long>(code));
  return text;
}

std::string comErrorText(const char* call, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lx)", call,
                static_cast<unsigned long>(hr));
  return text;
}

// ---- Owned handles ----

struct DeviceInfoSetCloser {
  void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetCloser>;

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComReleaser>;

struct VariantHolder {
  VARIANT value;
  VariantHolder() { VariantInit(&value); }
  ~VariantHolder() { VariantClear(&value); }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
};

struct BstrHolder {
  BSTR text;
  explicit BstrHolder(const wchar_t* from) : text(SysAllocString(from)) {}
  ~BstrHolder() { SysFreeString(text); }
  BstrHolder(const BstrHolder&) = delete;
  BstrHolder& operator=(const BstrHolder&) = delete;
};

// ---- Batteries ----

template <typename Out, typename In>
bool batteryIoctl(HANDLE device, DWORD code, const In& in, Out& out) {
  DWORD returned = 0;
  return DeviceIoControl(device, code, const_cast<In*>(&in), sizeof in, &out, sizeof out, &returned,
                         nullptr) != FALSE;
}

Result<BatteryReading> readBattery(const wchar_t* path) {
  OwnedHandle device(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (device.get() == INVALID_HANDLE_VALUE) {
    device.release();
    return fail<BatteryReading>(systemErrorText("CreateFile", GetLastError()));
  }
  const ULONG noWait = 0;
  ULONG tag = 0;
  if (!batteryIoctl(device.get(), IOCTL_BATTERY_QUERY_TAG, noWait, tag)) {
    return fail<BatteryReading>(systemErrorText("IOCTL_BATTERY_QUERY_TAG", GetLastError()));
  }
  if (tag == BATTERY_TAG_INVALID) return fail<BatteryReading>("the battery reports no tag");

  BATTERY_QUERY_INFORMATION query{};
  query.BatteryTag = tag;
  query.InformationLevel = BatteryInformation;
  BATTERY_INFORMATION info{};
  if (!batteryIoctl(device.get(), IOCTL_BATTERY_QUERY_INFORMATION, query, info)) {
    return fail<BatteryReading>(systemErrorText("IOCTL_BATTERY_QUERY_INFORMATION", GetLastError()));
  }
  BATTERY_WAIT_STATUS wait{};
  wait.BatteryTag = tag;
  BATTERY_STATUS status{};
  if (!batteryIoctl(device.get(), IOCTL_BATTERY_QUERY_STATUS, wait, status)) {
    return fail<BatteryReading>(systemErrorText("IOCTL_BATTERY_QUERY_STATUS", GetLastError()));
  }
  return batteryReadingFromInterface(BatteryInterfaceFigures{
      status.PowerState, status.Capacity, status.Voltage, static_cast<int32_t>(status.Rate),
      info.FullChargedCapacity, info.DesignedCapacity});
}

// The device path of one interface of the set, or an error.
Result<std::wstring> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    return fail<std::wstring>(systemErrorText("SetupDiGetDeviceInterfaceDetail", GetLastError()));
  }
  // DWORD-aligned storage for the variable-length detail record.
  std::vector<DWORD> storage(size / sizeof(DWORD) + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, nullptr, nullptr)) {
    return fail<std::wstring>(systemErrorText("SetupDiGetDeviceInterfaceDetail", GetLastError()));
  }
  return succeed(std::wstring(detail->DevicePath));
}

Result<std::vector<BatteryReading>> listBatteries() {
  using Listing = std::vector<BatteryReading>;
  const HDEVINFO raw = SetupDiGetClassDevsW(&kBatteryInterface, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (raw == INVALID_HANDLE_VALUE) {
    return fail<Listing>(systemErrorText("SetupDiGetClassDevs", GetLastError()));
  }
  const DeviceInfoSet set(raw);
  Listing batteries;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(raw, nullptr, &kBatteryInterface, index, &data)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_ITEMS) break;
      return fail<Listing>(systemErrorText("SetupDiEnumDeviceInterfaces", code));
    }
    const auto path = interfacePath(raw, data);
    if (path.failed) return fail<Listing>(path.error);
    auto bat = readBattery(path.value.c_str());
    if (bat.failed) return fail<Listing>(bat.error);
    batteries.push_back(bat.value);
  }
  return succeed(std::move(batteries));
}

// ---- Processors and memory ----

Result<int> logicalProcessorCount() {
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    count = info.dwNumberOfProcessors;
  }
  if (count == 0) return fail<int>("no processor count");
  return succeed(static_cast<int>(count));
}

Result<MemoryStatus> memoryStatus() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return fail<MemoryStatus>(systemErrorText("GlobalMemoryStatusEx", GetLastError()));
  }
  MemoryStatus vm;
  vm.Total = status.ullTotalPhys;
  vm.Available = status.ullAvailPhys;
  vm.Used = vm.Total - vm.Available;
  vm.UsedPercent = static_cast<double>(status.dwMemoryLoad);
  return succeed(vm);
}

// The management service: COM set up and ROOT\CIMV2 connected once for the run, by the first query
// and on the worker thread that runs every query, so the COM objects never leave that thread. A
// failure to connect is kept and reported by every query. Never destroyed: COM stays up for the
// run.
struct Management {
  bool tried = false;
  ComPtr<IWbemServices> services;
  std::string error;

  Management() = default;

  void connect() {
    tried = true;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
      error = comErrorText("CoInitializeEx", hr);
      return;
    }
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) {
      error = comErrorText("CoInitializeSecurity", hr);
      return;
    }
    IWbemLocator* rawLocator = nullptr;
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(&rawLocator));
    if (FAILED(hr)) {
      error = comErrorText("CoCreateInstance(WbemLocator)", hr);
      return;
    }
    const ComPtr<IWbemLocator> locator(rawLocator);
    const BstrHolder ns(L"ROOT\\CIMV2");
    IWbemServices* rawServices = nullptr;
    hr = locator->ConnectServer(ns.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                &rawServices);
    if (FAILED(hr)) {
      error = comErrorText("IWbemLocator::ConnectServer", hr);
      return;
    }
    services.reset(rawServices);
    hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
      services.reset();
      error = comErrorText("CoSetProxyBlanket", hr);
    }
  }

  Management(const Management&) = delete;
  Management& operator=(const Management&) = delete;

  // Runs `query` and hands each object to `visit`. It waits as long as the service takes: the
  // caller on the other side of the worker is the one that gives up after the limit.
  template <typename Visit>
  std::string run(const wchar_t* query, Visit&& visit) {
    if (!tried) connect();
    if (!services) return error;
    const BstrHolder language(L"WQL");
    const BstrHolder text(query);
    IEnumWbemClassObject* rawEnum = nullptr;
    const HRESULT hr = services->ExecQuery(language.text, text.text,
                                           WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                           nullptr, &rawEnum);
    if (FAILED(hr)) return comErrorText("IWbemServices::ExecQuery", hr);
    const ComPtr<IEnumWbemClassObject> results(rawEnum);
    for (;;) {
      IWbemClassObject* rawObject = nullptr;
      ULONG returned = 0;
      const HRESULT next = results->Next(-1 /* WBEM_INFINITE */, 1, &rawObject, &returned);
      if (FAILED(next)) return comErrorText("IEnumWbemClassObject::Next", next);
      if (returned == 0 || rawObject == nullptr) return {};  // WBEM_S_FALSE: no more objects
      const ComPtr<IWbemClassObject> object(rawObject);
      std::string failure = visit(*object);
      if (!failure.empty()) return failure;
    }
  }
};

// A numeric property as an unsigned 32-bit value (WMI hands uint32 over as VT_I4).
std::string uintProperty(IWbemClassObject& object, const wchar_t* name, uint32_t& out) {
  VariantHolder value;
  const HRESULT hr = object.Get(name, 0, &value.value, nullptr, nullptr);
  if (FAILED(hr)) return comErrorText("IWbemClassObject::Get", hr);
  if (value.value.vt == VT_NULL || value.value.vt == VT_EMPTY) {
    out = 0;
    return {};
  }
  if (FAILED(VariantChangeType(&value.value, &value.value, 0, VT_UI4))) {
    return "Win32_Processor: a property that is not a number";
  }
  out = value.value.ulVal;
  return {};
}

std::string utf8(const wchar_t* text, UINT length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}

std::string textProperty(IWbemClassObject& object, const wchar_t* name, std::string& out) {
  VariantHolder value;
  const HRESULT hr = object.Get(name, 0, &value.value, nullptr, nullptr);
  if (FAILED(hr)) return comErrorText("IWbemClassObject::Get", hr);
  out = value.value.vt == VT_BSTR && value.value.bstrVal != nullptr
            ? utf8(value.value.bstrVal, SysStringLen(value.value.bstrVal))
            : std::string();
  return {};
}

Result<int> coreCountQuery(Management& wmi) {
  uint64_t cores = 0;
  const std::string error =
      wmi.run(L"SELECT NumberOfCores FROM Win32_Processor", [&](IWbemClassObject& object) {
        uint32_t count = 0;
        std::string failure = uintProperty(object, L"NumberOfCores", count);
        cores += count;
        return failure;
      });
  if (!error.empty()) return fail<int>(error);
  return succeed(static_cast<int>(cores));
}

Result<std::vector<CPUInfo>> descriptionQuery(Management& wmi) {
  std::vector<CPUInfo> entries;
  const std::string error =
      wmi.run(L"SELECT Name, MaxClockSpeed FROM Win32_Processor", [&](IWbemClassObject& object) {
        CPUInfo entry;
        uint32_t mhz = 0;
        std::string failure = textProperty(object, L"Name", entry.ModelName);
        if (failure.empty()) failure = uintProperty(object, L"MaxClockSpeed", mhz);
        entry.Mhz = static_cast<double>(mhz);
        entries.push_back(std::move(entry));
        return failure;
      });
  if (!error.empty()) return fail<std::vector<CPUInfo>>(error);
  return succeed(std::move(entries));
}

// The connection and every query live on one worker thread; the pass waits for each query at most
// the limit, connecting included, so a service that hangs anywhere still ends the pass in time.
struct ManagementService {
  DeadlineWorker worker{kQueryLimit};
  Management wmi;  // touched only by jobs, on the worker

  template <typename T>
  Result<T> ask(Result<T> (*query)(Management&)) {
    Management* const on = &wmi;
    auto answer = worker.call([query, on] { return query(*on); });
    if (!answer) return fail<T>(kNoAnswer);
    return std::move(*answer);
  }
};

}  // namespace

SystemSource makeSystemSource() {
  // One per process and never destroyed: a worker stuck in the service must never be joined, and
  // the agent only ever ends through std::_Exit.
  static ManagementService& wmi = *new ManagementService;
  return SystemSource{
      [] { return listBatteries(); },
      [](bool logical) { return logical ? logicalProcessorCount() : wmi.ask(coreCountQuery); },
      [] { return wmi.ask(descriptionQuery); },
      [] { return memoryStatus(); },
  };
}

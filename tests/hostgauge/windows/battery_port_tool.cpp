// Battery ports in the Wine prefix of the tests. Without a driver: a battery device interface that
// the present-only enumeration lists and that no one can open, as on a machine whose firmware
// exposes a battery device with nothing behind it. With the test battery driver (kfbattery.sys,
// beside this program): one port per `port` of a replay fixture, served from the script that the
// replay's own loader writes from it.
//
//   battery_port_tool add              register the device and its interface, mark the interface
//                                      linked, then print "listed" or "not listed" and the open's
//                                      Win32 error
//   battery_port_tool remove           take that device away again
//   battery_port_tool install          copy the driver into the prefix, register it as a kernel
//                                      driver service and start it
//   battery_port_tool load <fixture>   register one device per port of the fixture (a file path)
//                                      and hand the driver its script; prints "ports <n>"
//   battery_port_tool counts           "opens <n> closes <n> cancels <n> pending <n> wrong <n>[
//                                      <first wrong request>]"
//   battery_port_tool walk             the agent's own battery walk over the ports, in this
//                                      process: its failure (or "read"), then the counts while
//                                      this process still runs
//   battery_port_tool clear            remove every port and device
//   battery_port_tool uninstall        clear, stop the driver and delete its service

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <setupapi.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "battery_driver/kf_battery_script.h"
#include "windows/battery_calls.hpp"
#include "windows/battery_replay.hpp"

namespace {

// The battery device class and its device interface class share one GUID.
constexpr GUID kBattery = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
constexpr const wchar_t* kInstancePrefix = L"ROOT\\KESTRELFOX_TEST_BATTERY\\000";
constexpr const wchar_t* kClassKey =
    L"System\\CurrentControlSet\\Control\\DeviceClasses\\{72631E54-78A4-11D0-BCF7-00AA00B7B32A}\\";

// Instance n of the test enumerator; the system lists the interfaces in the order of these names.
std::wstring instance(unsigned n) {
  return kInstancePrefix + std::to_wstring(n);
}

int failed(const char* call) {
  std::printf("%s failed: %lu\n", call, static_cast<unsigned long>(GetLastError()));
  return 1;
}

std::wstring interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
  std::vector<DWORD> storage(size / sizeof(DWORD) + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) return {};
  return detail->DevicePath;
}

// The system marks an interface linked once its driver enables it; a driver that is not
// plug-and-play cannot, so the tool does.
// The mark lives under the interface's reference-string key ("#": none).
bool markLinked(const std::wstring& path) {
  std::wstring key = kClassKey + path + L"\\#\\Control";
  key[std::wstring(kClassKey).size() + 0] = L'#';
  key[std::wstring(kClassKey).size() + 1] = L'#';
  key[std::wstring(kClassKey).size() + 3] = L'#';
  HKEY control = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &control, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD linked = 1;
  const bool ok = RegSetValueExW(control, L"Linked", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&linked), sizeof linked) == 0;
  RegCloseKey(control);
  return ok;
}

bool listedAsPresent(const std::wstring& path) {
  const HDEVINFO set =
      SetupDiGetClassDevsW(&kBattery, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool listed = false;
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kBattery, i, &iface); ++i) {
    listed = listed || _wcsicmp(interfacePath(set, iface).c_str(), path.c_str()) == 0;
  }
  SetupDiDestroyDeviceInfoList(set);
  return listed;
}

// Takes device n away; false when there was none.
bool removeDevice(unsigned n) {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&kBattery, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const bool removed = SetupDiOpenDeviceInfoW(set, instance(n).c_str(), nullptr, 0, &device) &&
                       SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  return removed;
}

// Registers device n with a battery interface marked linked; its interface path, or empty after
// printing what failed.
std::wstring registerPort(unsigned n, const wchar_t* description) {
  removeDevice(n);  // left over by a run that did not get to remove it
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&kBattery, nullptr);
  if (set == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDeviceInfoList"), L"";
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  std::wstring path;
  if (!SetupDiCreateDeviceInfoW(set, instance(n).c_str(), &kBattery, description, nullptr, 0,
                                &device)) {
    failed("SetupDiCreateDeviceInfo");
  } else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
    failed("SetupDiRegisterDeviceInfo");
  } else if (!SetupDiCreateDeviceInterfaceW(set, &device, &kBattery, nullptr, 0, &iface)) {
    failed("SetupDiCreateDeviceInterface");
  } else if ((path = interfacePath(set, iface)).empty()) {
    failed("SetupDiGetDeviceInterfaceDetail");
  } else if (!markLinked(path)) {
    failed("RegCreateKeyEx");
    path.clear();
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

int add() {
  const std::wstring path = registerPort(0, L"Unserved test battery");
  if (path.empty()) return 1;
  std::printf("%s\n", listedAsPresent(path) ? "listed" : "not listed");
  const HANDLE port =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = port == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  std::printf("open error %lu\n", static_cast<unsigned long>(error));
  return 0;
}

// ---- The driver's service ----

struct ServiceCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using Service = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceCloser>;

// Waits up to 10 s for the service to reach `state`.
bool awaitState(SC_HANDLE service, DWORD state) {
  for (int i = 0; i < 200; ++i) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    Sleep(50);
  }
  return false;
}

void stopDriver(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) awaitState(service, SERVICE_STOPPED);
}

int install() {
  // The driver file lies beside this program; the service loads it from the prefix's drivers.
  std::vector<wchar_t> self(MAX_PATH * 4);
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  std::wstring source(self.data(), length);
  source.resize(source.find_last_of(L"\\/") + 1);
  source += L"kfbattery.sys";
  std::vector<wchar_t> system(MAX_PATH);
  GetSystemDirectoryW(system.data(), MAX_PATH);
  const std::wstring target = std::wstring(system.data()) + L"\\drivers\\kfbattery.sys";

  const Service manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return failed("OpenSCManager");
  Service service(OpenServiceW(manager.get(), KF_BATTERY_SERVICE, SERVICE_ALL_ACCESS));
  if (service) stopDriver(service.get());  // a driver of an earlier build
  if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) return failed("CopyFile");
  if (!service) {
    service.reset(CreateServiceW(manager.get(), KF_BATTERY_SERVICE, L"Kestrelfox test battery",
                                 SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, target.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
    if (!service) return failed("CreateService");
  }
  // The service manager refuses a start while another service is starting (Wine's own, woken by
  // the tests' set-up); the start is tried again for up to 20 s.
  for (int tries = 0; !StartServiceW(service.get(), 0, nullptr); ++tries) {
    if (GetLastError() != ERROR_SERVICE_DATABASE_LOCKED || tries == 200) {
      return failed("StartService");
    }
    Sleep(100);
  }
  if (!awaitState(service.get(), SERVICE_RUNNING)) return failed("QueryServiceStatus");
  std::printf("running\n");
  return 0;
}

// ---- The driver's control device ----

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle openControl() {
  const HANDLE control = CreateFileW(KF_BATTERY_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return Handle(control == INVALID_HANDLE_VALUE ? nullptr : control);
}

bool controlDriver(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  const Handle control = openControl();
  DWORD returned = 0;
  return control &&
         DeviceIoControl(control.get(), code, in, inSize, out, outSize, &returned, nullptr);
}

// A control request that failed, with the driver service's state beside its error: a control
// device that is gone (error 2) says whether the driver stopped, or the Wine session it was
// started in is gone (no such service, or a service that never ran in this session).
int driverFailed(const char* call) {
  const DWORD error = GetLastError();
  std::string state = "no service manager";
  if (const Service manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)); manager) {
    const Service service(OpenServiceW(manager.get(), KF_BATTERY_SERVICE, SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    state = "no driver service";
    if (service && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                        reinterpret_cast<BYTE*>(&status), sizeof status, &size)) {
      state = "driver service state " + std::to_string(status.dwCurrentState) + ", exit code " +
              std::to_string(status.dwWin32ExitCode) + ", process " +
              std::to_string(status.dwProcessId);
    }
  }
  std::printf("%s failed: %lu (%s)\n", call, static_cast<unsigned long>(error), state.c_str());
  return 1;
}

void removeDevices() {
  for (unsigned n = 0; n < KF_BATTERY_MAX_PORTS; ++n) removeDevice(n);
}

int clear() {
  removeDevices();
  if (!controlDriver(IOCTL_KF_BATTERY_CLEAR, nullptr, 0, nullptr, 0)) {
    return driverFailed("DeviceIoControl(IOCTL_KF_BATTERY_CLEAR)");
  }
  return 0;
}

int uninstall() {
  const bool cleared = clear() == 0;
  const Service manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return failed("OpenSCManager");
  const Service service(OpenServiceW(manager.get(), KF_BATTERY_SERVICE, SERVICE_ALL_ACCESS));
  if (!service) return failed("OpenService");
  stopDriver(service.get());
  if (!DeleteService(service.get())) return failed("DeleteService");
  return cleared ? 0 : 1;
}

int counts() {
  KF_BATTERY_COUNTS got{};
  if (!controlDriver(IOCTL_KF_BATTERY_COUNTS, nullptr, 0, &got, sizeof got)) {
    return driverFailed("DeviceIoControl(IOCTL_KF_BATTERY_COUNTS)");
  }
  got.FirstWrong[sizeof got.FirstWrong - 1] = 0;
  std::printf("opens %lu closes %lu cancels %lu pending %lu wrong %lu%s%s\n",
              static_cast<unsigned long>(got.Opens), static_cast<unsigned long>(got.Closes),
              static_cast<unsigned long>(got.Cancels), static_cast<unsigned long>(got.Pending),
              static_cast<unsigned long>(got.Wrong), got.Wrong ? " " : "", got.FirstWrong);
  return 0;
}

// The walk returns with every handle of its own released, so a port still open in the counts is
// one a request left pending holds.
int walk() {
  const Result<std::vector<BatteryReading>> listing = walkBatteryPorts(windowsBatteryPorts());
  std::printf("%s\n", listing.ok() ? "read" : listing.error.c_str());
  return counts();
}

// ---- The script: a replay fixture's answers (written by the replay's loader) and its ports ----

int load(const char* fixture) {
  const Result<ReplayMachine> machine = readReplay(fixture);
  if (!machine.ok()) return std::printf("%s\n", machine.error.c_str()), 3;
  auto script = std::make_unique<KF_BATTERY_SCRIPT>();
  if (const std::string problem = driverScript(machine.value, *script); !problem.empty()) {
    return std::printf("%s: %s\n", fixture, problem.c_str()), 3;
  }
  removeDevices();
  for (unsigned n = 0; n < script->PortCount; ++n) {
    const std::wstring path = registerPort(n, L"Kestrelfox test battery");
    // "\\?\" names the same object as the kernel's "\??\".
    if (path.size() < 4 || path.size() >= KF_BATTERY_LINK_CHARS) return 1;
    const std::wstring link = L"\\??\\" + path.substr(4);
    KF_BATTERY_PORT& port = script->Ports[n];
    if (port.Unlinked) continue;
    for (size_t i = 0; i < link.size(); ++i) port.Link[i] = static_cast<uint16_t>(link[i]);
  }
  if (!controlDriver(IOCTL_KF_BATTERY_LOAD, script.get(), sizeof *script, nullptr, 0)) {
    return driverFailed("DeviceIoControl(IOCTL_KF_BATTERY_LOAD)");
  }
  std::printf("ports %lu\n", static_cast<unsigned long>(script->PortCount));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "add") return add();
  if (command == "remove") {
    if (removeDevice(0)) return 0;
    std::printf("no test battery to remove\n");
    return 1;
  }
  if (command == "install") return install();
  if (command == "load" && argc > 2) return load(argv[2]);
  if (command == "counts") return counts();
  if (command == "walk") return walk();
  if (command == "clear") return clear();
  if (command == "uninstall") return uninstall();
  std::printf(
      "usage: battery_port_tool add|remove|install|load <fixture>|counts|walk|clear|uninstall\n");
  return 2;
}

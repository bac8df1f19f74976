// Registers (or removes) a battery device interface that no driver serves, in the Wine prefix of
// the tests: a port that the present-only enumeration lists and that no one can open, as on a
// machine whose firmware exposes a battery device with nothing behind it.
//
//   battery_port_tool add     register the device and its interface, mark the interface linked,
//                             then print "listed" or "not listed" and the open's Win32 error
//   battery_port_tool remove  take the device away again

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <setupapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The battery device class and its device interface class share one GUID.
constexpr GUID kBattery = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
constexpr const wchar_t* kInstance = L"ROOT\\KESTRELFOX_TEST_BATTERY\\0000";
constexpr const wchar_t* kClassKey =
    L"System\\CurrentControlSet\\Control\\DeviceClasses\\{72631E54-78A4-11D0-BCF7-00AA00B7B32A}\\";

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

// The system marks an interface linked once its driver enables it; with no driver, the test does.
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

// Takes the device away; false when there was none.
bool removeDevice() {
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&kBattery, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  const bool removed = SetupDiOpenDeviceInfoW(set, kInstance, nullptr, 0, &device) &&
                       SetupDiRemoveDevice(set, &device);
  SetupDiDestroyDeviceInfoList(set);
  return removed;
}

int add() {
  removeDevice();  // left over by a run that did not get to remove it
  const HDEVINFO set = SetupDiCreateDeviceInfoList(&kBattery, nullptr);
  if (set == INVALID_HANDLE_VALUE) return failed("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!SetupDiCreateDeviceInfoW(set, kInstance, &kBattery, L"Unserved test battery", nullptr, 0,
                                &device)) {
    return failed("SetupDiCreateDeviceInfo");
  }
  if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
    return failed("SetupDiRegisterDeviceInfo");
  }
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  if (!SetupDiCreateDeviceInterfaceW(set, &device, &kBattery, nullptr, 0, &iface)) {
    return failed("SetupDiCreateDeviceInterface");
  }
  const std::wstring path = interfacePath(set, iface);
  SetupDiDestroyDeviceInfoList(set);
  if (path.empty()) return failed("SetupDiGetDeviceInterfaceDetail");
  if (!markLinked(path)) return failed("RegCreateKeyEx");

  std::printf("%s\n", listedAsPresent(path) ? "listed" : "not listed");
  const HANDLE port =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = port == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  std::printf("open error %lu\n", static_cast<unsigned long>(error));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "add") return add();
  if (command == "remove") {
    if (removeDevice()) return 0;
    std::printf("no test battery to remove\n");
    return 1;
  }
  std::printf("usage: battery_port_tool add|remove\n");
  return 2;
}

#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <string>

#include "system_info.hpp"
#include "windows/battery_calls.hpp"
#include "windows/error_calls.hpp"
#include "windows/management_calls.hpp"

// The machine's own source, as the agent makes it once per run; every operation twice, since the
// management connection is made once and reused.
TEST(WindowsSource, TheMachineItself) {
  const SystemSource source = makeSystemSource();
  for (int pass = 0; pass < 2; ++pass) {
    const auto batteries = source.batteries();
    ASSERT_TRUE(batteries.ok()) << batteries.error;
    const auto threads = source.logicalProcessorCount();
    ASSERT_TRUE(threads.ok()) << threads.error;
    EXPECT_GE(threads.value, 1);
    const auto cores = source.physicalCoreCount();
    ASSERT_TRUE(cores.ok()) << cores.error;
    EXPECT_GE(cores.value, 1);
    const auto entries = source.processorDescription();
    ASSERT_TRUE(entries.ok()) << entries.error;
    ASSERT_FALSE(entries.value.empty());
    EXPECT_FALSE(entries.value.front().ModelName.empty());
    const auto vm = source.memoryStatus();
    ASSERT_TRUE(vm.ok()) << vm.error;
    EXPECT_GT(vm.value.Total, 0u);
    EXPECT_EQ(vm.value.Used, vm.value.Total - vm.value.Available);
  }
}

// Failed calls in the system's words, Win32 errors in decimal and HRESULTs in hexadecimal.
TEST(WindowsErrorText, NamesTheCallWithTheSystemsMessage) {
  const std::string notReady = systemErrorMessage(21);
  ASSERT_FALSE(notReady.empty());
  EXPECT_NE(notReady.back(), '\n');
  EXPECT_EQ(windowsErrorText("DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS)", 21),
            "DeviceIoControl(IOCTL_BATTERY_QUERY_STATUS): " + notReady + " (21)");
  const std::string accessDenied = systemErrorMessage(0x80070005);
  ASSERT_FALSE(accessDenied.empty());
  EXPECT_EQ(windowsErrorText("IWbemLocator::ConnectServer", 0x80070005),
            "IWbemLocator::ConnectServer: " + accessDenied + " (0x80070005)");
  EXPECT_EQ(windowsErrorText("CreateFile", 0x3FFFFFFF),
            "CreateFile: winapi error #1073741823 (1073741823)");
}

// The real port layer: a path that names no device cannot be opened, and the walk over this
// machine's ports (none under Wine) succeeds.
TEST(WindowsBatteryPorts, TheMachinesPorts) {
  const BatteryPortSystem ports = windowsBatteryPorts();
  const PortOpened none = ports.open(
      L"\\\\?\\root#kestrelfox_no_such_battery#0000#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}");
  EXPECT_FALSE(none.port);
  EXPECT_NE(none.error, 0u);
  const auto listing = walkBatteryPorts(ports);
  EXPECT_TRUE(listing.ok()) << listing.error;
}

// The management service's codes met in the field, worded by its message module (wmiutils.dll)
// where the system has one; the code in hexadecimal whatever the text. What this system's module
// gives is printed: Wine's has no message table, so it falls back.
TEST(ManagementErrorText, CodesMetInTheField) {
  const struct {
    uint32_t code;
    const char* hex;
  } cases[] = {
      {0x80041010, "(0x80041010)"},  // WBEM_E_INVALID_CLASS
      {0x80041003, "(0x80041003)"},  // WBEM_E_ACCESS_DENIED
      {0x80041015, "(0x80041015)"},  // WBEM_E_TRANSPORT_FAILURE
  };
  for (const auto& c : cases) {
    const std::string text = managementCodeText("IWbemServices::ExecQuery", c.code);
    std::printf("%s\n", text.c_str());
    EXPECT_EQ(text.rfind("IWbemServices::ExecQuery: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.hex), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

// The message module is loaded from the management service's folder under the system folder, and
// that is the file mapped: the system folder itself holds no wmiutils.dll on Windows.
TEST(ManagementErrorText, TheMessageModuleIsTheSystemFoldersWbemOne) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
  const std::wstring expected = std::wstring(system, length) + L"\\wbem\\wmiutils.dll";
  EXPECT_EQ(managementMessagesPath(), expected);

  void* module = managementMessagesModule();
  ASSERT_NE(module, nullptr) << "wmiutils.dll was not loaded";
  // A module loaded as data is its mapping with the low bits of the handle set.
  const auto base = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t{3});
  wchar_t mapped[1024];
  const DWORD got = GetMappedFileNameW(GetCurrentProcess(), base, mapped, 1024);
  ASSERT_GT(got, 0u) << GetLastError();
  // The mapping is named by its device ("\\Device\\HarddiskVolume3\\Windows\\..."): the path
  // after the drive is compared, in any case.
  std::wstring name(mapped, got);
  std::wstring tail = expected.substr(2);
  for (std::wstring* text : {&name, &tail}) {
    for (wchar_t& c : *text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  }
  EXPECT_TRUE(name.size() > tail.size() &&
              name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      << std::string(name.begin(), name.end());
}

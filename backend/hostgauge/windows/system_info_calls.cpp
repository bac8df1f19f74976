#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "system_info.hpp"
#include "windows/battery.hpp"
#include "windows/battery_calls.hpp"
#include "windows/error_calls.hpp"
#include "windows/management_calls.hpp"

namespace {

Result<int> logicalProcessorCount() {
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    count = info.dwNumberOfProcessors;
  }
  if (count == 0) return Failure{"no processor count"};
  return Result(static_cast<int>(count));
}

Result<MemoryStatus> memoryStatus() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return Failure{windowsErrorText("GlobalMemoryStatusEx", GetLastError())};
  }
  MemoryStatus vm;
  vm.Total = status.ullTotalPhys;
  vm.Available = status.ullAvailPhys;
  vm.Used = vm.Total - vm.Available;
  vm.UsedPercent = static_cast<double>(status.dwMemoryLoad);
  return Result(vm);
}

}  // namespace

SystemSource makeSystemSource() {
  // One per process and never destroyed: a worker stuck in the service must never be joined, and
  // the agent only ever ends through endAgent, TerminateProcess on itself, which runs no
  // destructor.
  static ManagementClient& management = *new ManagementClient(windowsManagementCalls());
  static const BatteryPortSystem ports = windowsBatteryPorts();
  return SystemSource{
      [] { return walkBatteryPorts(ports); }, [] { return logicalProcessorCount(); },
      [] { return management.coreCount(); },  [] { return management.description(); },
      [] { return memoryStatus(); },
  };
}

void endAgent(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

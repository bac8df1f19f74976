#include <windows.h>
// windows.h first: the process headers below depend on its types.
#include <psapi.h>
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "process_source.hpp"
#include "utf8.hpp"
#include "windows/error_calls.hpp"
#include "windows/process.hpp"

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::uint64_t toUint64(const FILETIME& ft) {
  return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// The system decides how many identifiers there are; a buffer it filled to the brim may have
// been too small, so it grows until one is left with room to spare.
Result<std::vector<ProcessId>> enumerateProcesses() {
  std::vector<DWORD> ids(1024);
  for (;;) {
    const auto bytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
    DWORD used = 0;
    if (!EnumProcesses(ids.data(), bytes, &used)) {
      return Failure{"could not get Processes " + systemErrorMessage(GetLastError())};
    }
    if (used < bytes) {
      ids.resize(used / sizeof(DWORD));
      return Result(std::vector<ProcessId>(ids.begin(), ids.end()));
    }
    // Not reached in the tests: a Wine prefix runs a handful of processes.
    ids.resize(ids.size() * 2);
  }
}

// One snapshot of the process table per scan: identifier -> executable file name.
using NameTable = std::unordered_map<ProcessId, std::string>;

std::shared_ptr<const NameTable> takeSnapshot() {
  const Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap || snap.get() == INVALID_HANDLE_VALUE) return nullptr;
  auto table = std::make_shared<NameTable>();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap.get(), &entry); more;
       more = Process32NextW(snap.get(), &entry)) {
    const wchar_t* file = entry.szExeFile;
    std::u16string name;
    for (std::size_t i = 0; i < MAX_PATH && file[i] != L'\0'; ++i) {
      name.push_back(static_cast<char16_t>(file[i]));
    }
    table->emplace(entry.th32ProcessID, toUtf8(name));
  }
  return table;
}

// Under Wine every process of the prefix opens and reads, so the tests never see these fail; a
// failing query is tested on a fake source.
Result<double> percentOf(ProcessId pid) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return Failure{windowsErrorText("OpenProcess", GetLastError())};
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) {
    return Failure{windowsErrorText("GetProcessTimes", GetLastError())};
  }
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return Result(
      cpuPercentFromFiletimes(toUint64(creation), toUint64(kernel), toUint64(user), toUint64(now)));
}

// Lets the queries open other accounts' processes where the account may; otherwise nothing changes.
void enableDebugPrivilege() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return;
  const Handle token(raw);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) return;
  AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr);
}

struct WindowsState {
  std::shared_ptr<const NameTable> names;
  bool snapshotTaken = false;
};

}  // namespace

ProcessSource makeSystemSource() {
  enableDebugPrivilege();
  auto state = std::make_shared<WindowsState>();
  return ProcessSource{
      [state] {
        auto listing = enumerateProcesses();
        if (listing.ok()) {
          state->names = takeSnapshot();
          state->snapshotTaken = true;
        }
        return listing;
      },
      [state](ProcessId pid) -> Result<std::string> {
        if (!state->snapshotTaken) {
          state->names = takeSnapshot();
          state->snapshotTaken = true;
        }
        if (!state->names) return Failure{"process snapshot unavailable"};
        const auto it = state->names->find(pid);
        if (it == state->names->end()) return Failure{"no snapshot entry"};
        return it->second;
      },
      [](ProcessId pid) { return percentOf(pid); },
  };
}

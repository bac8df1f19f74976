// A console program for the relaunch tests under Wine: it appends one line to kfwitness.log in its
// current folder: its process id, the ids of the processes attached to its console
// (GetConsoleProcessList), its console's window ("none", "hidden" or "visible"), and the command
// line of the process that started it, separated by '|'.
#include <windows.h>
// After windows.h, which they build on.
#include <tlhelp32.h>
#include <winternl.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), text.data(), size,
                        nullptr, nullptr);
  }
  return text;
}

DWORD parentId() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

// Read from the parent's process parameters, the one way Wine offers; "?" when it cannot be read.
std::wstring commandLineOf(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return L"?";
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  SIZE_T got = 0;
  std::vector<wchar_t> line;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) ==
          0 &&
      ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &got) &&
      ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &got)) {
    line.resize(parameters.CommandLine.Length / sizeof(wchar_t));
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                           parameters.CommandLine.Length, &got)) {
      line.clear();
    }
  }
  CloseHandle(process);
  if (line.empty()) return L"?";
  return std::wstring(line.begin(), line.end());
}

// A console window the user could see (and close, ending the program) is what a relaunch must not
// bring; with a display, Wine shows it as Windows does.
const char* consoleWindow() {
  const HWND window = GetConsoleWindow();
  if (window == nullptr) return "none";
  return IsWindowVisible(window) ? "visible" : "hidden";
}

}  // namespace

int main() {
  std::string text = std::to_string(GetCurrentProcessId()) + "|";
  DWORD ids[64];
  const DWORD count = GetConsoleProcessList(ids, 64);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (i > 0) text += ' ';
    text += std::to_string(ids[i]);
  }
  text += '|';
  text += consoleWindow();
  text += '|';
  text += utf8(commandLineOf(parentId()));
  text += '\n';

  // One appending write per run, so several runs leave one whole line each.
  const HANDLE file =
      CreateFileW(L"kfwitness.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok ? 0 : 1;
}

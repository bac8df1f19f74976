// Starts appstarter.exe as the front end does on Windows: hidden (Node's windowsHide, which is
// CREATE_NO_WINDOW and SW_HIDE), so that it runs in a console without a window, with a pipe as its
// standard input and our own standard output and error. It joins that console itself, so that a
// program that wrongly shared it would find us in it too, forwards our standard input, and ends
// with appstarter's status. Usage: hidden_start <appstarter.exe> [<file> <lines>]: with a file,
// it stays in the console, after appstarter has ended, until the file holds that many lines (or
// 20 s have passed).
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void say(HANDLE err, const std::string& text) {
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

size_t lineCount(const wchar_t* file) {
  std::ifstream in(file, std::ios::binary);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace

// The arguments as UTF-16 from the command line itself, not through wmain: not every mingw-w64
// toolchain links a wmain program (-municode).
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || (argc != 2 && argc != 4)) return 64;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 65;
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = readEnd;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                      &process)) {
    say(err, "hidden_start: CreateProcessW failed with " + std::to_string(GetLastError()));
    return 66;
  }
  CloseHandle(readEnd);

  // The console exists once appstarter has begun; it waits for its request until we forward it.
  FreeConsole();
  bool attached = false;
  for (int i = 0; i < 1000 && !attached; ++i) {
    attached = AttachConsole(process.dwProcessId) != 0;
    if (!attached) Sleep(10);
  }
  if (!attached) say(err, "hidden_start: cannot join appstarter's console");

  char buffer[4096];
  DWORD got = 0;
  DWORD written = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (!WriteFile(writeEnd, buffer, got, &written, nullptr)) break;
  }
  CloseHandle(writeEnd);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  if (argc == 4) {
    const size_t lines = std::wcstoul(argv[3], nullptr, 10);
    for (int i = 0; i < 400 && lineCount(argv[2]) < lines; ++i) Sleep(50);
  }
  return static_cast<int>(status);
}

// A program for the relaunch tests under Wine: it appends one line to kfmarker.log in its current
// folder, with the command line it received and the type of each of its standard handles. With a
// file kfmarker.wait in that folder it first stays alive for three seconds.
#include <windows.h>

#include <string>

int main() {
  if (GetFileAttributesW(L"kfmarker.wait") != INVALID_FILE_ATTRIBUTES) Sleep(3000);
  const wchar_t* commandLine = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) {
    WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, text.data(), size, nullptr, nullptr);
  }
  text += '|';
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    text += std::to_string(GetFileType(GetStdHandle(which)));
    text += which == STD_ERROR_HANDLE ? '\n' : ' ';
  }

  // One appending write per run, so several runs leave one whole line each.
  const HANDLE file =
      CreateFileW(L"kfmarker.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok ? 0 : 1;
}

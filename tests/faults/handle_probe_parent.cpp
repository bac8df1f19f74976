// Starts appstarter.exe the way a front end with extra inheritable handles would, asks it to start
// handle_probe_child.exe, and reports what the child found. Usage: parent <appstarter> <child>
// (Unix paths under Wine are mapped to drive Z:). Exit status 0 only when the child saw no
// inherited pipe.
#include <windows.h>

#include <cstdio>
#include <string>

#include "wine_path.hpp"

namespace {

bool writeFileText(const char* name, const std::string& text) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  // The handles a front end could hold: two inheritable pipes that are not the standard streams.
  HANDLE extra[4] = {};
  if (!CreatePipe(&extra[0], &extra[1], &inherit, 0) ||
      !CreatePipe(&extra[2], &extra[3], &inherit, 0))
    return 3;
  std::string values;
  for (HANDLE h : extra) values += std::to_string(reinterpret_cast<uintptr_t>(h)) + "\n";
  DeleteFileA("probe-result.txt");
  if (!writeFileText("probe-handles.txt", values)) return 3;

  HANDLE inRead = nullptr, inWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return 3;
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

  PROCESS_INFORMATION pi{};
  if (!startWithStreams(argv[1], inRead, GetStdHandle(STD_OUTPUT_HANDLE),
                        GetStdHandle(STD_ERROR_HANDLE), pi))
    return 4;
  const std::string request = windowsPath(argv[2]) + "*";
  DWORD written = 0;
  WriteFile(inWrite, request.data(), static_cast<DWORD>(request.size()), &written, nullptr);
  CloseHandle(inWrite);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  if (status != 0) return 5;

  for (int i = 0; i < 300; ++i) {
    FILE* f = std::fopen("probe-result.txt", "rb");
    if (f != nullptr) {
      char buf[256] = {};
      const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      std::printf("%.*s\n", static_cast<int>(n), buf);
      return std::string(buf, n) == "clean" ? 0 : 1;
    }
    Sleep(100);
  }
  std::printf("the child never reported\n");
  return 6;
}

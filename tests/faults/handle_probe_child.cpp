// Started by appstarter with no arguments: reads the parent's handle values and says whether any of
// them is an open pipe here, i.e. whether appstarter let it be inherited.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  FILE* f = std::fopen("probe-handles.txt", "rb");
  if (f == nullptr) return 1;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string result = "clean";
  for (const char* p = buf; p < buf + n;) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 10);
    if (end == p) break;
    p = end + 1;
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
    DWORD flags = 0;
    if (GetHandleInformation(h, &flags) && GetFileType(h) == FILE_TYPE_PIPE)
      result = "leaked " + std::to_string(v);
  }
  FILE* out = std::fopen("probe-result.txt.tmp", "wb");
  if (out == nullptr) return 1;
  std::fwrite(result.data(), 1, result.size(), out);
  std::fclose(out);
  return MoveFileA("probe-result.txt.tmp", "probe-result.txt") ? 0 : 1;
}

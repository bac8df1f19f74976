#include <windows.h>

#include <memory>
#include <vector>

#include "program_start.hpp"
#include "win_error.hpp"
#include "win_search.hpp"
#include "win_text.hpp"

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

OwnedHandle own(HANDLE h) {
  return OwnedHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

std::wstring wide(std::string_view utf8) {
  const std::u16string u = toUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view w) {
  return toUtf8(std::u16string(w.begin(), w.end()));
}

std::optional<std::string> environmentVariable(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The value may change between the two calls; retry until it fits. No test can make the block
  // fail to read or change the value in between.
  for (;;) {
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    if (got == 0) return std::string();
    if (got < size) return narrow(std::wstring_view(value.data(), got));
    size = got;
  }
}

FileKind fileKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::File;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  const OwnedHandle file =
      own(CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

struct AttributeList {
  std::vector<unsigned char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
};

std::string creationFailure(const std::string& file, DWORD error) {
  return forkExecFailure(file, systemErrorMessage(error));
}

}  // namespace

std::string systemErrorMessage(uint32_t code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(kFlags, nullptr, code, language,
                                   reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) continue;
    const std::string text = narrow(std::wstring_view(buffer, n));
    LocalFree(buffer);
    return systemMessageText(text, code);
  }
  return systemMessageText({}, code);
}

std::optional<std::string> startProgram(const std::string& path) {
  const SearchEnvironment env{
      environmentVariable(L"PATHEXT"), environmentVariable(L"PATH"),
      environmentVariable(L"NoDefaultCurrentDirectoryInExePath").has_value()};
  const Resolution resolved = resolveProgram(path, env, FileQuery{fileKind, fileIdentity});
  if (!resolved.failure.empty()) return resolved.failure;
  const std::string& file = resolved.file;

  // One inheritable handle on the null device serves all three standard streams, and the handle
  // list makes it the only handle the program inherits: the front end's pipes stay with us.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const OwnedHandle nul =
      own(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) return creationFailure(file, GetLastError());

  AttributeList attributes;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
  // These two fail only on arguments the code never passes, so no test reaches their failures.
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return creationFailure(file, GetLastError());
  }
  attributes.list = list;
  HANDLE inherited = nul.get();
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                 sizeof(inherited), nullptr, nullptr)) {
    return creationFailure(file, GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited;
  startup.StartupInfo.hStdOutput = inherited;
  startup.StartupInfo.hStdError = inherited;
  startup.lpAttributeList = list;

  const std::wstring application = wide(file);
  std::wstring commandLine = wide(programCommandLine(file, path));
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &process)) {
    return creationFailure(file, GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

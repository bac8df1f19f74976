#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program_start.hpp"
#include "relaunch.hpp"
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

// The absolute form of `path`, against the current directory; none when the system cannot give it.
std::optional<std::string> fullPath(const std::string& path) {
  const std::wstring w = wide(path);
  DWORD size = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  // Should the answer grow between the two calls, ask again with the room it needs.
  while (size != 0) {
    std::wstring full(size, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), size, full.data(), nullptr);
    if (got == 0) return std::nullopt;
    if (got < size) return narrow(std::wstring_view(full.data(), got));
    size = got;
  }
  return std::nullopt;
}

// A list that lets the new process inherit `handle` and nothing else. `failure` holds the error
// code when the system refused to build it.
class InheritOnly {
 public:
  explicit InheritOnly(HANDLE handle) : handle_(handle) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    // These two fail only on arguments the code never passes, so no test reaches their failures.
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      failure = GetLastError();
      return;
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_,
                                   sizeof(handle_), nullptr, nullptr)) {
      failure = GetLastError();
    }
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD failure = ERROR_SUCCESS;

 private:
  HANDLE handle_;  // the list points at this member, so it lives as long as the list
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// One inheritable handle on the null device, to serve as all three standard streams.
OwnedHandle openNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return own(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Failure creationFailure(const std::string& file, DWORD error) {
  return {forkExecFailure(file, systemErrorMessage(error))};
}

Result<void> createProcess(const std::string& file, const std::string& path, HANDLE streams,
                           const InheritOnly& inherited) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams;
  startup.StartupInfo.hStdOutput = streams;
  startup.StartupInfo.hStdError = streams;
  startup.lpAttributeList = inherited.get();

  const Result<std::string> line = programCommandLine(file, path);
  if (!line.ok()) return Failure{line.error};
  const std::wstring application = wide(file);
  std::wstring commandLine = wide(line.value);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &process)) {
    return creationFailure(file, GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace

Result<void> startProgram(const std::string& path) {
  const SearchEnvironment env{
      environmentVariable(L"PATHEXT"), environmentVariable(L"PATH"),
      environmentVariable(L"NoDefaultCurrentDirectoryInExePath").has_value()};
  const SearchResult resolved = resolveProgram(path, env, FileQuery{fileKind, fileIdentity});
  if (!resolved.ok()) return Failure{execFailure(path, resolved.error)};
  // A batch file is named to the command processor by its full path, so that it runs the very
  // file checked here.
  const std::optional<std::string> full =
      isBatchFile(resolved.value) ? fullPath(resolved.value) : resolved.value;
  if (!full) return creationFailure(resolved.value, GetLastError());
  const std::string& file = *full;

  const OwnedHandle nul = openNullDevice();
  if (!nul) return creationFailure(file, GetLastError());
  // The null device is the only handle the program inherits: the front end's pipes stay with us.
  const InheritOnly inherited(nul.get());
  if (inherited.failure != ERROR_SUCCESS) return creationFailure(file, inherited.failure);
  return createProcess(file, path, nul.get(), inherited);
}

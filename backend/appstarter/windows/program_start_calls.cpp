#include <windows.h>
// After windows.h, which they build on.
#include <objbase.h>
#include <shellapi.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program_start.hpp"
#include "relaunch.hpp"
#include "windows/error_calls.hpp"
#include "windows/image.hpp"
#include "windows/program_start_calls.hpp"
#include "windows/search.hpp"
#include "windows/text.hpp"

namespace {

// The start's rules read a program's header and pick the shell's show command by these values;
// here they must be the system's.
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == kDosLfanewOffset);
static_assert(sizeof(IMAGE_FILE_HEADER) == kCoffHeaderSize);
static_assert(offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader) == kCoffOptionalHeaderSizeOffset);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, Subsystem) == kOptionalSubsystemOffset);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem) == kOptionalSubsystemOffset);
static_assert(IMAGE_NT_OPTIONAL_HDR32_MAGIC == kOptionalMagicPe32);
static_assert(IMAGE_NT_OPTIONAL_HDR64_MAGIC == kOptionalMagicPe32Plus);
static_assert(IMAGE_SUBSYSTEM_UNKNOWN == kSubsystemUnknown);
static_assert(IMAGE_SUBSYSTEM_WINDOWS_GUI == kSubsystemWindowsGui);
static_assert(IMAGE_SUBSYSTEM_WINDOWS_CUI == kSubsystemWindowsCui);
static_assert(SW_HIDE == kShowHidden);
static_assert(SW_SHOWNORMAL == kShowNormal);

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

// The folder the system's own programs live in, where the command processor is taken from (not
// from ComSpec, which anyone who sets our environment could point elsewhere).
std::optional<std::string> systemDirectory() {
  UINT size = GetSystemDirectoryW(nullptr, 0);
  while (size != 0) {
    std::wstring dir(size, L'\0');
    const UINT got = GetSystemDirectoryW(dir.data(), size);
    if (got == 0) return std::nullopt;
    if (got < size) return narrow(std::wstring_view(dir.data(), got));
    size = got;
  }
  return std::nullopt;
}

std::optional<std::wstring> currentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  while (size != 0) {
    std::wstring dir(size, L'\0');
    const DWORD got = GetCurrentDirectoryW(size, dir.data());
    if (got == 0) return std::nullopt;
    if (got < size) return dir.substr(0, got);
    size = got;
  }
  return std::nullopt;
}

uint32_t createProcess(const StartPlan& plan) {
  const OwnedHandle nul = openNullDevice();
  if (!nul) return GetLastError();
  // The null device is the only handle the program inherits: the front end's pipes stay with us.
  const InheritOnly inherited(nul.get());
  if (inherited.failure != ERROR_SUCCESS) return inherited.failure;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = nul.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = inherited.get();

  // CREATE_NO_WINDOW: a console program gets a console of its own, without a window ("a console
  // application without a console window", in CreateProcessW's flags), as a program started on
  // Linux gets a session of its own and no terminal. Sharing ours would tie it to the front end's
  // hidden console; a new console with a window (CREATE_NEW_CONSOLE) would show the user a blank
  // window, its streams being the null device, whose closing ends the program. Programs with a
  // window of their own ignore the flag. CREATE_UNICODE_ENVIRONMENT: lpEnvironment's documentation
  // asks for it when the block inherited is the parent's and holds Unicode characters, as ours
  // does.
  constexpr DWORD kFlags =
      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  const std::wstring application = wide(plan.application);
  std::wstring commandLine = wide(plan.commandLine);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, kFlags,
                      nullptr, nullptr, &startup.StartupInfo, &process)) {
    return GetLastError();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ERROR_SUCCESS;
}

struct ComScope {
  bool initialized;
  ~ComScope() {
    if (initialized) CoUninitialize();
  }
};

// Up to `size` bytes from the start of `file`; what could be read.
std::string readHead(const std::string& file, size_t size) {
  const OwnedHandle handle = own(CreateFileW(
      wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return {};
  std::string head(size, '\0');
  DWORD got = 0;
  if (!ReadFile(handle.get(), head.data(), static_cast<DWORD>(size), &got, nullptr)) return {};
  head.resize(got);
  return head;
}

// The shell's start, which asks the user for consent when the program must be elevated.
uint32_t shellExecute(const std::string& file, int show) {
  // ShellExecuteExW may hand the start to a shell extension that needs COM in a single-threaded
  // apartment, initialized as its remarks show.
  const ComScope com{
      SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))};
  const std::wstring target = wide(file);
  const std::optional<std::wstring> folder = currentDirectory();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No message box of the shell's own (the failure is reported as text), and no return before
  // the start is done, since we end right after it.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = target.c_str();
  info.lpDirectory = folder ? folder->c_str() : nullptr;
  // Chosen by the program's kind (elevatedShow): never SW_SHOWDEFAULT, which would take the hidden
  // start the front end gave us.
  info.nShow = show;
  if (ShellExecuteExW(&info)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error != ERROR_SUCCESS) return error;
  // A failure without a last error still carries the shell's code, which shares the system's
  // numbers below 32.
  const auto code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.hInstApp));
  return code != 0 ? code : ERROR_INVALID_FUNCTION;
}

}  // namespace

StartLayer systemStartLayer() {
  return {createProcess, shellExecute, readHead,
          [](uint32_t code) { return systemErrorMessage(code); }};
}

Result<void> startProgram(const std::string& path, const StartLayer& layer) {
  // The system's answer, not the variable itself: Microsoft asks callers to use it, as where the
  // setting lives may change ("NeedCurrentDirectoryForExePathW", remarks).
  const bool noCurrentDirectory = !NeedCurrentDirectoryForExePathW(wide(path).c_str());
  const SearchEnvironment env{environmentVariable(L"PATHEXT"), environmentVariable(L"PATH"),
                              noCurrentDirectory};
  const SearchResult resolved = resolveProgram(path, env, FileQuery{fileKind, fileIdentity});
  if (!resolved.ok()) return Failure{execFailure(path, resolved.error)};
  if (!isBatchFile(resolved.value)) {
    const Result<StartPlan> plan = startPlan(resolved.value, path, {});
    if (!plan.ok()) return Failure{plan.error};
    return startWithConsent(resolved.value, plan.value, layer);
  }

  // A batch file is named to the command processor by its full path, so that it runs the very
  // file checked here.
  const std::optional<std::string> full = fullPath(resolved.value);
  if (!full) return creationFailure(resolved.value, GetLastError());
  const std::optional<std::string> system = systemDirectory();
  if (!system) return creationFailure(*full, GetLastError());
  const Result<StartPlan> plan = startPlan(*full, path, *system);
  if (!plan.ok()) return Failure{plan.error};
  return startWithConsent(*full, plan.value, layer);
}

Result<void> startProgram(const std::string& path) {
  return startProgram(path, systemStartLayer());
}

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <oleauto.h>
#include <wbemidl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utf8.hpp"
#include "windows/error_calls.hpp"
#include "windows/management_calls.hpp"

namespace {

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComReleaser>;

struct VariantHolder {
  VARIANT value;
  VariantHolder() { VariantInit(&value); }
  ~VariantHolder() { VariantClear(&value); }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
};

struct BstrHolder {
  BSTR text;
  explicit BstrHolder(const wchar_t* from) : text(SysAllocString(from)) {}
  ~BstrHolder() { SysFreeString(text); }
  BstrHolder(const BstrHolder&) = delete;
  BstrHolder& operator=(const BstrHolder&) = delete;
};

std::string utf8(const wchar_t* text, UINT length) {
  return toUtf8(std::u16string(text, text + length));
}

// The message module of the management service's own codes, loaded once as data and kept; by its
// full path, as it is not in the system folder itself.
HMODULE managementMessages() {
  static const HMODULE module = [] {
    const std::wstring path = managementMessagesPath();
    return path.empty() ? nullptr : LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return module;
}

// The module's text for a code in one language, as UTF-8; empty when it has none.
std::string moduleMessage(HMODULE module, uint32_t code, DWORD language) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* wide = nullptr;
  const DWORD length =
      FormatMessageW(kFlags, module, code, language, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
  std::string text = length > 0 && wide != nullptr ? utf8(wide, length) : std::string();
  if (wide != nullptr) LocalFree(wide);
  return text;
}

Failure comFailure(const char* call, HRESULT hr) {
  return Failure{managementCodeText(call, static_cast<uint32_t>(hr))};
}

// A failed call and the code it failed with, by which the client tells a connection that is gone.
ManagementAnswer<void> callFailure(const char* call, HRESULT hr) {
  return {comFailure(call, hr), static_cast<uint32_t>(hr)};
}

// COM set up and ROOT\CIMV2 connected on the worker thread; never torn down: COM stays up for the
// run.
struct Connection {
  ComPtr<IWbemServices> services;

  ManagementAnswer<void> connect() {
    services.reset();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return callFailure("CoInitializeEx", hr);
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(hr) && hr != RPC_E_TOO_LATE) return callFailure("CoInitializeSecurity", hr);
    IWbemLocator* rawLocator = nullptr;
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(&rawLocator));
    if (FAILED(hr)) return callFailure("CoCreateInstance(WbemLocator)", hr);
    const ComPtr<IWbemLocator> locator(rawLocator);
    const BstrHolder ns(L"ROOT\\CIMV2");
    IWbemServices* rawServices = nullptr;
    hr = locator->ConnectServer(ns.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                &rawServices);
    if (FAILED(hr)) return callFailure("IWbemLocator::ConnectServer", hr);
    services.reset(rawServices);
    hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
      services.reset();
      return callFailure("CoSetProxyBlanket", hr);
    }
    return {Result<void>()};
  }

  // Runs `query` and hands each object to `visit`. It waits as long as the service takes: the
  // caller on the other side of the worker is the one that gives up after the limit.
  template <typename Visit>
  ManagementAnswer<void> run(const wchar_t* query, Visit&& visit) {
    const BstrHolder language(L"WQL");
    const BstrHolder text(query);
    IEnumWbemClassObject* rawEnum = nullptr;
    const HRESULT hr = services->ExecQuery(language.text, text.text,
                                           WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                           nullptr, &rawEnum);
    if (FAILED(hr)) return callFailure("IWbemServices::ExecQuery", hr);
    const ComPtr<IEnumWbemClassObject> results(rawEnum);
    for (;;) {
      IWbemClassObject* rawObject = nullptr;
      ULONG returned = 0;
      const HRESULT next = results->Next(-1 /* WBEM_INFINITE */, 1, &rawObject, &returned);
      if (FAILED(next)) return callFailure("IEnumWbemClassObject::Next", next);
      if (returned == 0 || rawObject == nullptr) return {Result<void>()};  // WBEM_S_FALSE: no more
      const ComPtr<IWbemClassObject> object(rawObject);
      Result<void> visited = visit(*object);
      if (!visited.ok()) return {std::move(visited)};
    }
  }
};

// A numeric property as an unsigned 32-bit value (WMI hands uint32 over as VT_I4).
Result<void> uintProperty(IWbemClassObject& object, const wchar_t* name, uint32_t& out) {
  VariantHolder value;
  const HRESULT hr = object.Get(name, 0, &value.value, nullptr, nullptr);
  if (FAILED(hr)) return comFailure("IWbemClassObject::Get", hr);
  if (value.value.vt == VT_NULL || value.value.vt == VT_EMPTY) {
    out = 0;
    return Result<void>();
  }
  if (FAILED(VariantChangeType(&value.value, &value.value, 0, VT_UI4))) {
    return Failure{"Win32_Processor: a property that is not a number"};
  }
  out = value.value.ulVal;
  return Result<void>();
}

Result<void> textProperty(IWbemClassObject& object, const wchar_t* name, std::string& out) {
  VariantHolder value;
  const HRESULT hr = object.Get(name, 0, &value.value, nullptr, nullptr);
  if (FAILED(hr)) return comFailure("IWbemClassObject::Get", hr);
  out = value.value.vt == VT_BSTR && value.value.bstrVal != nullptr
            ? utf8(value.value.bstrVal, SysStringLen(value.value.bstrVal))
            : std::string();
  return Result<void>();
}

ManagementAnswer<int> coreCountQuery(Connection& connection) {
  uint64_t cores = 0;
  const ManagementAnswer<void> asked =
      connection.run(L"SELECT NumberOfCores FROM Win32_Processor", [&](IWbemClassObject& object) {
        uint32_t count = 0;
        Result<void> read = uintProperty(object, L"NumberOfCores", count);
        cores += count;
        return read;
      });
  if (!asked.result.ok()) return {Failure{asked.result.error}, asked.code};
  return {Result(static_cast<int>(cores))};
}

ManagementAnswer<std::vector<CPUInfo>> descriptionQuery(Connection& connection) {
  std::vector<CPUInfo> entries;
  const ManagementAnswer<void> asked = connection.run(
      L"SELECT Name, MaxClockSpeed FROM Win32_Processor", [&](IWbemClassObject& object) {
        CPUInfo entry;
        uint32_t mhz = 0;
        Result<void> read = textProperty(object, L"Name", entry.ModelName);
        if (read.ok()) read = uintProperty(object, L"MaxClockSpeed", mhz);
        entry.Mhz = static_cast<double>(mhz);
        entries.push_back(std::move(entry));
        return read;
      });
  if (!asked.result.ok()) return {Failure{asked.result.error}, asked.code};
  return {Result(std::move(entries))};
}

}  // namespace

void* managementMessagesModule() {
  return managementMessages();
}

std::wstring managementMessagesPath() {
  UINT size = GetSystemDirectoryW(nullptr, 0);
  // Should the answer grow between the two calls, ask again with the room it needs.
  while (size != 0) {
    std::wstring folder(size, L'\0');
    const UINT got = GetSystemDirectoryW(folder.data(), size);
    if (got == 0) break;
    if (got < size) return managementMessagesFile(std::wstring_view(folder.data(), got));
    size = got;
  }
  return {};
}

std::string managementCodeText(std::string_view call, uint32_t code) {
  std::string fromModule;
  if (const HMODULE module = managementMessages()) {
    for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
      fromModule = moduleMessage(module, code, language);
      if (!fromModule.empty()) break;
    }
  }
  return managementErrorText(call, code, fromModule, systemErrorMessage(code));
}

ManagementCalls windowsManagementCalls() {
  auto connection = std::make_shared<Connection>();
  return ManagementCalls{
      [connection] { return connection->connect(); },
      [connection] { return coreCountQuery(*connection); },
      [connection] { return descriptionQuery(*connection); },
  };
}

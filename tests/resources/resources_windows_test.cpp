// Windows shows what each program is (version resource) and runs it with the user's own rights on
// Windows 10 and 11 (manifest); both are read here the way the system reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The programs sit in the build's bin folder, beside the tests folder this test runs from.
std::wstring shippedProgram(const std::wstring& name) {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"..\\bin\\" + name;
}

struct VersionInfo {
  std::vector<char> data;

  std::wstring text(const wchar_t* key) const {
    const std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), sub.c_str(), &value, &length) || length == 0) return L"";
    return static_cast<const wchar_t*>(value);
  }

  const VS_FIXEDFILEINFO* fixed() const {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }
};

VersionInfo versionInfo(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  VersionInfo info;
  if (size == 0) return info;
  info.data.resize(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data.data())) info.data.clear();
  return info;
}

struct ModuleFree {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};

std::string manifest(const std::wstring& file) {
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree> module(
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return "";
  // CREATEPROCESS_MANIFEST_RESOURCE_ID of type RT_MANIFEST.
  HRSRC found = FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == nullptr) return "";
  HGLOBAL loaded = LoadResource(module.get(), found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return "";
  return std::string(static_cast<const char*>(bytes), SizeofResource(module.get(), found));
}

class ShippedProgram : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(ShippedProgram, CarriesItsVersionResource) {
  const std::wstring name = GetParam();
  const VersionInfo info = versionInfo(shippedProgram(name + L".exe"));
  ASSERT_FALSE(info.data.empty()) << "no version resource";
  EXPECT_EQ(info.text(L"ProductName"), L"Kestrelfox");
  EXPECT_EQ(info.text(L"ProductVersion"), KF_VERSION_TEXT);
  EXPECT_EQ(info.text(L"FileVersion"), KF_VERSION_TEXT);
  EXPECT_EQ(info.text(L"OriginalFilename"), name + L".exe");
  EXPECT_EQ(info.text(L"FileDescription").rfind(L"Kestrelfox - ", 0), 0U);

  const VS_FIXEDFILEINFO* fixed = info.fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>((KF_VERSION_MAJOR << 16) | KF_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KF_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_P(ShippedProgram, RunsAsInvokerOnWindows10And11) {
  const std::string text = manifest(shippedProgram(std::wstring(GetParam()) + L".exe"));
  ASSERT_FALSE(text.empty()) << "no application manifest";
  EXPECT_NE(text.find(R"(level="asInvoker")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(uiAccess="false")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos)
      << text;
}

TEST_P(ShippedProgram, IsLongPathAware) {
  const std::string text = manifest(shippedProgram(std::wstring(GetParam()) + L".exe"));
  EXPECT_NE(
      text.find(
          R"(<windowsSettings xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings">)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Programs, ShippedProgram,
                         ::testing::Values(L"hostgauge", L"loadscan", L"appstarter"));

}  // namespace

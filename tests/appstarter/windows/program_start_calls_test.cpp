// The real start layer under Wine. Wine does not enforce the execution level a manifest asks for,
// so CreateProcessW never answers ERROR_ELEVATION_REQUIRED here: the elevation is stood in for by a
// creation that answers 740, and what runs for real is the shell's start after it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "relaunch.hpp"
#include "windows/program_start_calls.hpp"
#include "windows/start.hpp"

namespace {

// CTest gives Unix paths; under Wine drive Z: is the Unix root.
std::string windowsPath(std::string p) {
  if (!p.empty() && p.front() == '/') {
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
    p = "Z:" + p;
  }
  return p;
}

// A fresh folder as the current one for the duration of a test.
struct ScratchFolder {
  std::wstring previous;
  std::wstring path;
  ScratchFolder() {
    wchar_t buffer[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, buffer);
    previous = buffer;
    GetTempPathW(MAX_PATH, buffer);
    path = std::wstring(buffer) + L"kf-shell-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path.c_str(), nullptr);
    SetCurrentDirectoryW(path.c_str());
  }
  ~ScratchFolder() {
    SetCurrentDirectoryW(previous.c_str());
    DeleteFileW((path + L"\\kfmarker.log").c_str());
    RemoveDirectoryW(path.c_str());
  }
};

std::string waitForLine(const char* file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line)) return line;
    Sleep(50);
  }
  return "";
}

TEST(SystemStartLayer, TheShellStartsAPlainProgramAfterElevationIsAskedFor) {
  const ScratchFolder folder;
  StartLayer layer = systemStartLayer();
  int created = 0;
  layer.createProcess = [&created](const StartPlan&) {
    ++created;
    return kErrorElevationRequired;
  };
  std::string out;
  std::string err;
  const RelaunchOps ops{
      [&layer](const std::string& path) { return startProgram(path, layer); },
      [&out](std::string_view text) { out += text; },
      [&err](std::string_view text) { err += text; },
  };
  const std::string marker = windowsPath(KF_MARKER_EXE);
  Reopen_function(marker, ops);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "Iniciado: " + marker + "\n");
  EXPECT_EQ(created, 1);
  // The shell started it in our current folder, where it logs.
  EXPECT_NE(waitForLine("kfmarker.log"), "");
}

// The shell's own failure is the one reported, worded as any creation failure.
TEST(SystemStartLayer, TheShellsFailureIsReportedWithItsText) {
  StartLayer layer = systemStartLayer();
  layer.createProcess = [](const StartPlan&) { return kErrorElevationRequired; };
  const std::string missing = "Z:\\kf-nowhere\\nope.exe";
  const uint32_t code = layer.shellExecute(missing);
  ASSERT_NE(code, 0U);
  const Result<void> r = startProgram(missing, layer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "fork/exec " + missing + ": " + layer.message(code));
}

}  // namespace

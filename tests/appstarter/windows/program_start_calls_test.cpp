// The real start layer under Wine. Wine does not enforce the execution level a manifest asks for,
// so CreateProcessW never answers ERROR_ELEVATION_REQUIRED here: the elevation is stood in for by a
// creation that answers 740, and what runs for real is the shell's start after it.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "relaunch.hpp"
#include "windows/image.hpp"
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
    DeleteFileW((path + L"\\kfwitness.log").c_str());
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

// With a display Wine shows a new console's window as Windows does, so the shell's start of a
// console program must ask for it hidden: the witness, a console program, logs whether its new
// console's window is one the user could see.
TEST(SystemStartLayer, TheShellStartsAnElevatedConsoleProgramHidden) {
  const ScratchFolder folder;
  StartLayer layer = systemStartLayer();
  layer.createProcess = [](const StartPlan&) { return kErrorElevationRequired; };
  const std::string witness = windowsPath(KF_WITNESS_EXE);
  ASSERT_TRUE(startProgram(witness, layer).ok());
  // Its id | the ids on its console | its console's window | its parent's command line.
  const std::string line = waitForLine("kfwitness.log");
  ASSERT_NE(line, "");
  const size_t window = line.find('|', line.find('|') + 1) + 1;
  // SW_SHOWNORMAL, as before, gives "visible".
  EXPECT_EQ(line.substr(window, line.find('|', window) - window), "hidden") << line;
}

// The header of real programs: the system's command processor is a console program, its Notepad
// has a window, and so is this build's own console program.
TEST(SystemStartLayer, TheHeadersOfRealPrograms) {
  wchar_t buffer[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(buffer, MAX_PATH), 0U);
  const std::wstring system(buffer);
  const auto narrowPath = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
  const StartLayer layer = systemStartLayer();
  const auto show = [&layer](const std::string& file) {
    return elevatedShow(layer.readHead(file, kImageHeadBytes));
  };
  EXPECT_EQ(show(narrowPath(system + L"\\cmd.exe")), kShowHidden);
  EXPECT_EQ(show(narrowPath(system + L"\\notepad.exe")), kShowNormal);
  EXPECT_EQ(show(windowsPath(KF_MARKER_EXE)), kShowHidden);
  EXPECT_EQ(layer.readHead("Z:\\kf-nowhere\\nope.exe", kImageHeadBytes), "");
}

// The shell's own failure is the one reported, worded as any creation failure.
TEST(SystemStartLayer, TheShellsFailureIsReportedWithItsText) {
  StartLayer layer = systemStartLayer();
  layer.createProcess = [](const StartPlan&) { return kErrorElevationRequired; };
  const std::string missing = "Z:\\kf-nowhere\\nope.exe";
  const uint32_t code = layer.shellExecute(missing, kShowNormal);
  ASSERT_NE(code, 0U);
  const Result<void> r = startProgram(missing, layer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "fork/exec " + missing + ": " + layer.message(code));
}

}  // namespace

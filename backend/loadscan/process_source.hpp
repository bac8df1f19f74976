#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

using ProcessId = std::uint32_t;

// What the scan asks the system. Each operation answers with its value or an error text.
struct ProcessSource {
  // Every running process, in the system's order. Fails only when the enumeration itself fails.
  std::function<Result<std::vector<ProcessId>>()> listProcesses;
  // The executable file name, with extension and without folder, in UTF-8.
  std::function<Result<std::string>(ProcessId)> processName;
  // Average processor use since the process started, in percent of one processor.
  std::function<Result<double>(ProcessId)> cpuPercent;
  // The names, upper-cased, under which this system runs the application's own processes beside
  // those every system shares (on macOS, Electron's helpers); the scan leaves them out too.
  std::span<const std::string_view> ownNames{};
};

// The running system's source. On Windows this also enables the debug privilege once, silently.
ProcessSource makeSystemSource();

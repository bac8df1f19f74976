#pragma once

#include <cstdint>
#include <functional>
#include <string>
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
};

// The running system's source. On Windows this also enables the debug privilege once, silently.
ProcessSource makeSystemSource();

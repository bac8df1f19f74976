#include <cstdint>
#include <string>

#include "linux/kernel_file_calls.hpp"
#include "linux/system_info_calls.hpp"
#include "memory_load.hpp"

// Memory: /proc/meminfo's total and available figures.

std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::string_view line = nextLine(text);
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    line = trim(line.substr(key.size() + 1));
    if (line.size() >= 2 && line.substr(line.size() - 2) == "kB") line.remove_suffix(2);
    const auto kb = parseInteger<uint64_t>(line);
    if (!kb || *kb > UINT64_MAX / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

Result<MemoryStatus> readMemoryStatus(FileReader& files) {
  if (files.read(files.meminfoFile, files.small, true) != FileState::Read) {
    return Failure{"/proc/meminfo: cannot be read"};
  }
  const auto text = files.small.view();
  const auto total = meminfoBytes(text, "MemTotal");
  const auto available = meminfoBytes(text, "MemAvailable");
  if (!total || *total == 0) return Failure{"/proc/meminfo: no MemTotal"};
  if (!available) return Failure{"/proc/meminfo: no MemAvailable"};
  MemoryStatus vm;
  vm.Total = *total;
  vm.Available = *available;
  // An available figure above the total (a foreign or broken meminfo) must not wrap used around.
  vm.Used = vm.Available < vm.Total ? vm.Total - vm.Available : 0;
  vm.UsedPercent = static_cast<double>(memoryLoad(vm.Used, vm.Total));
  return Result(vm);
}

Result<MemoryStatus> readMemoryStatus(const std::string& root) {
  FileReader files(root);
  return readMemoryStatus(files);
}

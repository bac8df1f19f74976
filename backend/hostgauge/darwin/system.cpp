#include "darwin/system.hpp"

#include <algorithm>
#include <limits>

#include "memory_load.hpp"

namespace {

// A sum of page counts that stops at the largest count instead of wrapping.
uint64_t addPages(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

Result<int> darwinProcessorCount(std::optional<int64_t> count, std::string_view name) {
  if (!count || *count < 1 || *count > std::numeric_limits<int>::max()) {
    return Failure{std::string(name) + ": no processor count"};
  }
  return Result(static_cast<int>(*count));
}

std::vector<CPUInfo> darwinProcessorDescription(const DarwinProcessorValues& values) {
  const auto hertz = values.cpuFrequencyMax ? values.cpuFrequencyMax : values.cpuFrequency;
  const bool clock = !values.translated && hertz && *hertz > 0;
  return {CPUInfo{values.brandString.value_or(std::string()),
                  clock ? static_cast<double>(*hertz) / 1e6 : 0}};
}

Result<MemoryStatus> darwinMemoryStatus(const DarwinMemoryValues& values) {
  if (values.memSize == 0) return Failure{"hw.memsize: no memory size"};
  if (values.pageSize == 0) return Failure{"no page size"};
  const uint64_t app = values.internalPages - std::min(values.purgeablePages, values.internalPages);
  const uint64_t pages = addPages(addPages(app, values.wiredPages), values.compressorPages);
  // Within the total's pages the product cannot wrap; past them, used is all of it.
  const uint64_t totalPages = values.memSize / values.pageSize;
  MemoryStatus vm;
  vm.Total = values.memSize;
  vm.Used = pages > totalPages ? vm.Total : pages * values.pageSize;
  vm.Available = vm.Total - vm.Used;
  vm.UsedPercent = static_cast<double>(memoryLoad(vm.Used, vm.Total));
  return Result(vm);
}

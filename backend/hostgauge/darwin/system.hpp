#pragma once

// The macOS processor and memory figures, less the system calls: what sysctl and the host's
// virtual memory statistics say, as plain values, become the counts, the description and the
// memory status the other systems give. Built and tested on every platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_info.hpp"

// A processor count sysctl gave (hw.logicalcpu, hw.physicalcpu), or an error naming `name` when it
// gave none or none above 0.
Result<int> darwinProcessorCount(std::optional<int64_t> count, std::string_view name);

// What sysctl says about the processor; a value is missing where the system has no such name.
struct DarwinProcessorValues {
  std::optional<std::string> brandString;  // machdep.cpu.brand_string
  std::optional<int64_t> cpuFrequencyMax;  // hw.cpufrequency_max, Hz
  std::optional<int64_t> cpuFrequency;     // hw.cpufrequency, Hz
  bool translated = false;                 // sysctl.proc_translated: running under Rosetta
};

// The one package a Mac has: its name, and its clock in MHz from hw.cpufrequency_max (else
// hw.cpufrequency). Apple silicon has neither, and Rosetta makes one up for a translated program,
// so there the clock is 0: a figure the system does not give is not guessed.
std::vector<CPUInfo> darwinProcessorDescription(const DarwinProcessorValues& values);

// The host's page counts (vm_statistics64) and what they are counted in.
struct DarwinMemoryValues {
  uint64_t memSize = 0;          // hw.memsize, bytes
  uint64_t pageSize = 0;         // the kernel's page size, which the counts are in
  uint64_t internalPages = 0;    // anonymous pages
  uint64_t purgeablePages = 0;   // of those, the ones their owners allow to be dropped
  uint64_t wiredPages = 0;       // wired down
  uint64_t compressorPages = 0;  // occupied by the compressor
};

// Used is what Activity Monitor calls Memory Used: app memory (anonymous pages less purgeable
// ones), wired and compressed; available is the rest of hw.memsize (free pages, the file cache,
// purgeable pages), which the system hands out without swapping, as Linux's MemAvailable. An error
// when the total or the page size is 0.
Result<MemoryStatus> darwinMemoryStatus(const DarwinMemoryValues& values);

#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <string>

#include "process_source.hpp"

// Where the Linux source looks: the root folder that holds proc/, and the clock it measures ages
// against. Tests point it at fixture trees with a fixed clock.
struct ProcOptions {
  std::string root = "/";
  std::uint64_t ticksPerSecond = 0;          // 0: the system's CLK_TCK
  std::function<double()> secondsSinceBoot;  // empty: CLOCK_BOOTTIME
  // The listing's next entry, as readdir gives it (null and errno set when the listing fails);
  // empty: readdir. Tests make a listing fail part-way through it.
  std::function<const dirent*(DIR*)> readEntry;
};

ProcessSource makeProcSource(ProcOptions options);

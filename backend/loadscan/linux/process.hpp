#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

// Pure conversions behind the per-OS sources, kept here so both platforms' tests reach them.

// --- Linux: /proc/PID/stat and friends ---

struct StatFields {
  std::string comm;
  std::uint64_t utime = 0;      // clock ticks
  std::uint64_t stime = 0;      // clock ticks
  std::uint64_t starttime = 0;  // clock ticks after boot
};

// The command name may hold spaces and ")" itself, so it ends at the LAST ")" of the line.
Result<StatFields> parseStat(std::string_view text);

// The kernel cuts the command name to 15 bytes; a cut name is completed from the file name of the
// executable link when that file name begins with it. The kernel sets the link and the process
// chooses its argv[0] freely, so argv[0] is asked only when the link could not be read (an empty
// exeTarget), as for another user's process.
std::string completeName(std::string_view comm, std::string_view argv0, std::string_view exeTarget);

// Average use since start in percent of one processor; an age of zero or less reads 0.
double cpuPercentFromTicks(std::uint64_t utime, std::uint64_t stime, std::uint64_t starttime,
                           std::uint64_t ticksPerSecond, double secondsSinceBoot);

// --- Windows: FILETIME values (100 ns units since 1601-01-01 UTC) ---

// Whole milliseconds since the Unix epoch; the rest is dropped.
std::int64_t unixMillisFromFiletime(std::uint64_t filetime);

// Average use since creation in percent of one processor: user and kernel times over the time from
// creation (in whole milliseconds) to now (to the 100 ns). An age of zero or less reads 0.
double cpuPercentFromFiletimes(std::uint64_t creation, std::uint64_t kernel, std::uint64_t user,
                               std::uint64_t now);

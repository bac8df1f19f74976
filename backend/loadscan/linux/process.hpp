#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

// What the Linux source makes of /proc/PID/stat and friends, free of system calls so that every
// build's tests reach it.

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

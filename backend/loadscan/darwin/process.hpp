#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

// Pure rules about what macOS reports of a process, kept apart from the calls so every build's
// tests reach them.

// The clock that counts a task's processor time (proc_taskinfo's pti_total_user and
// pti_total_system) runs in Mach ticks, not nanoseconds: 1 GHz on Intel, 24 MHz on Apple silicon.
// hw.tbfrequency gives the hardware's own rate, also to an Intel program under Rosetta, where
// mach_timebase_info answers 1/1 while the task times stay in the native 24 MHz ticks. The timebase
// (nanoseconds per tick as numer/denom) serves only when the sysctl did not answer (0).
double darwinTicksPerSecond(std::uint64_t tbFrequency, std::uint32_t numer, std::uint32_t denom);

// Processor time in seconds from Mach ticks at the given rate.
double darwinCpuSeconds(std::uint64_t ticks, double ticksPerSecond);

// What the percentage needs of one process: its user and system times in Mach ticks and its start
// (proc_bsdinfo's pbi_start_tvsec and pbi_start_tvusec, wall clock since the Unix epoch).
struct DarwinTaskTimes {
  std::uint64_t userTicks = 0;
  std::uint64_t systemTicks = 0;
  std::int64_t startSeconds = 0;
  std::int64_t startMicroseconds = 0;
};

// Average use since start in percent of one processor, as on Windows: the start in whole
// milliseconds (the rest dropped), the age from it to now (wall clock, nanoseconds since the
// epoch); an age of zero or less reads 0. Neither capped at 100 nor divided by the processors.
double darwinCpuPercent(const DarwinTaskTimes& times, double ticksPerSecond,
                        std::int64_t nowNanoseconds);

// The executable's file name: the last part of its path (proc_pidpath) when that could be read,
// else the name the process table keeps (proc_name, which the kernel may have cut short); an
// error when neither is known.
Result<std::string> darwinProcessName(std::string_view executablePath, std::string_view tableName);

// The application's own processes on a Mac beside its main one: Electron runs each helper as an
// executable of its own, named after the app's product name (`Kestrelfox Helper (GPU)`), or
// after Electron itself while the app runs from its sources. Upper-cased, as the scan compares.
extern const std::array<std::string_view, 8> darwinHelperNames;

#include <libproc.h>
#include <mach/mach_time.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "darwin/process.hpp"
#include "process_source.hpp"

// A list of calls: what they answer is turned into the scan's values by the rules in
// process.cpp, which every build's tests run.

namespace {

std::string errnoText(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// The system says how many bytes the list needs now; it may have grown by the second call, so a
// buffer filled to the brim is grown until one is left with room to spare.
Result<std::vector<ProcessId>> listPids() {
  int bytes = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  if (bytes <= 0) return Failure{"could not get Processes " + errnoText("proc_listpids")};
  std::vector<pid_t> pids(static_cast<std::size_t>(bytes) / sizeof(pid_t) + 64);
  for (;;) {
    const auto room = static_cast<int>(pids.size() * sizeof(pid_t));
    bytes = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), room);
    if (bytes <= 0) return Failure{"could not get Processes " + errnoText("proc_listpids")};
    if (bytes < room) break;
    pids.resize(pids.size() * 2);
  }
  pids.resize(static_cast<std::size_t>(bytes) / sizeof(pid_t));
  std::vector<ProcessId> ids;
  ids.reserve(pids.size());
  for (const pid_t pid : pids) ids.push_back(static_cast<ProcessId>(pid));
  return Result(std::move(ids));
}

Result<std::string> nameOf(ProcessId pid) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  const int pathLength = proc_pidpath(static_cast<int>(pid), path, sizeof path);
  char name[256];
  const int nameLength = proc_name(static_cast<int>(pid), name, sizeof name);
  return darwinProcessName(
      std::string_view(path, pathLength > 0 ? static_cast<std::size_t>(pathLength) : 0),
      std::string_view(name, nameLength > 0 ? static_cast<std::size_t>(nameLength) : 0));
}

std::int64_t wallClockNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Another user's process answers EPERM unless we are root: it is left out, as on Windows.
Result<double> percentOf(ProcessId pid, double ticksPerSecond) {
  proc_taskinfo task{};
  constexpr int kTaskSize = sizeof task;
  if (proc_pidinfo(static_cast<int>(pid), PROC_PIDTASKINFO, 0, &task, kTaskSize) != kTaskSize) {
    return Failure{errnoText("proc_pidinfo PROC_PIDTASKINFO")};
  }
  proc_bsdinfo bsd{};
  constexpr int kBsdSize = sizeof bsd;
  if (proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &bsd, kBsdSize) != kBsdSize) {
    return Failure{errnoText("proc_pidinfo PROC_PIDTBSDINFO")};
  }
  const DarwinTaskTimes times{task.pti_total_user, task.pti_total_system,
                              static_cast<std::int64_t>(bsd.pbi_start_tvsec),
                              static_cast<std::int64_t>(bsd.pbi_start_tvusec)};
  return Result(darwinCpuPercent(times, ticksPerSecond, wallClockNanoseconds()));
}

double ticksPerSecond() {
  std::uint64_t frequency = 0;
  std::size_t size = sizeof frequency;
  // A 32-bit answer fills the low half: both processors are little-endian.
  if (::sysctlbyname("hw.tbfrequency", &frequency, &size, nullptr, 0) != 0) frequency = 0;
  mach_timebase_info_data_t timebase{};
  if (mach_timebase_info(&timebase) != KERN_SUCCESS) timebase = {};
  return darwinTicksPerSecond(frequency, timebase.numer, timebase.denom);
}

}  // namespace

ProcessSource makeSystemSource() {
  const double rate = ticksPerSecond();
  return ProcessSource{
      [] { return listPids(); },
      [](ProcessId pid) { return nameOf(pid); },
      [rate](ProcessId pid) { return percentOf(pid, rate); },
      darwinHelperNames,
  };
}

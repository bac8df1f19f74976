#include "darwin/process.hpp"

namespace {

constexpr double kNanosecondsPerSecond = 1e9;

}  // namespace

double darwinTicksPerSecond(std::uint64_t tbFrequency, std::uint32_t numer, std::uint32_t denom) {
  if (tbFrequency != 0) return static_cast<double>(tbFrequency);
  // numer/denom nanoseconds per tick; a timebase that never answered counts nanoseconds.
  if (numer == 0 || denom == 0) return kNanosecondsPerSecond;
  return kNanosecondsPerSecond * static_cast<double>(denom) / static_cast<double>(numer);
}

double darwinCpuSeconds(std::uint64_t ticks, double ticksPerSecond) {
  return static_cast<double>(ticks) / ticksPerSecond;
}

double darwinCpuPercent(const DarwinTaskTimes& times, double ticksPerSecond,
                        std::int64_t nowNanoseconds) {
  const std::int64_t startMillis = times.startSeconds * 1000 + times.startMicroseconds / 1000;
  const std::int64_t startNanoseconds = startMillis * 1000000;
  const double elapsed =
      static_cast<double>(nowNanoseconds - startNanoseconds) / kNanosecondsPerSecond;
  if (!(elapsed > 0.0)) return 0.0;
  const double busy = darwinCpuSeconds(times.userTicks, ticksPerSecond) +
                      darwinCpuSeconds(times.systemTicks, ticksPerSecond);
  return 100.0 * busy / elapsed;
}

Result<std::string> darwinProcessName(std::string_view executablePath, std::string_view tableName) {
  const auto slash = executablePath.rfind('/');
  const auto file =
      slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
  if (!file.empty()) return std::string(file);
  if (!tableName.empty()) return std::string(tableName);
  return Failure{"no name for the process"};
}

const std::array<std::string_view, 8> darwinHelperNames = {
    "KESTRELFOX HELPER",       "KESTRELFOX HELPER (RENDERER)",
    "KESTRELFOX HELPER (GPU)", "KESTRELFOX HELPER (PLUGIN)",
    "ELECTRON HELPER",         "ELECTRON HELPER (RENDERER)",
    "ELECTRON HELPER (GPU)",   "ELECTRON HELPER (PLUGIN)",
};

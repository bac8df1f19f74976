#include "windows/process.hpp"

namespace {

constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME units

}  // namespace

std::int64_t unixMillisFromFiletime(std::uint64_t filetime) {
  return (static_cast<std::int64_t>(filetime) - kFiletimeUnixEpoch) / 10000;
}

double cpuPercentFromFiletimes(std::uint64_t creation, std::uint64_t kernel, std::uint64_t user,
                               std::uint64_t now) {
  const std::int64_t createdNs = unixMillisFromFiletime(creation) * 1000000;
  const std::int64_t nowNs = (static_cast<std::int64_t>(now) - kFiletimeUnixEpoch) * 100;
  const double elapsed = static_cast<double>(nowNs - createdNs) / 1e9;
  if (!(elapsed > 0.0)) return 0.0;
  const double busy = static_cast<double>(user) / 1e7 + static_cast<double>(kernel) / 1e7;
  return 100.0 * busy / elapsed;
}

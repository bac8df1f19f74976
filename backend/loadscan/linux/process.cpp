#include "linux/process.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<StatFields> parseStat(std::string_view text) {
  // The name may hold ')' itself: it ends at the last one. Searched forward (memchr), which is
  // several times faster than a backward walk over the numbers that follow.
  const auto open = text.find('(');
  if (open == std::string_view::npos) return Failure{"malformed stat"};
  auto close = text.find(')', open);
  if (close == std::string_view::npos) return Failure{"malformed stat"};
  for (auto next = text.find(')', close + 1); next != std::string_view::npos;
       next = text.find(')', next + 1)) {
    close = next;
  }
  StatFields f;
  f.comm = std::string(text.substr(open + 1, close - open - 1));

  // Fields after the name, counted from the state (field 3): utime 14, stime 15, starttime 22.
  constexpr std::array<std::size_t, 3> wanted = {14 - 3, 15 - 3, 22 - 3};
  std::array<std::uint64_t*, 3> targets = {&f.utime, &f.stime, &f.starttime};
  // By hand: a scan parses thousands of these, and the generic searches cost more than the reads.
  const char* at = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  std::size_t index = 0;
  std::size_t found = 0;
  while (found < wanted.size()) {
    while (at != end && *at == ' ') ++at;
    if (at == end) return Failure{"short stat"};
    const char* tokenEnd = at;
    while (tokenEnd != end && *tokenEnd != ' ' && *tokenEnd != '\n') ++tokenEnd;
    if (index == wanted[found]) {
      const auto r = std::from_chars(at, tokenEnd, *targets[found]);
      if (r.ec != std::errc() || r.ptr != tokenEnd) return Failure{"malformed stat"};
      ++found;
    }
    at = tokenEnd;
    ++index;
  }
  return Result(std::move(f));
}

std::string completeName(std::string_view comm, std::string_view argv0,
                         std::string_view exeTarget) {
  constexpr std::size_t kCommCut = 15;
  if (comm.size() != kCommCut) return std::string(comm);
  if (exeTarget.empty()) {
    const auto fromArgv = baseName(argv0);
    return std::string(startsWith(fromArgv, comm) ? fromArgv : comm);
  }
  // The link of a replaced or removed file carries the kernel's note, not part of the name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exeTarget.size() >= kDeleted.size() &&
      exeTarget.substr(exeTarget.size() - kDeleted.size()) == kDeleted) {
    exeTarget.remove_suffix(kDeleted.size());
  }
  const auto fromExe = baseName(exeTarget);
  return std::string(startsWith(fromExe, comm) ? fromExe : comm);
}

double cpuPercentFromTicks(std::uint64_t utime, std::uint64_t stime, std::uint64_t starttime,
                           std::uint64_t ticksPerSecond, double secondsSinceBoot) {
  const auto hz = static_cast<double>(ticksPerSecond);
  const double elapsed = secondsSinceBoot - static_cast<double>(starttime) / hz;
  if (!(elapsed > 0.0)) return 0.0;
  const double busy = static_cast<double>(utime + stime) / hz;
  return 100.0 * busy / elapsed;
}

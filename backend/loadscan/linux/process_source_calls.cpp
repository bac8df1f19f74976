#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "linux/process.hpp"
#include "linux/process_source_calls.hpp"
#include "posix/fd_calls.hpp"

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Reads a /proc file into `out` through one buffer: stat and argv[0] fit in it, so one read is
// the whole file; a longer file is read up to the first byte `stop`, or whole.
bool readAt(int dir, const char* path, std::string& out, int stop = -1) {
  const Fd f(::openat(dir, path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buffer) return true;
    if (stop >= 0) {
      const auto at = out.find(static_cast<char>(stop));
      if (at != std::string::npos) {
        out.resize(at);
        return true;
      }
    }
  }
}

std::string readLinkAt(int dir, const char* path) {
  char buffer[4096];
  const ssize_t n = ::readlinkat(dir, path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

double bootClockSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// "<pid>/<leaf>", relative to the /proc folder.
struct PidPath {
  char text[32];
  PidPath(ProcessId pid, std::string_view leaf) {
    char* end = std::to_chars(text, text + 12, pid).ptr;
    *end++ = '/';
    std::memcpy(end, leaf.data(), std::min(leaf.size(), sizeof text - 14));
    end[std::min(leaf.size(), sizeof text - 14)] = '\0';
  }
};

// One scan's state. The /proc folder stays open from the listing on, so every file is opened
// relative to it; the boot clock is read once, at the listing; and a process's stat, read for its
// percentage, serves its name too.
struct ProcState {
  std::string proc;  // "<root>/proc/"
  std::uint64_t hz;
  std::function<double()> secondsSinceBoot;
  std::function<const dirent*(DIR*)> readEntry;
  std::unique_ptr<DIR, DirCloser> dir;
  std::optional<double> now;
  ProcessId statPid = 0;
  std::optional<Result<StatFields>> stat;
  std::string text;

  int dirFd() {
    if (!dir) dir.reset(::opendir(proc.c_str()));
    return dir ? ::dirfd(dir.get()) : -1;
  }
  double clock() {
    if (!now) now = secondsSinceBoot();
    return *now;
  }
};

Result<std::vector<ProcessId>> listProc(ProcState& s) {
  s.dir.reset(::opendir(s.proc.c_str()));
  if (!s.dir) return Failure{std::string("could not get Processes ") + std::strerror(errno)};
  s.now = s.secondsSinceBoot();
  s.stat.reset();
  std::vector<ProcessId> pids;
  // readdir's null is both the end and a failure; only errno, cleared before, tells them apart.
  errno = 0;
  while (const dirent* e = s.readEntry(s.dir.get())) {
    const std::string_view name(e->d_name);
    ProcessId pid = 0;
    const auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec == std::errc() && r.ptr == name.data() + name.size()) pids.push_back(pid);
  }
  if (errno != 0) return Failure{std::string("could not get Processes ") + std::strerror(errno)};
  return Result(std::move(pids));
}

const Result<StatFields>& readStat(ProcState& s, ProcessId pid) {
  if (s.stat && s.statPid == pid) return *s.stat;
  s.statPid = pid;
  if (!readAt(s.dirFd(), PidPath(pid, "stat").text, s.text)) {
    s.stat = Failure{std::string("read stat: ") + std::strerror(errno)};
  } else {
    s.stat = parseStat(s.text);
  }
  return *s.stat;
}

Result<std::string> nameOf(ProcState& s, ProcessId pid) {
  const auto& stat = readStat(s, pid);
  if (!stat.ok()) return Failure{stat.error};
  std::string argv0;
  std::string exe;
  if (stat.value.comm.size() == 15) {
    exe = readLinkAt(s.dirFd(), PidPath(pid, "exe").text);
    if (exe.empty()) {
      // argv[0] alone: the arguments after it may run to megabytes.
      if (!readAt(s.dirFd(), PidPath(pid, "cmdline").text, argv0, '\0')) argv0.clear();
      argv0.resize(std::min(argv0.size(), argv0.find('\0')));
    }
  }
  return Result(completeName(stat.value.comm, argv0, exe));
}

Result<double> percentOf(ProcState& s, ProcessId pid) {
  const auto& stat = readStat(s, pid);
  if (!stat.ok()) return Failure{stat.error};
  const auto& f = stat.value;
  return Result(cpuPercentFromTicks(f.utime, f.stime, f.starttime, s.hz, s.clock()));
}

}  // namespace

ProcessSource makeProcSource(ProcOptions options) {
  auto s = std::make_shared<ProcState>();
  s->proc = options.root;
  if (s->proc.empty() || s->proc.back() != '/') s->proc.push_back('/');
  s->proc += "proc/";
  s->hz = options.ticksPerSecond != 0 ? options.ticksPerSecond
                                      : static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  s->secondsSinceBoot =
      options.secondsSinceBoot ? std::move(options.secondsSinceBoot) : bootClockSeconds;
  s->readEntry = options.readEntry ? std::move(options.readEntry)
                                   : [](DIR* dir) -> const dirent* { return ::readdir(dir); };
  return ProcessSource{
      [s] { return listProc(*s); },
      [s](ProcessId pid) { return nameOf(*s, pid); },
      [s](ProcessId pid) { return percentOf(*s, pid); },
  };
}

ProcessSource makeSystemSource() {
  return makeProcSource(ProcOptions{});
}

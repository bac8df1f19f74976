#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "process_convert.hpp"
#include "process_source_linux.hpp"

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads a /proc file up to the first byte `stop` (or whole, when it never comes); /proc files are
// produced on read, so read until then.
bool readFile(const std::string& path, std::string& out, int stop = -1) {
  const Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  out.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (stop >= 0) {
      const auto at = out.find(static_cast<char>(stop));
      if (at != std::string::npos) {
        out.resize(at);
        return true;
      }
    }
  }
}

std::string readLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

double bootClockSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct ProcState {
  std::string proc;  // "<root>/proc/"
  std::uint64_t hz;
  std::function<double()> secondsSinceBoot;

  std::string pidPath(ProcessId pid, const char* leaf) const {
    return proc + std::to_string(pid) + "/" + leaf;
  }
};

Result<std::vector<ProcessId>> listProc(const ProcState& s) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(s.proc.c_str()));
  if (!dir)
    return Result<std::vector<ProcessId>>::failure(std::string("could not get Processes ") +
                                                   std::strerror(errno));
  std::vector<ProcessId> pids;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name(e->d_name);
    ProcessId pid = 0;
    const auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec == std::errc() && r.ptr == name.data() + name.size()) pids.push_back(pid);
  }
  return Result<std::vector<ProcessId>>::success(std::move(pids));
}

Result<StatFields> readStat(const ProcState& s, ProcessId pid) {
  std::string text;
  if (!readFile(s.pidPath(pid, "stat"), text)) {
    return Result<StatFields>::failure(std::string("read stat: ") + std::strerror(errno));
  }
  return parseStat(text);
}

Result<std::string> nameOf(const ProcState& s, ProcessId pid) {
  auto stat = readStat(s, pid);
  if (!stat.ok()) return Result<std::string>::failure(*stat.error);
  std::string argv0;
  std::string exe;
  if (stat.value.comm.size() == 15) {
    // argv[0] alone: the arguments after it may run to megabytes.
    if (!readFile(s.pidPath(pid, "cmdline"), argv0, '\0')) argv0.clear();
    exe = readLink(s.pidPath(pid, "exe"));
  }
  return Result<std::string>::success(completeName(stat.value.comm, argv0, exe));
}

Result<double> percentOf(const ProcState& s, ProcessId pid) {
  const auto stat = readStat(s, pid);
  if (!stat.ok()) return Result<double>::failure(*stat.error);
  const auto& f = stat.value;
  return Result<double>::success(
      cpuPercentFromTicks(f.utime, f.stime, f.starttime, s.hz, s.secondsSinceBoot()));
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
  return ProcessSource{
      [s] { return listProc(*s); },
      [s](ProcessId pid) { return nameOf(*s, pid); },
      [s](ProcessId pid) { return percentOf(*s, pid); },
  };
}

ProcessSource makeSystemSource() {
  return makeProcSource(ProcOptions{});
}

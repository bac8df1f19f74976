// The busy-process scan alone (no closing wait), at the machine's process count and again with
// 1000 extra idle processes, beside `ps -e -o comm,pcpu` over the same processes in the same run.
// Figures only: nothing here fails on a time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process_source.hpp"
#include "scan.hpp"

extern char** environ;

namespace {

std::size_t processCount() {
  const auto listing = makeSystemSource().listProcesses();
  return listing.ok() ? listing.value.size() : 0;
}

void scanAlone(benchmark::State& state) {
  const double n = static_cast<double>(processCount());
  std::size_t reported = 0;
  for (auto _ : state) {
    const auto r = ProcessVerifier_function(makeSystemSource());
    reported = r.value.size();
    benchmark::DoNotOptimize(reported);
  }
  state.counters["processes"] = n;
  state.counters["reported"] = static_cast<double>(reported);
  state.counters["per_process"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void psAlone(benchmark::State& state) {
  const double n = static_cast<double>(processCount());
  char ps[] = "ps";
  char e[] = "-e";
  char o[] = "-o";
  char fields[] = "comm,pcpu";
  char* argv[] = {ps, e, o, fields, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("ps could not be started");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.counters["processes"] = n;
  state.counters["per_process"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Idle children that only wait to be killed; ended by pid at the end.
std::vector<pid_t> startIdle(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Should the benchmark itself die, its children go with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() == 1) ::_exit(0);
      // A short name, as most programs have: a 15-byte one would send every scan to cmdline too.
      ::prctl(PR_SET_NAME, "kf-idle");
      for (;;) ::pause();
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

std::vector<pid_t> idleProcesses;

void endIdle(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

// Benchmarks run in the order registered: the machine as it is first, then with the idle crowd,
// which the first benchmark that wants it starts.
void ensureIdle(int extraIdle) {
  if (extraIdle > 0 && idleProcesses.empty()) {
    idleProcesses = startIdle(extraIdle);
    std::fprintf(stderr, "started %zu idle processes\n", idleProcesses.size());
  }
}

void registerAt(const std::string& label, int extraIdle) {
  benchmark::RegisterBenchmark(("loadscan_scan/" + label).c_str(),
                               [extraIdle](benchmark::State& state) {
                                 ensureIdle(extraIdle);
                                 scanAlone(state);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("ps_comm_pcpu/" + label).c_str(),
                               [extraIdle](benchmark::State& state) {
                                 ensureIdle(extraIdle);
                                 psAlone(state);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAt("machine", 0);
  registerAt("plus_1000_idle", 1000);
  benchmark::RunSpecifiedBenchmarks();
  endIdle(idleProcesses);
  benchmark::Shutdown();
  return 0;
}

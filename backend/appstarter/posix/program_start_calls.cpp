#include "posix/program_start_calls.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "posix/fd_calls.hpp"
#include "posix/launcher_calls.hpp"
#include "posix/spawn_close_calls.hpp"
#include "program_start.hpp"

extern char** environ;

namespace {

// What stat says about a path: runnable only as a regular file with an execute bit.
FileCheck checkRunnable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {RunCheck::Missing, {}};
    // Not reached when the tests run as root, as in CI: no folder denies root its search.
    if (errno == EACCES) return {RunCheck::NotRunnable, {}};
    return {RunCheck::Failed, std::strerror(errno)};
  }
  if (S_ISDIR(st.st_mode)) return {RunCheck::Directory, {}};
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return {RunCheck::NotRunnable, {}};
  return {RunCheck::Runnable, {}};
}

struct FileActions {
  posix_spawn_file_actions_t value{};
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t value{};
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Collects the programs started earlier that have ended, so they do not stay behind as zombies
// counted against the user's process limit. Programs still running are never waited for.
void reapExited() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
    return;
  }
}

// Creates the process of `plan`: the null device on 0 and 1, and on 2 unless `errorTo` names
// another descriptor; every other descriptor closed, so the front end's pipes (ours, inherited)
// never reach it. Answers 0 or an errno value.
int spawn(const SpawnPlan& plan, int errorTo, pid_t& pid) {
  FileActions actions;
  // A session of its own, the nearest thing here to the console of its own a Windows program gets:
  // no controlling terminal of ours, so a hang-up or an interrupt meant for us never reaches it.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID;
  int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, errorTo < 0 ? 1 : errorTo, 2);
  if (rc == 0) rc = closeOtherDescriptors(actions.value, flags);

  // The program begins with every signal at its default and none blocked, whatever we ignore (our
  // own SIGPIPE) or were handed ignored or blocked by our caller.
  SpawnAttributes attributes;
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t noMask;
  sigemptyset(&noMask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.value, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.value, &noMask);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes.value, flags);
  if (rc != 0) return rc;

  std::vector<std::string> args = plan.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn reports a failed exec (ENOEXEC and the like) as its own result, before returning.
  return posix_spawn(&pid, plan.file.c_str(), &actions.value, &attributes.value, argv.data(),
                     environ);
}

Result<void> startPlan(const SpawnPlan& plan) {
  pid_t pid = 0;
  const int rc = spawn(plan, -1, pid);
  if (rc != 0) return Failure{std::strerror(rc)};
  return {};
}

// The first line of what the launcher wrote to its standard error, which it reads to the end so
// the launcher never blocks on a full pipe; a line of more than this is cut.
constexpr size_t kErrorLineLimit = 1024;

std::string firstLine(int fd) {
  std::string text;
  std::array<char, 512> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (text.size() < kErrorLineLimit) text.append(buffer.data(), static_cast<size_t>(got));
  }
  text = text.substr(0, text.find('\n'));
  if (text.size() > kErrorLineLimit) text.resize(kErrorLineLimit);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

Result<SpawnEnding> runPlan(const SpawnPlan& plan) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return Failure{std::strerror(errno)};
  const Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  // Neither end reaches the launcher but as its standard error (dup2 clears the flag there).
  ::fcntl(readEnd.fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(writeEnd.fd, F_SETFD, FD_CLOEXEC);
  pid_t pid = 0;
  const int rc = spawn(plan, writeEnd.fd, pid);
  if (rc != 0) return Failure{std::strerror(rc)};
  writeEnd.reset();
  SpawnEnding ending;
  ending.errorLine = firstLine(readEnd.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failure{std::string("waitpid: ") + std::strerror(errno)};
  }
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  if (WIFEXITED(status)) ending.exitStatus = WEXITSTATUS(status);
  return ending;
}

}  // namespace

PosixStartLayer systemStartLayer() {
  const char* pathVar = std::getenv("PATH");
  return PosixStartLayer{
      .check = checkRunnable,
      .searchPath = pathVar != nullptr ? pathVar : "",
      .start = startPlan,
      .run = runPlan,
      .launcher = systemLauncher(),
  };
}

Result<void> startProgram(const std::string& path) {
  reapExited();
  return posixStart(path, systemStartLayer());
}

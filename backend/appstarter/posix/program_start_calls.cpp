#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "posix/search.hpp"
#include "posix/spawn_close_calls.hpp"
#include "program_start.hpp"
#include "relaunch.hpp"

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

Failure spawnFailure(const std::string& file, int error) {
  return {forkExecFailure(file, std::strerror(error))};
}

}  // namespace

Result<void> startProgram(const std::string& path) {
  reapExited();
  const char* pathVar = std::getenv("PATH");
  const SearchResult resolved =
      resolvePosixProgram(path, pathVar != nullptr ? pathVar : "", checkRunnable);
  if (!resolved.ok()) return Failure{execFailure(path, resolved.error)};

  // The null device on 0, 1 and 2 and every other descriptor closed, so the front end's pipes
  // (ours, inherited) never reach the program.
  FileActions actions;
  // A session of its own, the nearest thing here to the console of its own a Windows program gets:
  // no controlling terminal of ours, so a hang-up or an interrupt meant for us never reaches it.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID;
  int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, 1, 2);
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
  if (rc != 0) return spawnFailure(resolved.value, rc);

  // posix_spawn reports a failed exec (ENOEXEC and the like) as its own result, before returning.
  std::string argv0 = path;
  char* argv[] = {argv0.data(), nullptr};
  pid_t pid = 0;
  rc = posix_spawn(&pid, resolved.value.c_str(), &actions.value, &attributes.value, argv, environ);
  if (rc != 0) return spawnFailure(resolved.value, rc);
  return {};
}

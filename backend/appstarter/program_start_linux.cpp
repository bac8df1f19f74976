#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "program_start.hpp"
#include "relaunch.hpp"

extern char** environ;

namespace {

constexpr std::string_view kNotFound = "executable file not found in $PATH";
constexpr std::string_view kRelativeFound =
    "cannot run executable found relative to current directory";

// The reason a path cannot be run, or nothing when it is a regular file with an execute bit.
std::optional<std::string> unrunnable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "file does not exist";
    // Not reached when the tests run as root, as in CI: no folder denies root its search.
    if (errno == EACCES) return "permission denied";
    return std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return "permission denied";
  return std::nullopt;
}

// A name without '/' is looked for only in PATH; an empty item stands for the current directory,
// and a hit through any relative item is refused so the working folder cannot supply the program.
struct Resolved {
  std::string file;
  std::string failure;
};
Resolved resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (auto reason = unrunnable(program)) return {{}, execFailure(program, *reason)};
    return {program, {}};
  }
  const char* pathVar = std::getenv("PATH");
  std::string_view rest = pathVar != nullptr ? pathVar : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    const std::string dir = item.empty() ? "." : std::string(item);
    const std::string candidate = dir + "/" + program;
    if (unrunnable(candidate)) continue;
    if (dir.front() != '/') return {{}, execFailure(program, kRelativeFound)};
    return {candidate, {}};
  }
  return {{}, execFailure(program, kNotFound)};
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

std::string spawnFailure(const std::string& file, int error) {
  return "fork/exec " + file + ": " + std::strerror(error);
}

}  // namespace

std::optional<std::string> startProgram(const std::string& path) {
  const Resolved resolved = resolve(path);
  if (!resolved.failure.empty()) return resolved.failure;

  // The null device on 0, 1 and 2 and every other descriptor closed, so the front end's pipes
  // (ours, inherited) never reach the program.
  FileActions actions;
  int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, 1, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);

  // We ignore SIGPIPE for our own writes; the program must get the default back, and no mask.
  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noMask;
  sigemptyset(&noMask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.value, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.value, &noMask);
  if (rc == 0)
    rc =
        posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) return spawnFailure(resolved.file, rc);

  // posix_spawn reports a failed exec (ENOEXEC and the like) as its own result, before returning.
  std::string argv0 = path;
  char* argv[] = {argv0.data(), nullptr};
  pid_t pid = 0;
  rc = posix_spawn(&pid, resolved.file.c_str(), &actions.value, &attributes.value, argv, environ);
  if (rc != 0) return spawnFailure(resolved.file, rc);
  return std::nullopt;
}

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/search.hpp"
#include "result.hpp"

// How the POSIX program start turns an entry into what it hands the system, and words what the
// system answers, kept free of system calls so that both run against a fake start layer.

// What posix_spawn is given: the program file and its arguments, argv[0] first.
struct SpawnPlan {
  std::string file;
  std::vector<std::string> argv;
};

// How a program that was waited for ended: its exit status, or the signal that ended it, and the
// first line it wrote to its standard error.
struct SpawnEnding {
  int exitStatus = 0;
  int signal = 0;
  std::string errorLine{};
};

// The system under the start; a test replaces it.
struct PosixStartLayer {
  // What a path is (stat).
  RunCheckQuery check;
  // The value of PATH, empty where it is unset.
  std::string searchPath;
  // Starts the program and leaves it running; fails with the system's text.
  std::function<Result<void>(const SpawnPlan& plan)> start;
  // Starts a program that hands the entry to the system (a launcher) and waits for its end.
  std::function<Result<SpawnEnding>(const SpawnPlan& plan)> run;
  // The system's own way to open a path that is no program file, where it has one (macOS: an
  // application bundle through LaunchServices): the launcher's plan, or none to start the path
  // as a program. Empty on a system with no such way.
  std::function<std::optional<SpawnPlan>(const std::string& path, const FileCheck& what)> launcher;
};

// Starts `path`: a path with a '/' that the system's launcher takes is handed to it, and counts as
// started once the launcher ends with status 0; anything else is resolved as a program (the PATH
// search for a bare name) and started from its file with `path` as its argv[0]. Failures read as
// the search's ("exec: ..."), a failed creation's ("fork/exec <file>: <the system's text>"), or a
// launcher's that failed ("<launcher>: <its first error line, else how it ended>").
Result<void> posixStart(const std::string& path, const PosixStartLayer& layer);

// A launcher's failure text for how it ended.
std::string launcherFailure(std::string_view launcher, const SpawnEnding& ending);

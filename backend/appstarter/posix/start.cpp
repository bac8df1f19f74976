#include "posix/start.hpp"

#include "relaunch.hpp"

std::string launcherFailure(std::string_view launcher, const SpawnEnding& ending) {
  std::string text(launcher);
  text += ": ";
  if (!ending.errorLine.empty()) {
    text += ending.errorLine;
  } else if (ending.signal != 0) {
    text += "signal " + std::to_string(ending.signal);
  } else {
    text += "exit status " + std::to_string(ending.exitStatus);
  }
  return text;
}

Result<void> posixStart(const std::string& path, const PosixStartLayer& layer) {
  // A bare name is a program found through PATH on every system, never a folder here.
  if (layer.launcher && path.find('/') != std::string::npos) {
    if (const auto plan = layer.launcher(path, layer.check(path))) {
      const Result<SpawnEnding> ended = layer.run(*plan);
      if (!ended.ok()) return Failure{forkExecFailure(plan->file, ended.error)};
      if (ended.value.exitStatus == 0 && ended.value.signal == 0) return {};
      return Failure{launcherFailure(plan->file, ended.value)};
    }
  }
  const SearchResult resolved = resolvePosixProgram(path, layer.searchPath, layer.check);
  if (!resolved.ok()) return Failure{execFailure(path, resolved.error)};
  const Result<void> started = layer.start(SpawnPlan{resolved.value, {path}});
  if (!started.ok()) return Failure{forkExecFailure(resolved.value, started.error)};
  return {};
}

#pragma once

#include <map>
#include <string>
#include <vector>

#include "posix/start.hpp"

// The one stand-in for the POSIX start layer (PosixStartLayer): paths it knows, answers from a
// script, and what it was asked, in order; it starts and runs nothing.
struct FakePosixStartLayer {
  std::map<std::string, FileCheck> tree;  // any other path is missing
  std::string searchPath = "/usr/bin:/bin";
  std::string startFailure;  // the system's text for a start that fails; empty: it starts
  Result<SpawnEnding> ending = SpawnEnding{};
  std::vector<std::string> calls;  // "start <file> <argv...>" / "run <file> <argv...>"

  PosixStartLayer layer(decltype(PosixStartLayer::launcher) launcher = {}) {
    return PosixStartLayer{
        .check =
            [this](const std::string& path) {
              const auto it = tree.find(path);
              return it == tree.end() ? FileCheck{} : it->second;
            },
        .searchPath = searchPath,
        .start = [this](const SpawnPlan& plan) -> Result<void> {
          note("start", plan);
          if (!startFailure.empty()) return Failure{startFailure};
          return {};
        },
        .run =
            [this](const SpawnPlan& plan) {
              note("run", plan);
              return ending;
            },
        .launcher = std::move(launcher),
    };
  }

  void note(const char* what, const SpawnPlan& plan) {
    std::string call = std::string(what) + " " + plan.file;
    for (const std::string& arg : plan.argv) call += " " + arg;
    calls.push_back(call);
  }
};

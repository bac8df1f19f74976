#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process_source.hpp"

// One listed process: its name and percentage, or nothing where that query fails.
struct FakeProcess {
  std::optional<std::string> name;
  std::optional<double> percent;
};

// The one stand-in for ProcessSource: process i of the listing is processes[i].
struct FakeProcessSource {
  std::vector<FakeProcess> processes;
  std::optional<std::string> listingError;
  std::vector<std::string> calls;                // "name <pid>" / "cpu <pid>", in the order asked
  std::span<const std::string_view> ownNames{};  // the system's own names of the app's processes

  ProcessSource source() {
    return ProcessSource{
        [this]() -> Result<std::vector<ProcessId>> {
          if (listingError) return Failure{*listingError};
          std::vector<ProcessId> pids;
          for (ProcessId i = 0; i < processes.size(); ++i) pids.push_back(i);
          return Result(pids);
        },
        [this](ProcessId pid) {
          calls.push_back("name " + std::to_string(pid));
          const auto& n = processes[pid].name;
          return n ? Result(*n) : Failure{"no entry"};
        },
        [this](ProcessId pid) {
          calls.push_back("cpu " + std::to_string(pid));
          const auto& p = processes[pid].percent;
          return p ? Result(*p) : Failure{"access denied"};
        },
        ownNames,
    };
  }
};

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deadline_worker.hpp"
#include "system_info.hpp"

// The management service as the pass asks it: a connection made once, by the first query, and the
// two processor queries over it. Every call runs on one worker thread of its own, so what the
// connection holds (COM objects on Windows) never leaves that thread.
struct ManagementCalls {
  std::function<Result<void>()> connect;
  std::function<Result<int>()> coreCount;
  std::function<Result<std::vector<CPUInfo>>()> description;
};

// What a query that has not answered within the limit reports.
constexpr const char* kManagementNoAnswer = "Win32_Processor: no answer within 3 seconds";
constexpr std::chrono::milliseconds kManagementLimit{3000};

// The pass waits for each query at most the limit, connecting included, so a service that hangs
// anywhere still ends the pass in time. A failed connection is not retried: every later query
// reports it.
class ManagementClient {
 public:
  explicit ManagementClient(ManagementCalls calls,
                            std::chrono::steady_clock::duration limit = kManagementLimit);

  Result<int> coreCount();
  Result<std::vector<CPUInfo>> description();

 private:
  struct State {
    ManagementCalls calls;
    bool tried = false;
    Result<void> connection;
  };

  template <typename T>
  Result<T> ask(Result<T> (*query)(State&));

  // Shared with the jobs: a job given up on may still be running when the client goes.
  std::shared_ptr<State> state_;
  DeadlineWorker worker_;
};

// The machine's own service (the Windows build): ROOT\CIMV2 through COM, Win32_Processor.
ManagementCalls windowsManagementCalls();

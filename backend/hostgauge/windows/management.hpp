#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system_info.hpp"
#include "windows/deadline_worker.hpp"

// What one management call gave: its value, or its failure and the code the service failed with
// (0 when the failure has no code), so that the client can tell a connection that is gone.
template <typename T>
struct ManagementAnswer {
  Result<T> result;
  uint32_t code = 0;
};

// The management service as the pass asks it: a connection, and the two processor queries over
// it. Every call runs on one worker thread of its own, so what the connection holds (COM objects
// on Windows) never leaves that thread. `connect` drops any connection made before.
struct ManagementCalls {
  std::function<Result<void>()> connect;
  std::function<ManagementAnswer<int>()> coreCount;
  std::function<ManagementAnswer<std::vector<CPUInfo>>()> description;
};

// How long the client waits. The first use of the service after logon takes 10 to 50 s on real
// machines, so the connection has a limit of its own; each query keeps its 3 s.
struct ManagementLimits {
  std::chrono::steady_clock::duration connection = std::chrono::seconds(60);
  std::chrono::steady_clock::duration query = std::chrono::seconds(3);
};

// What a query or a connection that has not answered within its limit reports (the agent's own
// limits, whatever a test shrinks them to).
constexpr const char* kManagementNoAnswer = "Win32_Processor: no answer within 3 seconds";
constexpr const char* kManagementNoConnection =
    "IWbemLocator::ConnectServer: no connection within 60 seconds";

// The codes of a connection that is gone (the service restarted, e.g. by an update):
// RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED and RPC_E_DISCONNECTED, and WBEM_E_SHUTTING_DOWN,
// what the service answers while it restarts.
bool connectionGone(uint32_t code);

// Starts connecting at once, on the worker, so that the connection is made before the first
// request comes; right after it, each of the two queries runs once and its answer is dropped, so
// that the service's first, slow answer falls within the connection's limit (nothing is kept:
// every request asks afresh). A query waits for a connection still being made, up to the
// connection's limit from its start; its own limit starts when it is sent. A query that fails
// because the connection is gone makes a new connection and is sent once more. A connection that
// fails is reported by every later query, not made again. One caller at a time.
class ManagementClient {
 public:
  explicit ManagementClient(ManagementCalls calls, ManagementLimits limits = {});

  Result<int> coreCount();
  Result<std::vector<CPUInfo>> description();

 private:
  struct State {
    ManagementCalls calls;
    Result<void> connection;
  };

  bool startConnecting();  // false when the worker is not free to make it
  template <typename T>
  Result<T> ask(ManagementAnswer<T> (*query)(State&));

  // Shared with the jobs: a job given up on may still be running when the client goes.
  std::shared_ptr<State> state_;
  ManagementLimits limits_;
  DeadlineWorker worker_;
  bool connecting_ = false;  // a connection has been asked for and not yet dropped
  bool settled_ = false;     // and the worker has been seen past it
  std::chrono::steady_clock::time_point connectionDeadline_;
};

// "<call>: <text> (0x%08X)": the text is the management service's message for the code (its
// message module's), else the system's, else "winapi error #<code>". Free of system calls.
std::string managementErrorText(std::string_view call, uint32_t code,
                                std::string_view moduleMessage, std::string_view systemMessage);

// The management service's message module: wmiutils.dll in the service's folder, wbem, under
// `systemFolder` (the system's own folder, as the system names it), not on any search path.
std::wstring managementMessagesFile(std::wstring_view systemFolder);

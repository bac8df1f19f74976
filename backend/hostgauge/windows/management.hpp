#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  std::function<ManagementAnswer<void>()> connect;
  std::function<ManagementAnswer<int>()> coreCount;
  std::function<ManagementAnswer<std::vector<CPUInfo>>()> description;
};

// How long the client waits. The first use of the service after logon takes 10 to 50 s on real
// machines, so the connection has a limit of its own; each query keeps its 3 s. A service that is
// restarting is connected to again at once, then after `backoff`, each wait twice the one before
// and at most `longestBackoff`, while the connection's limit lasts.
struct ManagementLimits {
  std::chrono::steady_clock::duration connection = std::chrono::seconds(60);
  std::chrono::steady_clock::duration query = std::chrono::seconds(3);
  std::chrono::steady_clock::duration backoff = std::chrono::seconds(1);
  std::chrono::steady_clock::duration longestBackoff = std::chrono::seconds(8);
};

// What a query or a connection that has not answered within its limit reports (the agent's own
// limits, whatever a test shrinks them to).
constexpr const char* kManagementNoAnswer = "Win32_Processor: no answer within 3 seconds";
constexpr const char* kManagementNoConnection =
    "IWbemLocator::ConnectServer: no connection within 60 seconds";
// The connection was made, and the first query over it, which starts the service's provider host,
// is what did not answer within the connection's limit.
constexpr const char* kManagementNoFirstAnswer =
    "Win32_Processor: no answer to the first query within 60 seconds";

// The codes of a connection that is gone (the service restarted, e.g. by an update):
// RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED, RPC_S_CALL_FAILED_DNE and RPC_E_DISCONNECTED; and
// WBEM_E_SHUTTING_DOWN, which the service answers while it restarts, for up to about 75 s after a
// restart (aelassas/servy issue 48).
bool connectionGone(uint32_t code);

// Starts connecting at once, on the worker, so that the connection is made before the first
// request comes; right after it, each of the two queries runs once and its answer is dropped, so
// that the service's first, slow answer falls within the connection's limit (nothing is kept
// between passes: every request asks afresh). A query waits for a connection still being made, up
// to the connection's limit from its start; its own limit starts when it is sent.
// A query or connection that fails because the connection is gone makes a new connection and is
// sent again, with the back-off of ManagementLimits, while the connection's limit lasts (60 s from
// the first such answer, or what is left of the first connection's); then the last answer is the
// failure. A connection that fails otherwise is reported by every later query, not made again.
// One caller at a time.
class ManagementClient {
 public:
  explicit ManagementClient(ManagementCalls calls, ManagementLimits limits = {});

  // Step 3 of a pass: both queries in one hand-over to the worker, each with its own limit; the
  // description is kept for step 4 of the same pass.
  Result<int> coreCount();
  // Step 4: what step 3 kept, else a query of its own.
  Result<std::vector<CPUInfo>> description();

 private:
  using Clock = std::chrono::steady_clock;
  enum Phase : int { kConnecting, kFirstQueries, kConnected };

  // Shared with the jobs: a job given up on may still be running when the client goes.
  struct State {
    ManagementCalls calls;
    ManagementAnswer<void> connection{Failure{"not connected"}};
    std::atomic<int> phase{kConnecting};  // how far the last connection has come
  };

  using DescriptionAnswer = ManagementAnswer<std::vector<CPUInfo>>;
  // What one hand-over to the worker brought: the core count, when asked, and the description,
  // when asked and reached (a failed core count ends the pass before it).
  struct Answers {
    ManagementAnswer<int> cores{Failure{"not asked"}};
    std::optional<DescriptionAnswer> description;
  };

  // Answers whose first query failed for `why`: the core count's when asked, else the
  // description's.
  static Answers unanswered(bool withCores, const ManagementAnswer<void>& why);
  bool startConnecting();  // false when the worker is not free to make it
  Answers handOver(bool withCores);
  Answers reconnectWhileGone(bool withCores, Answers got);

  std::shared_ptr<State> state_;
  ManagementLimits limits_;
  DeadlineWorker worker_;
  bool connecting_ = false;  // a connection has been asked for and not yet dropped
  bool answered_ = false;    // the service has answered a query (not with a gone connection)
  Clock::time_point connectionDeadline_;
  std::optional<DescriptionAnswer> kept_;  // step 3's description
};

// "<call>: <text> (0x%08X)": the text is the management service's message for the code (its
// message module's), else the system's, else "winapi error #<code>". Free of system calls.
std::string managementErrorText(std::string_view call, uint32_t code,
                                std::string_view moduleMessage, std::string_view systemMessage);

// The management service's message module: wmiutils.dll in the service's folder, wbem, under
// `systemFolder` (the system's own folder, as the system names it), not on any search path.
std::wstring managementMessagesFile(std::wstring_view systemFolder);

#include "windows/management.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "windows/error.hpp"

namespace {

constexpr uint32_t kRpcServerUnavailable = 0x800706BAu;  // RPC_S_SERVER_UNAVAILABLE as an HRESULT
constexpr uint32_t kRpcCallFailed = 0x800706BEu;         // RPC_S_CALL_FAILED as an HRESULT
constexpr uint32_t kRpcCallFailedDne = 0x800706BFu;      // RPC_S_CALL_FAILED_DNE as an HRESULT
constexpr uint32_t kRpcDisconnected = 0x80010108u;       // RPC_E_DISCONNECTED
constexpr uint32_t kWbemShuttingDown = 0x80041033u;      // WBEM_E_SHUTTING_DOWN

std::string_view withoutLineEnds(std::string_view message) {
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.remove_suffix(1);
  }
  return message;
}

}  // namespace

bool connectionGone(uint32_t code) {
  return code == kRpcServerUnavailable || code == kRpcCallFailed || code == kRpcCallFailedDne ||
         code == kRpcDisconnected || code == kWbemShuttingDown;
}

std::string managementErrorText(std::string_view call, uint32_t code,
                                std::string_view moduleMessage, std::string_view systemMessage) {
  // The system's message table has no text for the service's own codes (0x8004xxxx); its message
  // module has.
  std::string_view message = withoutLineEnds(moduleMessage);
  if (message.empty()) message = systemMessage;
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  return std::string(call) + ": " + systemMessageText(message, code) + " (" + number + ")";
}

ManagementClient::ManagementClient(ManagementCalls calls, ManagementLimits limits)
    : state_(std::make_shared<State>()), limits_(limits), worker_(limits.query) {
  state_->calls = std::move(calls);
  connectionDeadline_ = Clock::now() + limits_.connection;
  startConnecting();
}

bool ManagementClient::startConnecting() {
  // Set before the job is handed over, so that a caller who gives up on it knows where it was;
  // only a stuck query can hold the worker, and it leaves the phase alone.
  const int before = state_->phase.exchange(kConnecting);
  connecting_ = worker_.post([state = state_] {
    state->connection = state->calls.connect();
    // The first queries of a run start the service's provider host, which takes seconds at logon:
    // they are asked here, within the connection's limit, and their answers dropped.
    if (state->connection.result.ok()) {
      state->phase.store(kFirstQueries);
      (void)state->calls.coreCount();
      (void)state->calls.description();
    }
    state->phase.store(kConnected);
  });
  if (!connecting_) state_->phase.store(before);
  return connecting_;
}

ManagementClient::Answers ManagementClient::unanswered(bool withCores,
                                                       const ManagementAnswer<void>& why) {
  Answers got;
  if (withCores) {
    got.cores = {Failure{why.result.error}, why.code};
  } else {
    got.description = DescriptionAnswer{Failure{why.result.error}, why.code};
  }
  return got;
}

ManagementClient::Answers ManagementClient::handOver(bool withCores) {
  if (!connecting_ && !startConnecting()) {
    return unanswered(withCores, {Failure{kManagementNoAnswer}});
  }
  // Filled on the worker as the queries answer; shared, as a query past its limit still writes.
  auto got = std::make_shared<Answers>();
  auto reply = worker_.call(
      [state = state_, got, withCores](DeadlineWorker::Lap& lap) {
        if (!state->connection.result.ok()) {
          *got = unanswered(withCores, state->connection);
          return true;
        }
        if (withCores) {
          got->cores = state->calls.coreCount();
          if (!got->cores.result.ok()) return true;
          lap.next();
        }
        got->description = state->calls.description();
        return true;
      },
      connectionDeadline_);
  if (!reply.handed) {
    // The worker was not free by the connection's limit: the connection is still being made, or a
    // query past its limit holds the worker, which the pass has reported already.
    const int phase = state_->phase.load();
    const char* why = phase == kConnecting     ? kManagementNoConnection
                      : phase == kFirstQueries ? kManagementNoFirstAnswer
                                               : kManagementNoAnswer;
    return unanswered(withCores, {Failure{why}});
  }
  if (reply.answer) return std::move(*got);
  // Past a limit: the core count's, or the description's after the core count came in.
  if (withCores && reply.laps > 0) {
    Answers partly;
    partly.cores = std::move(got->cores);
    partly.description = DescriptionAnswer{Failure{kManagementNoAnswer}};
    return partly;
  }
  return unanswered(withCores, {Failure{kManagementNoAnswer}});
}

ManagementClient::Answers ManagementClient::reconnectWhileGone(bool withCores, Answers got) {
  bool reconnecting = false;
  Clock::duration backoff{};
  for (;;) {
    const uint32_t code = withCores ? got.cores.code : got.description->code;
    if (!connectionGone(code)) {
      answered_ = true;
      return got;
    }
    const auto now = Clock::now();
    if (!reconnecting) {
      reconnecting = true;
      // A connection that has served gets the whole limit again; the first keeps what is left of
      // its own, so that a request never waits more than one connection's limit for it.
      if (answered_ || now >= connectionDeadline_) connectionDeadline_ = now + limits_.connection;
    }
    if (now + backoff >= connectionDeadline_) return got;
    std::this_thread::sleep_for(backoff);
    backoff = backoff == Clock::duration::zero() ? limits_.backoff
                                                 : std::min(2 * backoff, limits_.longestBackoff);
    connecting_ = false;
    got = handOver(withCores);
  }
}

Result<int> ManagementClient::coreCount() {
  kept_.reset();
  Answers got = reconnectWhileGone(true, handOver(true));
  kept_ = std::move(got.description);
  return std::move(got.cores.result);
}

Result<std::vector<CPUInfo>> ManagementClient::description() {
  Answers got;
  if (kept_) {
    got.description = std::move(kept_);
    kept_.reset();
  } else {
    got = handOver(false);
  }
  got = reconnectWhileGone(false, std::move(got));
  return std::move(got.description->result);
}

std::wstring managementMessagesFile(std::wstring_view systemFolder) {
  std::wstring file(systemFolder);
  if (!file.empty() && file.back() != L'\\') file += L'\\';
  return file + L"wbem\\wmiutils.dll";
}

#include "windows/management.hpp"

#include <cstdio>
#include <utility>

#include "windows/error.hpp"

namespace {

constexpr uint32_t kRpcServerUnavailable = 0x800706BAu;  // RPC_S_SERVER_UNAVAILABLE as an HRESULT
constexpr uint32_t kRpcCallFailed = 0x800706BEu;         // RPC_S_CALL_FAILED as an HRESULT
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
  return code == kRpcServerUnavailable || code == kRpcCallFailed || code == kRpcDisconnected ||
         code == kWbemShuttingDown;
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
    : state_(std::make_shared<State>(State{std::move(calls), Failure{"not connected"}})),
      limits_(limits),
      worker_(limits.query) {
  startConnecting();
}

bool ManagementClient::startConnecting() {
  connecting_ = true;
  settled_ = false;
  connectionDeadline_ = std::chrono::steady_clock::now() + limits_.connection;
  return worker_.post([state = state_] {
    state->connection = state->calls.connect();
    // The first queries of a run start the service's provider host, which takes seconds at logon:
    // they are asked here, within the connection's limit, and their answers dropped.
    if (state->connection.ok()) {
      (void)state->calls.coreCount();
      (void)state->calls.description();
    }
  });
}

template <typename T>
Result<T> ManagementClient::ask(ManagementAnswer<T> (*query)(State&)) {
  for (bool again = false;; again = true) {
    // The worker is held only by a query past its limit, which the pass has reported already.
    if (!connecting_ && !startConnecting()) return Failure{kManagementNoAnswer};
    auto reply = worker_.call(
        [query, state = state_]() -> ManagementAnswer<T> {
          if (!state->connection.ok()) return {Failure{state->connection.error}, 0};
          return query(*state);
        },
        connectionDeadline_);
    if (!reply.handed) return Failure{settled_ ? kManagementNoAnswer : kManagementNoConnection};
    settled_ = true;
    if (!reply.answer) return Failure{kManagementNoAnswer};
    ManagementAnswer<T>& answer = *reply.answer;
    if (answer.result.ok() || again || !connectionGone(answer.code)) {
      return std::move(answer.result);
    }
    connecting_ = false;
  }
}

Result<int> ManagementClient::coreCount() {
  return ask<int>([](State& state) { return state.calls.coreCount(); });
}

Result<std::vector<CPUInfo>> ManagementClient::description() {
  return ask<std::vector<CPUInfo>>([](State& state) { return state.calls.description(); });
}

std::wstring managementMessagesFile(std::wstring_view systemFolder) {
  std::wstring file(systemFolder);
  if (!file.empty() && file.back() != L'\\') file += L'\\';
  return file + L"wbem\\wmiutils.dll";
}

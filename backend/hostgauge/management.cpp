#include "management.hpp"

#include <utility>

namespace {

template <typename T, typename State>
Result<T> connected(State& state, const std::function<Result<T>()>& query) {
  if (!state.tried) {
    state.tried = true;
    state.connection = state.calls.connect();
  }
  if (!state.connection.ok()) return Failure{state.connection.error};
  return query();
}

}  // namespace

ManagementClient::ManagementClient(ManagementCalls calls, std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>(State{std::move(calls), false, {}})), worker_(limit) {}

template <typename T>
Result<T> ManagementClient::ask(Result<T> (*query)(State&)) {
  auto answer = worker_.call([query, state = state_] { return query(*state); });
  if (!answer) return Failure{kManagementNoAnswer};
  return std::move(*answer);
}

Result<int> ManagementClient::coreCount() {
  return ask<int>([](State& state) { return connected<int>(state, state.calls.coreCount); });
}

Result<std::vector<CPUInfo>> ManagementClient::description() {
  using Entries = std::vector<CPUInfo>;
  return ask<Entries>(
      [](State& state) { return connected<Entries>(state, state.calls.description); });
}

#include "management.hpp"

#include <utility>

namespace {

template <typename T, typename Service>
Result<T> connected(Service& service, const std::function<Result<T>()>& query) {
  if (!service.tried) {
    service.tried = true;
    service.connectError = service.calls.connect();
  }
  if (!service.connectError.empty()) return fail<T>(service.connectError);
  return query();
}

}  // namespace

ManagementClient::ManagementClient(ManagementCalls calls, std::chrono::steady_clock::duration limit)
    : service_(std::make_shared<Service>(Service{std::move(calls), false, {}})), worker_(limit) {}

template <typename T>
Result<T> ManagementClient::ask(Result<T> (*query)(Service&)) {
  auto answer = worker_.call([query, service = service_] { return query(*service); });
  if (!answer) return fail<T>(kManagementNoAnswer);
  return std::move(*answer);
}

Result<int> ManagementClient::coreCount() {
  return ask<int>(
      [](Service& service) { return connected<int>(service, service.calls.coreCount); });
}

Result<std::vector<CPUInfo>> ManagementClient::description() {
  using Entries = std::vector<CPUInfo>;
  return ask<Entries>(
      [](Service& service) { return connected<Entries>(service, service.calls.description); });
}

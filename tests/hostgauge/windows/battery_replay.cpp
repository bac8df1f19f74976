#include "windows/battery_replay.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;

// The port a handle stands for, counted from 0.
size_t portOf(const BatteryPortHandle& port) {
  return *static_cast<const size_t*>(port.get());
}

}  // namespace

Result<ReplayMachine> loadReplay(const std::string& name) {
  return readReplay(std::string(KF_BATTERY_FIXTURES) + "/" + name);
}

ReplaySystem::ReplaySystem(ReplayMachine machine)
    : machine_(std::move(machine)), tags_(machine_.ports.size(), 0) {}

BatteryPortSystem ReplaySystem::system() {
  return BatteryPortSystem{
      [this]() -> Result<std::vector<std::wstring>> {
        calls.push_back("list");
        if (machine_.enumerationError != 0) {
          return Failure{replayErrorText("SetupDiGetClassDevs", machine_.enumerationError)};
        }
        std::vector<std::wstring> paths;
        for (const auto& port : machine_.ports) paths.push_back(port.path);
        return Result(std::move(paths));
      },
      [this](const std::wstring& path) { return open(path); },
      [this](const BatteryPortHandle& port, uint32_t code, const Bytes& in, size_t outSize) {
        return control(port, code, in, outSize);
      },
      replayErrorText,
  };
}

PortOpened ReplaySystem::open(const std::wstring& path) {
  for (size_t index = 0; index < machine_.ports.size(); ++index) {
    const ReplayPort& port = machine_.ports[index];
    if (port.path != path) continue;
    calls.push_back("open " + std::to_string(index + 1));
    if (port.openError != 0) return {nullptr, port.openError};
    ++openPorts;
    return {BatteryPortHandle(new size_t(index),
                              [this](void* p) {
                                --openPorts;
                                delete static_cast<size_t*>(p);
                              }),
            0};
  }
  ADD_FAILURE() << "opened a path that was not listed";
  return {nullptr, kErrorFileNotFound};
}

// The interface's rules for each control code: the input is exactly the request's structure, the
// tag query does not wait for a battery, the other queries carry the tag the port handed out, and
// the status query waits for no change.
std::string ReplaySystem::check(size_t index, uint32_t code, const Bytes& in,
                                ReplayRequest& request) {
  const std::string which = std::to_string(index + 1);
  request = ReplayRequest{code, 0, tags_[index]};
  if (code == kIoctlBatteryQueryTag) {
    calls.push_back("tag " + which);
    request.tag = 0;
    if (in.size() != kTagSize) return "the tag query's input is not one ULONG";
    if (readU32(in, 0) != 0) return "the tag query waits for a battery";
    return {};
  }
  const bool information = code == kIoctlBatteryQueryInformation;
  if (!information && code != kIoctlBatteryQueryStatus) {
    return "an unknown control code " + std::to_string(code);
  }
  calls.push_back((information ? "information " : "status ") + which);
  if (in.size() != (information ? kQueryInformationSize : kWaitStatusSize)) {
    return information ? "not a BATTERY_QUERY_INFORMATION" : "not a BATTERY_WAIT_STATUS";
  }
  const size_t tagOffset = information ? kQueryInformationTagOffset : kWaitStatusTagOffset;
  if (tags_[index] == 0 || readU32(in, tagOffset) != tags_[index]) {
    return std::string(information ? "the information" : "the status") +
           " query does not carry the port's tag";
  }
  if (information) {
    request.level = readU32(in, kQueryInformationLevelOffset);
    return {};
  }
  for (const size_t offset : {kWaitStatusTimeoutOffset, kWaitStatusPowerStateOffset,
                              kWaitStatusLowCapacityOffset, kWaitStatusHighCapacityOffset}) {
    if (readU32(in, offset) != 0) return "the status query waits for a change";
  }
  return {};
}

PortReply ReplaySystem::control(const BatteryPortHandle& handle, uint32_t code, const Bytes& in,
                                size_t outSize) {
  if (!handle) {
    ADD_FAILURE() << "a request on a port that is not open";
    return {{}, kErrorInvalidParameter};
  }
  const size_t index = portOf(handle);
  const auto wrong = [&](const std::string& what) {
    ADD_FAILURE() << "port " << index + 1 << ": " << what;
    return PortReply{{}, kErrorInvalidParameter};
  };
  ReplayRequest request;
  if (const std::string problem = check(index, code, in, request); !problem.empty()) {
    return wrong(problem);
  }
  ReplayAnswers* answers = machine_.ports[index].find(request);
  if (!answers) {
    return wrong("a request the machine has no answer for (level " + std::to_string(request.level) +
                 ", tag " + std::to_string(request.tag) + ")");
  }
  if (outSize != answers->replySize) {
    return wrong("an output size that is not the reply's structure");
  }
  const ReplayAnswer& reply = answers->next();
  // What the port layer reports for a request it gave up on and cancelled.
  if (reply.hold) return {{}, 0, true};
  if (reply.error != 0) return {{}, reply.error};
  if (code == kIoctlBatteryQueryTag && reply.reply.size() == kTagSize) {
    tags_[index] = readU32(reply.reply, 0);
  }
  return {reply.reply, 0};
}

std::string replayErrorText(std::string_view call, uint32_t code) {
  static const std::map<uint32_t, std::string> messages{
      {2, "The system cannot find the file specified."},
      {5, "Access is denied."},
      {8, "Not enough memory resources are available to process this command."},
      {21, "The device is not ready."},
      {433, "A device which does not exist was specified."},
  };
  const auto it = messages.find(code);
  return std::string(call) + ": " + (it == messages.end() ? "?" : it->second) + " (" +
         std::to_string(code) + ")";
}

#include "battery_replay.hpp"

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

PortReply ReplaySystem::control(const BatteryPortHandle& handle, uint32_t code, const Bytes& in,
                                size_t outSize) {
  if (!handle) {
    ADD_FAILURE() << "a request on a port that is not open";
    return {{}, kErrorInvalidParameter};
  }
  const size_t index = portOf(handle);
  ReplayPort& port = machine_.ports[index];
  const std::string which = std::to_string(index + 1);
  const auto wrong = [&](const std::string& what) {
    ADD_FAILURE() << "port " << which << ": " << what;
    return PortReply{{}, kErrorInvalidParameter};
  };
  const ReplayAnswer* reply = nullptr;
  size_t replySize = 0;
  if (code == kIoctlBatteryQueryTag) {
    calls.push_back("tag " + which);
    if (in.size() != kTagSize) return wrong("the tag query's input is not one ULONG");
    if (readU32(in, 0) != 0) return wrong("the tag query waits for a battery");
    reply = port.tag.next();
    replySize = kTagSize;
  } else if (code == kIoctlBatteryQueryInformation) {
    calls.push_back("information " + which);
    if (in.size() != kQueryInformationSize) return wrong("not a BATTERY_QUERY_INFORMATION");
    if (tags_[index] == 0 || readU32(in, kQueryInformationTagOffset) != tags_[index]) {
      return wrong("the information query does not carry the port's tag");
    }
    if (readU32(in, kQueryInformationLevelOffset) != kBatteryInformationLevel) {
      return wrong("the information level is not BatteryInformation");
    }
    reply = port.information.next();
    replySize = kInformationSize;
  } else if (code == kIoctlBatteryQueryStatus) {
    calls.push_back("status " + which);
    if (in.size() != kWaitStatusSize) return wrong("not a BATTERY_WAIT_STATUS");
    if (tags_[index] == 0 || readU32(in, kWaitStatusTagOffset) != tags_[index]) {
      return wrong("the status query does not carry the port's tag");
    }
    if (readU32(in, kWaitStatusTimeoutOffset) != 0 ||
        readU32(in, kWaitStatusPowerStateOffset) != 0 ||
        readU32(in, kWaitStatusLowCapacityOffset) != 0 ||
        readU32(in, kWaitStatusHighCapacityOffset) != 0) {
      return wrong("the status query waits for a change");
    }
    reply = port.status.next();
    replySize = kStatusSize;
  } else {
    return wrong("an unknown control code " + std::to_string(code));
  }
  if (outSize != replySize) return wrong("an output size that is not the reply's structure");
  if (!reply || !reply->given) return wrong("a call the machine has no answer for");
  // What the port layer reports for a request it gave up on and cancelled.
  if (reply->hold) return {{}, 0, true};
  if (reply->error != 0) return {{}, reply->error};
  if (code == kIoctlBatteryQueryTag && reply->reply.size() == kTagSize) {
    tags_[index] = readU32(reply->reply, 0);
  }
  return {reply->reply, 0};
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

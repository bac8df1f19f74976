#include "battery_replay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;

struct FlagName {
  const char* name;
  uint32_t flag;
};

constexpr FlagName kPowerFlags[] = {{"online", kBatteryPowerOnLine},
                                    {"discharging", kBatteryDischarging},
                                    {"charging", kBatteryCharging},
                                    {"critical", kBatteryCritical}};
constexpr FlagName kCapabilityFlags[] = {{"system", kBatterySystemBattery},
                                         {"relative", kBatteryCapacityRelative},
                                         {"short-term", kBatteryIsShortTerm}};

bool parseNumber(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

template <size_t N>
bool parseFlags(const std::string& text, const FlagName (&names)[N], uint32_t& out) {
  out = 0;
  if (text == "none") return true;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, '+')) {
    bool known = false;
    for (const auto& entry : names) {
      if (part == entry.name) {
        out |= entry.flag;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// A line's key=value words.
using Fields = std::map<std::string, std::string>;

bool splitFields(std::istringstream& words, Fields& fields) {
  std::string word;
  while (words >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) return false;
    fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return true;
}

// A figure as the interface's 32 bits: a number (negative for a signed rate) or "unknown".
bool figure(const Fields& fields, const char* key, uint32_t unknown, uint32_t& out) {
  const auto it = fields.find(key);
  if (it == fields.end()) return false;
  if (it->second == "unknown") {
    out = unknown;
    return true;
  }
  int64_t value = 0;
  if (!parseNumber(it->second, value)) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// The reply of a call: an error, or the structure's bytes (cut short when the fixture says so),
// added after the earlier answers of its kind.
std::string answer(const Fields& fields, size_t size, ReplayAnswers& answers,
                   const std::vector<std::pair<size_t, uint32_t>>& values) {
  ReplayAnswer& out = answers.answers.emplace_back();
  out.given = true;
  if (const auto error = fields.find("error"); error != fields.end()) {
    int64_t code = 0;
    if (!parseNumber(error->second, code)) return "a bad error code";
    out.error = static_cast<uint32_t>(code);
    return {};
  }
  out.reply.assign(size, 0);
  for (const auto& [offset, value] : values) writeU32(out.reply, offset, value);
  if (const auto cut = fields.find("short"); cut != fields.end()) {
    int64_t bytes = 0;
    if (!parseNumber(cut->second, bytes) || bytes < 0 || static_cast<size_t>(bytes) > size) {
      return "a bad short=";
    }
    out.reply.resize(static_cast<size_t>(bytes));
  }
  return {};
}

std::string parseInformation(const Fields& fields, ReplayAnswers& out) {
  if (fields.count("error")) return answer(fields, kInformationSize, out, {});
  uint32_t capabilities = 0;
  if (fields.count("capabilities") &&
      !parseFlags(fields.at("capabilities"), kCapabilityFlags, capabilities)) {
    return "bad capabilities";
  }
  uint32_t designed = 0;
  uint32_t full = 0;
  if (!figure(fields, "designed", kBatteryUnknownCapacity, designed) ||
      !figure(fields, "full", kBatteryUnknownCapacity, full)) {
    return "information needs designed= and full=";
  }
  return answer(fields, kInformationSize, out,
                {{kInformationCapabilitiesOffset, capabilities},
                 {kInformationDesignedCapacityOffset, designed},
                 {kInformationFullChargedCapacityOffset, full}});
}

std::string parseStatus(const Fields& fields, ReplayAnswers& out) {
  if (fields.count("error")) return answer(fields, kStatusSize, out, {});
  uint32_t power = 0;
  uint32_t capacity = 0;
  uint32_t voltage = 0;
  uint32_t rate = 0;
  if (!fields.count("power") || !parseFlags(fields.at("power"), kPowerFlags, power) ||
      !figure(fields, "capacity", kBatteryUnknownCapacity, capacity) ||
      !figure(fields, "voltage", kBatteryUnknownVoltage, voltage) ||
      !figure(fields, "rate", static_cast<uint32_t>(kBatteryUnknownRate), rate)) {
    return "status needs power=, capacity=, voltage= and rate=";
  }
  return answer(fields, kStatusSize, out,
                {{kStatusPowerStateOffset, power},
                 {kStatusCapacityOffset, capacity},
                 {kStatusVoltageOffset, voltage},
                 {kStatusRateOffset, rate}});
}

std::string parseLine(const std::string& line, ReplayMachine& machine) {
  std::istringstream words(line);
  std::string keyword;
  if (!(words >> keyword)) return {};
  if (keyword == "port") {
    std::string path;
    words >> path;
    if (path.empty()) return "a port without a path";
    machine.ports.push_back(ReplayPort{std::wstring(path.begin(), path.end()), 0, {}, {}, {}});
    return {};
  }
  if (keyword == "tag") {
    std::string value;
    words >> value;
    if (machine.ports.empty()) return "tag before any port";
    Fields fields;
    std::istringstream rest(value);
    if (value.find('=') != std::string::npos) {
      splitFields(rest, fields);
      return answer(fields, kTagSize, machine.ports.back().tag, {});
    }
    int64_t tag = 0;
    if (!parseNumber(value, tag)) return "a bad tag";
    return answer(fields, kTagSize, machine.ports.back().tag, {{0, static_cast<uint32_t>(tag)}});
  }
  Fields fields;
  if (!splitFields(words, fields)) return "a word that is not key=value";
  if (keyword == "enumeration") {
    int64_t code = 0;
    if (!fields.count("error") || !parseNumber(fields.at("error"), code)) return "a bad error";
    machine.enumerationError = static_cast<uint32_t>(code);
    return {};
  }
  if (machine.ports.empty()) return keyword + " before any port";
  ReplayPort& port = machine.ports.back();
  if (keyword == "open") {
    int64_t code = 0;
    if (!fields.count("error") || !parseNumber(fields.at("error"), code)) return "a bad error";
    port.openError = static_cast<uint32_t>(code);
    return {};
  }
  if (keyword == "information") return parseInformation(fields, port.information);
  if (keyword == "status") return parseStatus(fields, port.status);
  return "an unknown line";
}

// The port a handle stands for, counted from 0.
size_t portOf(const BatteryPortHandle& port) {
  return *static_cast<const size_t*>(port.get());
}

}  // namespace

const ReplayAnswer* ReplayAnswers::next() {
  if (answers.empty()) return nullptr;
  const size_t index = std::min(asked, answers.size() - 1);
  ++asked;
  return &answers[index];
}

Result<ReplayMachine> loadReplay(const std::string& name) {
  std::ifstream file(std::string(KF_BATTERY_FIXTURES) + "/" + name);
  if (!file) return Failure{name + ": cannot be opened"};
  ReplayMachine machine;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // Only whole lines are comments: device paths hold '#'.
    if (const auto first = line.find_first_not_of(" \t");
        first != std::string::npos && line[first] == '#') {
      continue;
    }
    const std::string problem = parseLine(line, machine);
    if (!problem.empty()) {
      return Failure{name + ":" + std::to_string(number) + ": " + problem};
    }
  }
  return Result(std::move(machine));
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

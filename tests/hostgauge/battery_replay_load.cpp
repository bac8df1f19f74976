// The replay fixture format read into a machine's answers (see battery_replay.hpp). No test
// framework here: the battery driver's loader reads fixtures with it too.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "battery_replay.hpp"

namespace {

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
  if (const auto delay = fields.find("delay"); delay != fields.end()) {
    int64_t ms = 0;
    if (!parseNumber(delay->second, ms) || ms < 0 || ms > 60000) return "a bad delay=";
    out.delayMs = static_cast<uint32_t>(ms);
  }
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
  if (keyword == "tag" || keyword == "information" || keyword == "status") {
    std::string rest;
    std::getline(words, rest);
    const auto first = rest.find_first_not_of(" \t");
    if (first != std::string::npos && rest.substr(first) == "hold") {
      if (machine.ports.empty()) return keyword + " before any port";
      ReplayPort& port = machine.ports.back();
      ReplayAnswer& held = (keyword == "tag"           ? port.tag
                            : keyword == "information" ? port.information
                                                       : port.status)
                               .answers.emplace_back();
      held.given = true;
      held.hold = true;
      return {};
    }
    words = std::istringstream(rest);
  }
  if (keyword == "tag") {
    std::string value;
    words >> value;
    if (machine.ports.empty()) return "tag before any port";
    Fields fields;
    if (!splitFields(words, fields)) return "a word that is not key=value";
    if (value.find('=') != std::string::npos) {
      std::istringstream first(value);
      splitFields(first, fields);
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

}  // namespace

const ReplayAnswer* ReplayAnswers::next() {
  if (answers.empty()) return nullptr;
  const size_t index = std::min(asked, answers.size() - 1);
  ++asked;
  return &answers[index];
}

Result<ReplayMachine> readReplay(const std::string& path) {
  std::ifstream file(path);
  if (!file) return Failure{path + ": cannot be opened"};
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
      return Failure{path + ":" + std::to_string(number) + ": " + problem};
    }
  }
  return Result(std::move(machine));
}

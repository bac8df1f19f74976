// The replay fixture format read into a machine's answers keyed by request (see
// battery_replay.hpp), and those answers written as the test battery driver's script. No test
// framework here: the battery driver's loader reads fixtures with it too. A new battery figure
// gets its line here: a row of kLineKinds (the request it answers, its reply's size) and the
// figures it lays into the reply.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "windows/battery_replay.hpp"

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

// A line's key=value words; a first word without '=' is the line's value ("tag 5", "status hold").
using Fields = std::map<std::string, std::string>;

bool splitFields(std::istringstream& words, Fields& fields) {
  std::string word;
  for (bool first = true; words >> word; first = false) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) {
      if (!first) return false;
      fields["value"] = word;
      continue;
    }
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

// The figures of a reply, each at its offset in the reply's structure.
using Values = std::vector<std::pair<size_t, uint32_t>>;

std::string tagFigures(const Fields& fields, Values& values) {
  int64_t tag = 0;
  if (!fields.count("value") || !parseNumber(fields.at("value"), tag)) return "a bad tag";
  values = {{0, static_cast<uint32_t>(tag)}};
  return {};
}

std::string informationFigures(const Fields& fields, Values& values) {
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
  values = {{kInformationCapabilitiesOffset, capabilities},
            {kInformationDesignedCapacityOffset, designed},
            {kInformationFullChargedCapacityOffset, full}};
  return {};
}

std::string statusFigures(const Fields& fields, Values& values) {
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
  values = {{kStatusPowerStateOffset, power},
            {kStatusCapacityOffset, capacity},
            {kStatusVoltageOffset, voltage},
            {kStatusRateOffset, rate}};
  return {};
}

// A line that answers a request: the request (its tag, where `tagged`, the port's), the size of
// its reply, and the figures the line lays into the reply.
struct LineKind {
  const char* keyword;
  uint32_t code;
  uint32_t level;
  size_t replySize;
  std::string (*figures)(const Fields& fields, Values& values);
  bool tagged;
};

constexpr LineKind kLineKinds[] = {
    {"tag", kIoctlBatteryQueryTag, 0, kTagSize, tagFigures, false},
    {"information", kIoctlBatteryQueryInformation, kBatteryInformationLevel, kInformationSize,
     informationFigures, true},
    {"status", kIoctlBatteryQueryStatus, 0, kStatusSize, statusFigures, true},
};

// The tag of the port's last tag line that hands one out; 0 when none does.
uint32_t currentTag(ReplayPort& port) {
  const ReplayAnswers* tags = port.find(ReplayRequest{kIoctlBatteryQueryTag, 0, 0});
  if (!tags) return 0;
  for (auto it = tags->answers.rbegin(); it != tags->answers.rend(); ++it) {
    if (it->hold || it->error != 0 || it->reply.size() != kTagSize) continue;
    if (const uint32_t tag = readU32(it->reply, 0); tag != 0) return tag;
  }
  return 0;
}

ReplayAnswers& answersTo(ReplayPort& port, const ReplayRequest& request, size_t replySize) {
  if (ReplayAnswers* known = port.find(request)) return *known;
  return port.served.emplace_back(ReplayAnswers{request, replySize, {}, 0});
}

// The reply of a call: an error, or the structure's bytes (cut short when the fixture says so).
std::string answer(const LineKind& kind, const Fields& fields, ReplayAnswer& out) {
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
  Values values;
  if (std::string problem = kind.figures(fields, values); !problem.empty()) return problem;
  out.reply.assign(kind.replySize, 0);
  for (const auto& [offset, value] : values) writeU32(out.reply, offset, value);
  if (const auto cut = fields.find("short"); cut != fields.end()) {
    int64_t bytes = 0;
    if (!parseNumber(cut->second, bytes) || bytes < 0 ||
        static_cast<size_t>(bytes) > kind.replySize) {
      return "a bad short=";
    }
    out.reply.resize(static_cast<size_t>(bytes));
  }
  return {};
}

// One answer, after the earlier answers to its request.
std::string parseAnswer(const LineKind& kind, const Fields& fields, ReplayMachine& machine) {
  const std::string keyword = kind.keyword;
  if (machine.ports.empty()) return keyword + " before any port";
  ReplayPort& port = machine.ports.back();
  ReplayRequest request{kind.code, kind.level, 0};
  if (kind.tagged && (request.tag = currentTag(port)) == 0) {
    return keyword + " before a tag line that hands out a tag";
  }
  ReplayAnswer& out = answersTo(port, request, kind.replySize).answers.emplace_back();
  if (fields.size() == 1 && fields.count("value") &&
      (fields.at("value") == "hold" || fields.at("value") == "stuck")) {
    out.hold = true;
    out.pastCancel = fields.at("value") == "stuck";
    return {};
  }
  return answer(kind, fields, out);
}

// The machine's own lines: the listing's failure, a port's failing open.
std::string parseMachineLine(const std::string& keyword, const Fields& fields,
                             ReplayMachine& machine) {
  if (keyword != "enumeration" && keyword != "open") return "an unknown line";
  int64_t code = 0;
  if (!fields.count("error") || !parseNumber(fields.at("error"), code)) return "a bad error";
  if (keyword == "enumeration") {
    machine.enumerationError = static_cast<uint32_t>(code);
  } else if (machine.ports.empty()) {
    return "open before any port";
  } else {
    machine.ports.back().openError = static_cast<uint32_t>(code);
  }
  return {};
}

std::string parseLine(const std::string& line, ReplayMachine& machine) {
  std::istringstream words(line);
  std::string keyword;
  if (!(words >> keyword)) return {};
  if (keyword == "port") {
    std::string path;
    words >> path;
    if (path.empty()) return "a port without a path";
    machine.ports.push_back(ReplayPort{std::wstring(path.begin(), path.end()), 0, {}});
    return {};
  }
  Fields fields;
  if (!splitFields(words, fields)) return "a word that is not key=value";
  for (const LineKind& kind : kLineKinds) {
    if (keyword == kind.keyword) return parseAnswer(kind, fields, machine);
  }
  return parseMachineLine(keyword, fields, machine);
}

// One request's answers in the driver's form.
std::string scriptRequest(const ReplayAnswers& from, KF_BATTERY_REQUEST& to) {
  if (from.answers.size() > KF_BATTERY_MAX_ANSWERS) {
    return "more answers to one request than the driver holds";
  }
  if (from.replySize > KF_BATTERY_REPLY_BYTES) return "a reply longer than the driver holds";
  to.Code = from.request.code;
  to.Level = from.request.level;
  to.Tag = from.request.tag;
  to.ReplySize = static_cast<uint32_t>(from.replySize);
  for (const ReplayAnswer& answer : from.answers) {
    KF_BATTERY_ANSWER& out = to.Answers[to.AnswerCount++];
    out.Error = answer.error;
    out.DelayMs = answer.delayMs;
    out.Hold = !answer.hold ? 0 : answer.pastCancel ? KF_BATTERY_HOLD_PAST_CANCEL : KF_BATTERY_HOLD;
    out.Length = static_cast<uint32_t>(answer.reply.size());
    std::copy(answer.reply.begin(), answer.reply.end(), out.Bytes);
  }
  return {};
}

}  // namespace

const ReplayAnswer& ReplayAnswers::next() {
  const size_t index = std::min(asked, answers.size() - 1);
  ++asked;
  return answers[index];
}

ReplayAnswers* ReplayPort::find(const ReplayRequest& request) {
  for (ReplayAnswers& answers : served) {
    if (answers.request == request) return &answers;
  }
  return nullptr;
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

// `script` comes zeroed: a port's interface name stays empty for the tool to write.
std::string driverScript(const ReplayMachine& machine, KF_BATTERY_SCRIPT& script) {
  if (machine.enumerationError != 0) return "a failing enumeration cannot be served by a driver";
  if (machine.ports.size() > KF_BATTERY_MAX_PORTS) return "more ports than the driver holds";
  for (const ReplayPort& from : machine.ports) {
    KF_BATTERY_PORT& port = script.Ports[script.PortCount++];
    const std::string which = "port " + std::to_string(script.PortCount) + ": ";
    if (from.openError != 0) {
      // Wine opens a device before its driver sees the open, so a driver cannot fail one. A port
      // whose name leads nowhere fails it in the system itself, with ERROR_FILE_NOT_FOUND: the
      // same "no battery here" as an interface gone (ERROR_NO_SUCH_DEVICE).
      if (from.openError != kErrorFileNotFound && from.openError != kErrorNoSuchDevice) {
        return which + "an open failing with that error cannot be served by a driver";
      }
      port.Unlinked = 1;
    }
    if (from.served.size() > KF_BATTERY_MAX_REQUESTS) {
      return which + "more requests than the driver holds";
    }
    for (const ReplayAnswers& answers : from.served) {
      std::string problem = scriptRequest(answers, port.Requests[port.RequestCount++]);
      if (!problem.empty()) return which + problem;
    }
  }
  return {};
}

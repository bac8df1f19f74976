#pragma once

// Replays a machine's battery ports from a fixture file, serving the walk through a fake system
// layer that checks every request the walk makes: the one place that knows which requests are
// right. The reader (battery_replay_load.cpp) needs no test framework, so the battery driver's
// loader shares it and writes the driver's script with it; the fake (battery_replay.cpp) does.
//
// Fixture format, one line each; a line that starts with '#' is a comment:
//   enumeration error=<code>        the port listing itself fails
//   port <device path>              a port, in the system's order; the lines below belong to it
//   open error=<code>               the open fails (else it succeeds)
//   tag <tag> | tag error=<code>
//   information [capabilities=<flags>] designed=<mWh> full=<mWh> [short=<bytes>]
//   information error=<code>
//   status power=<flags> capacity=<mWh> voltage=<mV> rate=<mW> [short=<bytes>]
//   status error=<code>
//   <tag|information|status> hold             the request is held until it is cancelled
//   <tag|information|status> stuck            held past its cancel: a driver that ignores it
// An information or status line answers the queries that carry the tag of the last `tag` line
// above it that hands one out (not 0, not an error).
// Any answer may end in delay=<ms>: it comes that long after the request (the driver waits; the
// fake, which stands in for the port layer, answers at once).
// Flags are names joined by '+' ("none" for no flag): power online, discharging, charging,
// critical; capabilities system, relative, short-term. A capacity, voltage or rate may be "unknown"
// (the interface's reserved value); short= cuts the reply to that many bytes.
// The answers of a port are keyed by request: control code, information level and battery tag.
// The n-th request with one key gets that key's n-th line, and its last line answers every later
// one (so a fixture with one line of each kind answers every pass alike).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "battery_driver/kf_battery_script.h"
#include "windows/battery.hpp"

// What a port is asked: the control code, and the information level and battery tag where the
// request carries them (else 0).
struct ReplayRequest {
  uint32_t code = 0;
  uint32_t level = 0;
  uint32_t tag = 0;

  bool operator==(const ReplayRequest&) const = default;
};

struct ReplayAnswer {
  uint32_t error = 0;
  Bytes reply;
  uint32_t delayMs = 0;
  bool hold = false;  // never answered: the port layer gives the request up
  // and ignores its cancel, so the port layer gives up waiting for that too
  bool pastCancel = false;
};

// The answers to one request, in the order they are given.
struct ReplayAnswers {
  ReplayRequest request;
  size_t replySize = 0;  // the reply's structure, which the request's output must hold exactly
  std::vector<ReplayAnswer> answers;
  size_t asked = 0;  // requests so far

  // The answer to the next request.
  const ReplayAnswer& next();
};

struct ReplayPort {
  std::wstring path;
  uint32_t openError = 0;
  std::vector<ReplayAnswers> served;

  // The answers to a request; nothing when the fixture has none.
  ReplayAnswers* find(const ReplayRequest& request);
};

struct ReplayMachine {
  uint32_t enumerationError = 0;
  std::vector<ReplayPort> ports;
};

// The machine of one fixture file, or a text saying what in the file is wrong: readReplay takes the
// file's path, loadReplay a name under the tests' fixture folder (KF_BATTERY_FIXTURES).
Result<ReplayMachine> readReplay(const std::string& path);
Result<ReplayMachine> loadReplay(const std::string& name);

// The test battery driver's script for a machine: its ports' answers keyed by request, the
// interface names left for the tool to write. Empty, or what of the machine a driver cannot serve.
std::string driverScript(const ReplayMachine& machine, KF_BATTERY_SCRIPT& script);

// Serves one machine. Each request is checked against what the interface documents; a wrong one
// fails the running test and gets ERROR_INVALID_PARAMETER.
class ReplaySystem {
 public:
  explicit ReplaySystem(ReplayMachine machine);
  ReplaySystem(const ReplaySystem&) = delete;
  ReplaySystem& operator=(const ReplaySystem&) = delete;

  BatteryPortSystem system();

  PortOpened open(const std::wstring& path);
  PortReply control(const BatteryPortHandle& port, uint32_t code, const Bytes& in, size_t outSize);

  // What the walk asked, in order: "list", "open <n>", "tag <n>", "information <n>", "status <n>"
  // (ports counted from 1).
  std::vector<std::string> calls;
  int openPorts = 0;

 private:
  // What is wrong with a request on port `index`, or nothing; `request` gets the request's key.
  std::string check(size_t index, uint32_t code, const Bytes& in, ReplayRequest& request);

  ReplayMachine machine_;
  std::vector<uint32_t> tags_;  // the tag each port's tag query handed out; 0 before it
};

// The stand-in for the system's words: "<call>: <message> (<code>)" for the codes the fixtures use.
std::string replayErrorText(std::string_view call, uint32_t code);

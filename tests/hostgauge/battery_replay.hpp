#pragma once

// Replays a machine's battery ports from a fixture file, serving the walk through a fake system
// layer that checks every request the walk makes. The reader (battery_replay_load.cpp) needs no
// test framework, so the battery driver's loader shares it; the fake (battery_replay.cpp) does.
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
// Any answer may end in delay=<ms>: it comes that long after the request (the driver waits; the
// fake, which stands in for the port layer, answers at once).
// Flags are names joined by '+' ("none" for no flag): power online, discharging, charging,
// critical; capabilities system, relative, short-term. A capacity, voltage or rate may be "unknown"
// (the interface's reserved value); short= cuts the reply to that many bytes.
// A port may carry several `tag`, `information` and `status` lines; the port's n-th query of one
// kind gets that kind's n-th line, and the last line of a kind answers every later query of that
// kind (so a fixture with one line of each kind behaves as before).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win_battery.hpp"

struct ReplayAnswer {
  bool given = false;  // the fixture answers this call
  uint32_t error = 0;
  Bytes reply;
  uint32_t delayMs = 0;
  bool hold = false;  // never answered: the port layer gives the request up
};

// The answers to one kind of query, in the order they are given.
struct ReplayAnswers {
  std::vector<ReplayAnswer> answers;
  size_t asked = 0;  // queries of this kind so far

  // The answer to the next query; nothing when the fixture has none.
  const ReplayAnswer* next();
};

struct ReplayPort {
  std::wstring path;
  uint32_t openError = 0;
  ReplayAnswers tag;
  ReplayAnswers information;
  ReplayAnswers status;
};

struct ReplayMachine {
  uint32_t enumerationError = 0;
  std::vector<ReplayPort> ports;
};

// The machine of one fixture file, or a text saying what in the file is wrong: readReplay takes the
// file's path, loadReplay a name under the tests' fixture folder (KF_BATTERY_FIXTURES).
Result<ReplayMachine> readReplay(const std::string& path);
Result<ReplayMachine> loadReplay(const std::string& name);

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
  ReplayMachine machine_;
  std::vector<uint32_t> tags_;  // the tag each port's tag query handed out; 0 before it
};

// The stand-in for the system's words: "<call>: <message> (<code>)" for the codes the fixtures use.
std::string replayErrorText(std::string_view call, uint32_t code);

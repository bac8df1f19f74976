// The agent over the replay of one battery fixture: what hostgauge answers on a machine whose
// battery ports are that fixture's, by the same main loop, collection pass and battery walk, with
// the walk served by the replay's checking fake and failures worded by the system. The test of the
// driver-served ports compares the real program with it.
//
//   battery_replay_predict <fixture name>
//
// Reads request lines on standard input and writes what the agent would, ending with its status;
// the processor and memory figures are stand-ins. Status 99 when the walk made a request that
// the replay refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "collection.hpp"
#include "console.hpp"
#include "fake_system_source.hpp"
#include "handover.hpp"
#include "main_loop.hpp"
#include "mensagem.hpp"
#include "request_reader.hpp"
#include "stdin.hpp"
#include "windows/battery_replay.hpp"
#include "windows/error_calls.hpp"

int main(int argc, char** argv) {
  prepareConsole();
  if (argc != 2) {
    writeStderr("usage: battery_replay_predict <fixture name>\n");
    endProcess(2);
  }
  auto machine = loadReplay(argv[1]);
  if (!machine.ok()) {
    writeStderr(machine.error + "\n");
    endProcess(2);
  }
  static ReplaySystem fake(std::move(machine.value));
  static BatteryPortSystem ports = fake.system();
  ports.errorText = windowsErrorText;
  static FakeSystemSource replayed;
  replayed.batteries = [] { return walkBatteryPorts(ports); };
  static const SystemSource source = replayed.source();

  static HandOver messageFromElectron;
  Mensagem messageWithData;
  std::string first = encodeMensagem(messageWithData).value;
  first.push_back('\n');
  writeStdout(first);
  std::thread([] { receiveMessageFromElectron(messageFromElectron, readStdin); }).detach();
  const LoopEnd end = runMainLoop(
      messageFromElectron, messageWithData,
      [](Mensagem& message) { return collectSystemData(source, message); }, writeStdout);
  if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() || fake.openPorts != 0) {
    writeStderr("the walk made a request that the replay refuses, or left a port open\n");
    endProcess(99);
  }
  if (!end.errorText.empty()) writeStderr(end.errorText);
  endProcess(end.status);
}

#include <string>
#include <system_error>
#include <thread>

#include "collection.hpp"
#include "console.hpp"
#include "main_loop.hpp"
#include "mensagem.hpp"
#include "request_reader.hpp"
#include "stdin.hpp"
#include "system_info.hpp"

namespace {

// The machine's own source, made at start and kept for the whole run: on Windows making it starts
// the management connection, which the first request after logon would otherwise wait for.
const SystemSource& machineSource() {
  static const SystemSource source = makeSystemSource();
  return source;
}

// The collection pass over the machine's own source.
PassResult getSystemData(Mensagem& message) {
  return collectSystemData(machineSource(), message);
}

}  // namespace

int main() {
  prepareConsole();
  static HandOver messageFromElectron;
  Mensagem messageWithData;

  // Not checked: the initial values always encode, and this "ready" line must go out before any
  // request is read.
  writeStdout(encodeStatusLine(messageWithData).value);
  machineSource();

  // The reader task ends by handing the end of input to the main loop, which alone ends the
  // process.
  try {
    std::thread([] { receiveMessageFromElectron(messageFromElectron, readStdin); }).detach();
  } catch (const std::system_error& e) {
    // Without the reader task standard input cannot be read at all. No test gets here: short of
    // using up the system's threads nothing makes the start fail.
    writeStderr(std::string("Erro ao ler mensagem: ") + e.what() + "\n");
    endAgent(6);
  }

  const LoopEnd end = runMainLoop(messageFromElectron, messageWithData, getSystemData, writeStdout);
  if (!end.errorText.empty()) writeStderr(end.errorText);
  // Never return: the reader task is still running and must not meet static destructors.
  endAgent(end.status);
}

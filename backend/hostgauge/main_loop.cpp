#include "main_loop.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

// The message's JSON text and its line feed. A long control text may need several times its size
// as JSON: running out of memory there is an encoding failure with a text, not an abort.
Result<std::string> encodeLine(const Mensagem& message) {
  try {
    Result<std::string> encoded = encodeMensagem(message);
    if (encoded.ok()) encoded.value.push_back('\n');
    return encoded;
  } catch (const std::bad_alloc&) {
    return Failure{"out of memory"};
  }
}

}  // namespace

LoopEnd runMainLoop(HandOver& messageFromElectron, Mensagem& messageWithData,
                    const CollectionPass& pass, const OutputWriter& writeOut,
                    std::chrono::milliseconds idleWait) {
  bool shouldContinue = true;
  while (shouldContinue) {
    std::optional<std::string> line = messageFromElectron.tryTake();
    if (!line) {
      if (std::optional<std::string> failure = messageFromElectron.inputFailure()) {
        return {6, "Erro ao ler mensagem: " + *failure + "\n"};
      }
      messageFromElectron.awaitOffer(idleWait);
      continue;
    }
    if (*line == "Exit") {
      shouldContinue = false;
      messageFromElectron.close();
      continue;
    }
    messageWithData.Controle = std::move(*line);
    PassResult passed = pass(messageWithData);
    // Texts 1 to 5 go out without a line feed and 6 and 7 with one: the front end takes each text
    // byte for byte as the protocol has always had it, so the difference stays.
    if (!passed.ok()) return {passed.failure.status, std::move(passed.failure.text)};
    const Result<std::string> encoded = encodeLine(messageWithData);
    if (!encoded.ok()) return {7, "Erro ao converter JSON: " + encoded.error + "\n"};
    writeOut(encoded.value);
  }
  return {};
}

#include "main_loop.hpp"

#include <optional>
#include <string>
#include <utility>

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
    const Result<std::string> encoded = encodeStatusLine(messageWithData);
    if (!encoded.ok()) return {7, "Erro ao converter JSON: " + encoded.error + "\n"};
    writeOut(encoded.value);
  }
  return {};
}

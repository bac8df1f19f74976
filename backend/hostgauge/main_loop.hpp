#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "collection.hpp"
#include "handover.hpp"
#include "mensagem.hpp"

// How the main loop ended: status 0 after "Exit" (the queue then is closed), or with the complete
// text for standard error: 1 to 5 when a step of the pass failed, 6 when input ended or failed, 7
// when the message could not be encoded.
struct LoopEnd {
  int status = 0;
  std::string errorText;
};
using CollectionPass = std::function<PassResult(Mensagem&)>;
using OutputWriter = std::function<void(std::string_view)>;

// Answers each taken line with one status message written whole by `writeOut`, in order, until
// "Exit", the end of input, a failed step of the pass or an encoding failure. Sleeps at most
// `idleWait` after an empty poll.
LoopEnd runMainLoop(HandOver& messageFromElectron, Mensagem& messageWithData,
                    const CollectionPass& pass, const OutputWriter& writeOut,
                    std::chrono::milliseconds idleWait = std::chrono::milliseconds(100));

#include "main_loop.hpp"
#include "request_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Serves `input` in pieces of `chunk` bytes, then fails with `failure` ("EOF": end of input).
ReadFunction scriptedInput(std::string input, size_t chunk, std::string failure = "EOF") {
  auto at = std::make_shared<size_t>(0);
  return [input = std::move(input), chunk, failure = std::move(failure), at](
             char* buffer, size_t capacity) -> Result<size_t> {
    if (*at == input.size()) return Failure{failure};
    const size_t n = std::min({chunk, capacity, input.size() - *at});
    input.copy(buffer, n, *at);
    *at += n;
    return n;
  };
}

// Runs the main loop on its own thread so a hang shows as a failure, not a stalled test run.
struct LoopRun {
  std::vector<std::string> written;
  std::mutex mutex;
  std::future<LoopEnd> end;
  HandOver& queue_;

  LoopRun(HandOver& queue, Mensagem& message, CollectionPass pass,
          std::chrono::milliseconds idleWait)
      : queue_(queue) {
    end = std::async(std::launch::async, [&queue, &message, pass, idleWait, this] {
      return runMainLoop(
          queue, message, pass,
          [this](std::string_view text) {
            std::lock_guard lock(mutex);
            written.emplace_back(text);
          },
          idleWait);
    });
  }
  // A failed assertion must not leave the loop waiting for ever: ending the input ends it.
  ~LoopRun() { queue_.endInput("test over"); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return written;
  }
};

std::string controleOf(const std::string& answer) {
  const std::string head = "{\"controle\":\"";
  return answer.substr(head.size(), answer.find("\",\"temBateria\"") - head.size());
}

const CollectionPass kNoPass = [](Mensagem&) { return PassResult(); };

}  // namespace

TEST(MainLoop, AnswersEachLineInOrderAndStopsAtExit) {
  HandOver queue;
  Mensagem message;
  // An idle wait far longer than the test's limit: only an offer can end it in time.
  LoopRun loop(queue, message, kNoPass, 10min);
  receiveMessageFromElectron(
      queue, scriptedInput("refresh\n  exit\t\n\nEXIT\n Exit \r\nafter\nmore\n", 5));

  ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready);
  const LoopEnd end = loop.end.get();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.errorText, "") << "end of input after Exit must not be reported";
  const std::vector<std::string> lines = loop.lines();
  ASSERT_EQ(lines.size(), 4u);
  const char* expected[] = {"refresh", "exit", "", "EXIT"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(controleOf(lines[i]), expected[i]);
    EXPECT_EQ(lines[i].find('\n'), lines[i].size() - 1) << "one line feed, at the end";
  }
}

TEST(MainLoop, InputEndOrFailureEndsWithStatus6AfterTheLastAnswer) {
  struct Case {
    std::string failure;
    std::string errorText;
  };
  const Case cases[] = {
      {"EOF", "Erro ao ler mensagem: EOF\n"},
      {"read stdin: I/O error", "Erro ao ler mensagem: read stdin: I/O error\n"},
  };
  for (const Case& c : cases) {
    HandOver queue;
    Mensagem message;
    LoopRun loop(queue, message, kNoPass, 10min);
    receiveMessageFromElectron(queue, scriptedInput("a\nb\nunfinished", 3, c.failure));
    ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready);
    const LoopEnd end = loop.end.get();
    EXPECT_EQ(end.status, 6);
    EXPECT_EQ(end.errorText, c.errorText);
    const std::vector<std::string> lines = loop.lines();
    ASSERT_EQ(lines.size(), 2u) << "the unfinished line is not answered";
    EXPECT_EQ(controleOf(lines[1]), "b");
  }
}

TEST(MainLoop, ALineTooLongToHoldEndsWithStatus6AndItsCause) {
  HandOver queue;
  Mensagem message;
  LoopRun loop(queue, message, kNoPass, 10min);
  receiveMessageFromElectron(queue,
                             scriptedInput("a\n" + std::string(kMaxLineBytes + 1, '\0'), 4096));
  ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready);
  const LoopEnd end = loop.end.get();
  EXPECT_EQ(end.status, 6);
  EXPECT_EQ(end.errorText, "Erro ao ler mensagem: line longer than 16777216 bytes\n");
  EXPECT_EQ(loop.lines().size(), 1u);
}

TEST(MainLoop, EndOfInputDoesNotCutOffTheAnswerInProgress) {
  HandOver queue;
  Mensagem message;
  std::promise<void> releasePass;
  std::shared_future<void> released = releasePass.get_future().share();
  const CollectionPass slowPass = [&](Mensagem&) {
    released.wait();
    return PassResult();
  };
  LoopRun loop(queue, message, slowPass, 10min);
  receiveMessageFromElectron(queue, scriptedInput("refresh\n", 64));
  // The reader has met the end of input while the pass still runs.
  EXPECT_EQ(loop.end.wait_for(50ms), std::future_status::timeout);
  releasePass.set_value();
  ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(loop.end.get().status, 6);
  ASSERT_EQ(loop.lines().size(), 1u);
  EXPECT_EQ(controleOf(loop.lines()[0]), "refresh");
}

TEST(MainLoop, NonFiniteFigureEndsWithStatus7AndNoAnswer) {
  HandOver queue;
  Mensagem message;
  const CollectionPass nanPass = [](Mensagem& m) {
    m.Porcentagem = std::nanf("");
    return PassResult();
  };
  LoopRun loop(queue, message, nanPass, 10min);
  receiveMessageFromElectron(queue, scriptedInput("refresh\n", 64));

  ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready);
  const LoopEnd end = loop.end.get();
  EXPECT_EQ(end.status, 7) << "the encoding failure wins over the end of input that follows";
  EXPECT_EQ(end.errorText, "Erro ao converter JSON: json: unsupported value: NaN\n");
  EXPECT_TRUE(loop.lines().empty());
}

// Every way the loop ends but "Exit": a step of the pass (1 to 5), the input (6), the encoding (7).
// The loop returns each to main, which alone writes the text and ends the process.
TEST(MainLoop, EachFailureEndsTheLoopWithItsStatusAndText) {
  const auto stepFails = [](int status, std::string text) -> CollectionPass {
    return [status, text](Mensagem&) { return PassResult(StepFailure{status, text}); };
  };
  const std::string threadsText = "Erro ao obter número de threads da CPU: boom";
  struct Case {
    CollectionPass pass;
    int status;
    std::string errorText;
    size_t answers;  // status messages written before the end
  };
  const Case cases[] = {
      {stepFails(1, "Erro ao obter informações da bateria: boom"), 1,
       "Erro ao obter informações da bateria: boom", 0},
      {stepFails(2, threadsText), 2, threadsText, 0},
      {stepFails(3, threadsText), 3, threadsText, 0},
      {stepFails(4, threadsText), 4, threadsText, 0},
      {stepFails(5, "Erro ao obter informações da memória: boom"), 5,
       "Erro ao obter informações da memória: boom", 0},
      {kNoPass, 6, "Erro ao ler mensagem: EOF\n", 1},
      {[](Mensagem& m) {
         m.RamTotal = std::numeric_limits<float>::infinity();
         return PassResult();
       },
       7, "Erro ao converter JSON: json: unsupported value: +Inf\n", 0},
  };
  for (const Case& c : cases) {
    HandOver queue;
    Mensagem message;
    LoopRun loop(queue, message, c.pass, 10min);
    receiveMessageFromElectron(queue, scriptedInput("refresh\n", 64));
    ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready) << c.status;
    const LoopEnd end = loop.end.get();
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.errorText, c.errorText) << c.status;
    EXPECT_EQ(loop.lines().size(), c.answers) << c.status;
  }
}

TEST(MainLoop, OfferOnAClosedQueueIsDropped) {
  HandOver queue;
  queue.close();
  queue.offer("late");  // returns at once instead of waiting for a taker
  EXPECT_FALSE(queue.tryTake().has_value());
}

TEST(MainLoop, FiguresPersistAcrossPasses) {
  HandOver queue;
  Mensagem message;
  int passes = 0;
  const CollectionPass countingPass = [&](Mensagem& m) {
    if (++passes == 1) m.RamTotal = 15.5f;
    m.CoresCPU = passes;
    return PassResult();
  };
  LoopRun loop(queue, message, countingPass, 10min);
  receiveMessageFromElectron(queue, scriptedInput("a\nb\nExit\n", 64));
  ASSERT_EQ(loop.end.wait_for(20s), std::future_status::ready);
  const std::vector<std::string> lines = loop.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"coresCPU\":2,"), std::string::npos);
  EXPECT_NE(lines[1].find("\"ramTotal\":15.5,"), std::string::npos);
}

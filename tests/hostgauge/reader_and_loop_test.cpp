#include "main_loop.hpp"
#include "request_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(TrimWhiteSpace, RemovesExactlyTheListedSpacesFromBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"refresh", "refresh"},
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" Exit \r", "Exit"},
      {"a b\tc", "a b\tc"},  // inside the line nothing changes
      {"\xC2\x85x\xC2\xA0", "x"},
      {"\xE1\x9A\x80x\xE3\x80\x80", "x"},
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"\xE2\x80\xAFx\xE2\x81\x9F", "x"},
      {"\xE2\x80\x80 \xC2\xA0 x", "x"},  // mixed runs
      // Neighbours of the listed spaces are not white space.
      {"\x08x\x0E", "\x08x\x0E"},
      {"\x1Fx\x7F", "\x1Fx\x7F"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B zero width space
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // byte order mark
      {"\xC2\x84x\xC2\xA1", "\xC2\x84x\xC2\xA1"},
      {"\xE2\x80\xAEx", "\xE2\x80\xAEx"},
      {"\xE3\x80\x81x", "\xE3\x80\x81x"},
      // Cut or invalid sequences are left alone.
      {"\xC2x\xE2\x80", "\xC2x\xE2\x80"},
      {"x\xE2\xE2\x80\x80", "x\xE2"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.input), c.expected) << c.input;
}

TEST(LineSplitter, SameLinesWhateverTheChunking) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    std::string pending;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"a\nbc\n", {"a", "bc"}, ""},
      {"\n\n", {"", ""}, ""},
      {"a\r\nlast", {"a\r"}, "last"},
      {std::string(10000, 'x') + "\ny", {std::string(10000, 'x')}, "y"},
  };
  for (const Case& c : cases) {
    for (size_t chunkSize = 1; chunkSize <= std::max<size_t>(c.input.size(), 1); ++chunkSize) {
      if (chunkSize > 8 && chunkSize < c.input.size() && chunkSize % 997 != 0) continue;
      LineSplitter splitter;
      std::vector<std::string> lines;
      for (size_t at = 0; at < c.input.size(); at += chunkSize) {
        splitter.feed(std::string_view(c.input).substr(at, chunkSize),
                      [&](std::string_view line) { lines.emplace_back(line); });
      }
      EXPECT_EQ(lines, c.lines) << "chunk size " << chunkSize;
      EXPECT_EQ(splitter.pending, c.pending) << "chunk size " << chunkSize;
    }
  }
}

TEST(LineSplitter, ALineLongerThanTheLimitIsNotHeld) {
  struct Case {
    std::vector<std::string> chunks;
    bool held;
    std::vector<std::string> lines;
  };
  // A limit of 4 bytes, the line feed not counted.
  const Case cases[] = {
      {{"abcd\n"}, true, {"abcd"}},     {{"ab", "cd", "\nx"}, true, {"abcd"}},
      {{"abcde"}, false, {}},           {{"ab", "cde\n"}, false, {}},
      {{"ok\nabcde\n"}, false, {"ok"}}, {{"abcd", "e"}, false, {}},
  };
  for (const Case& c : cases) {
    LineSplitter splitter;
    splitter.limit = 4;
    std::vector<std::string> lines;
    bool held = true;
    for (const std::string& chunk : c.chunks) {
      held = splitter.feed(chunk, [&](std::string_view line) { lines.emplace_back(line); });
      if (!held) break;
    }
    EXPECT_EQ(held, c.held) << c.chunks.back();
    EXPECT_EQ(lines, c.lines) << c.chunks.back();
    if (!held) {
      EXPECT_EQ(splitter.pending.capacity(), std::string().capacity());
    }
  }
}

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

TEST(Agent, AnswersEachLineInOrderAndStopsAtExit) {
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

TEST(Agent, InputEndOrFailureEndsWithStatus6AfterTheLastAnswer) {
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

TEST(Agent, ALineTooLongToHoldEndsWithStatus6AndItsCause) {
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

TEST(Agent, EndOfInputDoesNotCutOffTheAnswerInProgress) {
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

TEST(Agent, NonFiniteFigureEndsWithStatus7AndNoAnswer) {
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
TEST(Agent, EachFailureEndsTheLoopWithItsStatusAndText) {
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

TEST(Agent, OfferOnAClosedQueueIsDropped) {
  HandOver queue;
  queue.close();
  queue.offer("late");  // returns at once instead of waiting for a taker
  EXPECT_FALSE(queue.tryTake().has_value());
}

TEST(Agent, FiguresPersistAcrossPasses) {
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

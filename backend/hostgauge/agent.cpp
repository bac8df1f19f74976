#include "agent.hpp"

#include "wait_word.hpp"

#include <array>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white space that `s` starts (or ends) with, 0 when none. Every Unicode space here
// begins with a lead byte, so matching at the end never splits another character.
size_t leadingSpace(std::string_view s) {
  if (!s.empty() && isAsciiSpace(s.front())) return 1;
  for (const std::string_view space : kUnicodeSpaces) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

size_t trailingSpace(std::string_view s) {
  if (!s.empty() && isAsciiSpace(s.back())) return 1;
  for (const std::string_view space : kUnicodeSpaces) {
    if (s.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view line) {
  while (const size_t n = leadingSpace(line)) line.remove_prefix(n);
  while (const size_t n = trailingSpace(line)) line.remove_suffix(n);
  return line;
}

namespace {

void wake(std::atomic<std::uint32_t>& word) {
  word.fetch_add(1);
  wakeWord(word);
}

}  // namespace

void HandOver::offer(std::string line) {
  bool wakeMain = false;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    offered_ = std::move(line);
    wakeMain = mainSleeps_;
  }
  if (wakeMain) wake(mainWord_);
  for (;;) {
    std::uint32_t seen = 0;
    {
      const std::lock_guard lock(mutex_);
      readerSleeps_ = false;
      if (!offered_ || closed_) {
        offered_.reset();
        return;
      }
      readerSleeps_ = true;
      seen = readerWord_.load();
    }
    waitWord(readerWord_, seen, std::chrono::milliseconds(-1));
  }
}

void HandOver::endInput(std::string failure) {
  // Once a run, and the reader's last touch of the queue: woken under the lock, so the main loop
  // cannot be done with the queue before the reader is.
  const std::lock_guard lock(mutex_);
  inputFailure_ = std::move(failure);
  if (mainSleeps_) wake(mainWord_);
}

std::optional<std::string> HandOver::tryTake() {
  std::optional<std::string> line;
  bool wakeReader = false;
  {
    const std::lock_guard lock(mutex_);
    if (!offered_ || closed_) return std::nullopt;
    line = std::move(offered_);
    offered_.reset();
    wakeReader = readerSleeps_;
  }
  if (wakeReader) wake(readerWord_);
  return line;
}

std::optional<std::string> HandOver::inputFailure() {
  const std::lock_guard lock(mutex_);
  return inputFailure_;
}

void HandOver::awaitOffer(std::chrono::milliseconds limit) {
  std::uint32_t seen = 0;
  {
    const std::lock_guard lock(mutex_);
    if (offered_ || inputFailure_) return;
    mainSleeps_ = true;
    seen = mainWord_.load();
  }
  waitWord(mainWord_, seen, limit);
  const std::lock_guard lock(mutex_);
  mainSleeps_ = false;
}

void HandOver::close() {
  bool wakeReader = false;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    wakeReader = readerSleeps_;
  }
  if (wakeReader) wake(readerWord_);
}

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

void receiveMessageFromElectron(HandOver& messageFromElectron, const ReadFunction& read) {
  std::array<char, 4096> buffer{};
  LineSplitter splitter;
  try {
    for (;;) {
      const ReadChunk chunk = read(buffer.data(), buffer.size());
      if (!chunk.error.empty()) return messageFromElectron.endInput(chunk.error);
      if (chunk.size == 0) return messageFromElectron.endInput("EOF");
      const bool held =
          splitter.feed(std::string_view(buffer.data(), chunk.size), [&](std::string_view line) {
            messageFromElectron.offer(std::string(trimWhiteSpace(line)));
          });
      if (!held) {
        return messageFromElectron.endInput("line longer than " + std::to_string(kMaxLineBytes) +
                                            " bytes");
      }
    }
  } catch (const std::bad_alloc&) {
    // The line is let go first, so that the failure's own short texts find memory; this one is
    // short enough to need none.
    std::string().swap(splitter.pending);
    messageFromElectron.endInput("out of memory");
  }
}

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
    if (!passed.ok()) return {passed.failure.status, std::move(passed.failure.text)};
    const Result<std::string> encoded = encodeLine(messageWithData);
    if (!encoded.ok()) return {7, "Erro ao converter JSON: " + encoded.error + "\n"};
    writeOut(encoded.value);
  }
  return {};
}

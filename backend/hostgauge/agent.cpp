#include "agent.hpp"

#include <array>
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

void HandOver::offer(std::string line) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  offered_ = std::move(line);
  changed_.notify_all();
  changed_.wait(lock, [&] { return !offered_ || closed_; });
  offered_.reset();
}

void HandOver::endInput(std::string failure) {
  std::lock_guard lock(mutex_);
  inputFailure_ = std::move(failure);
  changed_.notify_all();
}

std::optional<std::string> HandOver::tryTake() {
  std::lock_guard lock(mutex_);
  if (!offered_ || closed_) return std::nullopt;
  std::optional<std::string> line = std::move(offered_);
  offered_.reset();
  changed_.notify_all();
  return line;
}

std::optional<std::string> HandOver::inputFailure() {
  std::lock_guard lock(mutex_);
  return inputFailure_;
}

void HandOver::awaitOffer(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return offered_.has_value() || inputFailure_.has_value(); });
}

void HandOver::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void receiveMessageFromElectron(HandOver& messageFromElectron, const ReadFunction& read) {
  std::array<char, 4096> buffer{};
  LineSplitter splitter;
  for (;;) {
    const ReadChunk chunk = read(buffer.data(), buffer.size());
    if (!chunk.error.empty()) return messageFromElectron.endInput(chunk.error);
    if (chunk.size == 0) return messageFromElectron.endInput("EOF");
    splitter.feed(std::string_view(buffer.data(), chunk.size), [&](std::string_view line) {
      messageFromElectron.offer(std::string(trimWhiteSpace(line)));
    });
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
    pass(messageWithData);
    EncodeResult encoded = encodeMensagem(messageWithData);
    if (!encoded.ok()) return {7, "Erro ao converter JSON: " + encoded.error + "\n"};
    encoded.text.push_back('\n');
    writeOut(encoded.text);
  }
  return {};
}

#include "handover.hpp"

#include <utility>

#include "wait_word.hpp"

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

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The capacity-0 hand-over between the reader task and the main loop (`messageFromElectron`).
// An offer completes only when the main loop takes that line. The end of input is handed over the
// same way, so the main task is the only one that ends the process: an answer in progress is
// always finished first, and after "Exit" an input failure is never reported.
// Each side wakes the other only when it sleeps, and after letting go of the lock, so that a busy
// agent pays one wake and one wait per request and the woken side never meets a held lock.
struct HandOver {
  // Reader: blocks until the main loop takes `line`; on a closed queue the line is dropped.
  void offer(std::string line);

  // Reader, when a read fails or input ends: `failure` is the text for the status-6 message.
  void endInput(std::string failure);

  // Main loop: takes the offered line without waiting.
  std::optional<std::string> tryTake();

  // Main loop: the reader's failure text once input has ended.
  std::optional<std::string> inputFailure();

  // Main loop, idle: waits up to `limit`, less when a line is offered or input ends.
  void awaitOffer(std::chrono::milliseconds limit);

  // Main loop, on "Exit": lines offered from now on are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::atomic<std::uint32_t> mainWord_{0};    // the main loop sleeps on it
  std::atomic<std::uint32_t> readerWord_{0};  // the reader sleeps on it
  std::optional<std::string> offered_;
  std::optional<std::string> inputFailure_;
  bool closed_ = false;
  bool mainSleeps_ = false;
  bool readerSleeps_ = false;
};

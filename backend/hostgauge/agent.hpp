#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mensagem.hpp"

// Removes ASCII white space (0x09-0x0D, 0x20) and the UTF-8 encoded Unicode spaces (U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trimWhiteSpace(std::string_view line);

// The longest request line held: a caller that sends a line feed never (standard input bound to
// /dev/zero) must meet a clear read failure, not a memory exhaustion.
inline constexpr size_t kMaxLineBytes = size_t{16} << 20;

// Cuts a byte stream into lines at 0x0A, whatever the chunking; a line may hold up to `limit`
// bytes. Lines are handed over without their line feed. Bytes after the last line feed stay
// pending.
struct LineSplitter {
  std::string pending;
  size_t limit = kMaxLineBytes;

  // False when a line grows past `limit`: it is dropped, and so is the rest of `chunk`.
  template <typename OnLine>
  bool feed(std::string_view chunk, OnLine&& onLine) {
    for (;;) {
      const size_t lf = chunk.find('\n');
      const size_t length = lf == std::string_view::npos ? chunk.size() : lf;
      if (length > limit - pending.size()) {
        std::string().swap(pending);
        return false;
      }
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        return true;
      }
      if (pending.empty()) {
        onLine(chunk.substr(0, lf));
      } else {
        pending.append(chunk.substr(0, lf));
        onLine(std::string_view(pending));
        pending.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
};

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

// The reader task's body: reads `read` through a 4096-byte buffer, trims each line and offers it,
// until a read fails or input ends ("EOF"), a line grows past kMaxLineBytes or cannot be held in
// memory, which it then hands to the main loop. Bytes of an unfinished last line are discarded.
struct ReadChunk {
  size_t size = 0;    // bytes read; 0 with an empty `error` means end of input
  std::string error;  // the platform's description of a failed read
};
using ReadFunction = std::function<ReadChunk(char* buffer, size_t capacity)>;
void receiveMessageFromElectron(HandOver& messageFromElectron, const ReadFunction& read);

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

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "handover.hpp"
#include "result.hpp"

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

// The reader task's body: reads `read` through a 4096-byte buffer, trims each line and offers it,
// until a read fails or input ends ("EOF"), a line grows past kMaxLineBytes or cannot be held in
// memory, which it then hands to the main loop. Bytes of an unfinished last line are discarded.
// `read` answers as readStdin does: the bytes read, or a failure text ("EOF" at end of input).
using ReadFunction = std::function<Result<size_t>(char* buffer, size_t capacity)>;
void receiveMessageFromElectron(HandOver& messageFromElectron, const ReadFunction& read);

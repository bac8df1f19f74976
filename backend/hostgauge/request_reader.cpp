#include "request_reader.hpp"

#include <array>
#include <new>
#include <string>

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

void receiveMessageFromElectron(HandOver& messageFromElectron, const ReadFunction& read) {
  std::array<char, 4096> buffer{};
  LineSplitter splitter;
  try {
    for (;;) {
      const Result<size_t> got = read(buffer.data(), buffer.size());
      if (!got.ok()) return messageFromElectron.endInput(got.error);
      const bool held =
          splitter.feed(std::string_view(buffer.data(), got.value), [&](std::string_view line) {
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

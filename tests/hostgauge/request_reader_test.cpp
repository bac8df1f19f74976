#include "request_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Sleeping on a word, the one thing the hand-over asks of the system: sleeps while `word` still
// holds `expected`, at most `limit` (no limit when it is negative). It may return early; the
// caller looks again.
void waitWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::milliseconds limit);

// Wakes one sleeper on `word`; the caller has changed the word first.
void wakeWord(std::atomic<std::uint32_t>& word);

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Sleeping on a word, the one thing the hand-over and the Windows deadline worker ask of the
// system: sleeps while `word` still holds `expected`, at most `limit` (no limit when it is
// negative). It may return early; the caller looks again.
void waitWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::milliseconds limit);

// Wakes every sleeper on `word`; the caller has changed the word first. (Callers of the deadline
// worker may sleep on one word for different ends.)
void wakeWord(std::atomic<std::uint32_t>& word);

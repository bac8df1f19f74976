// Sleeping on a word with the standard library's lock and condition, for a system whose own word
// wait the agent does not use: macOS. There the kernel's word wait (__ulock_wait, which libc++
// itself calls) is private API that an app bound for the Mac App Store may not call, and the public
// os_sync_wait_on_address exists only from macOS 14.4; libc++'s lock and condition are the
// system's own (pthreads), so one lock costs nothing that shows.

#include <condition_variable>
#include <mutex>

#include "wait_word.hpp"

namespace {

// One lock and condition for every word: the agent has two sleepers at most.
std::mutex sleepers;
std::condition_variable changed;

}  // namespace

void waitWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::milliseconds limit) {
  std::unique_lock lock(sleepers);
  const auto moved = [&] { return word.load() != expected; };
  if (limit.count() < 0) {
    changed.wait(lock, moved);
  } else {
    changed.wait_for(lock, limit, moved);
  }
}

void wakeWord(std::atomic<std::uint32_t>&) {
  // Taking the lock orders the word's change before a sleeper's last look at it.
  { const std::lock_guard lock(sleepers); }
  changed.notify_all();
}

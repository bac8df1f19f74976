#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "wait_word.hpp"

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The futex itself: a wake costs one call and a wait one, with no lock to take again afterwards.
void waitWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::milliseconds limit) {
  timespec timeout{static_cast<time_t>(limit.count() / 1000),
                   static_cast<long>(limit.count() % 1000) * 1000000};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            limit.count() < 0 ? nullptr : &timeout, nullptr, 0);
}

void wakeWord(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

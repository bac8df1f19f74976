#include <windows.h>

#include <algorithm>

#include "wait_word.hpp"

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The system's own word wait (Windows 8 and later). Built with GCC, the C++ library's condition
// variable is mingw-w64's threads library's, whose every wait and wake is a semaphore or an event:
// a kernel object, and under Wine a call to its server each time. WaitOnAddress sleeps in the
// process itself and wakes by the word alone (Wine on Linux makes it a futex, no server call).
void waitWord(std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::milliseconds limit) {
  const DWORD wait = limit.count() < 0
                         ? INFINITE
                         : static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
                               limit.count(), INFINITE - 1));
  WaitOnAddress(reinterpret_cast<volatile void*>(&word), &expected, sizeof expected, wait);
}

void wakeWord(std::atomic<std::uint32_t>& word) {
  WakeByAddressAll(reinterpret_cast<void*>(&word));
}

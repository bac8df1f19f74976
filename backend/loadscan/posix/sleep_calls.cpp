#include <time.h>

#include <cerrno>

#include "sleep.hpp"

void sleepSeconds(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

#include <windows.h>

#include "sleep.hpp"

void sleepSeconds(unsigned seconds) {
  Sleep(seconds * 1000u);
}

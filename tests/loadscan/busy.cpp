#include <chrono>
#include <cstring>
#include <thread>

// Spins until killed; "idle" sleeps instead. volatile keeps the loop from being optimised away.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "idle") == 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  volatile unsigned long spin = 0;
  for (;;) spin = spin + 1;
}

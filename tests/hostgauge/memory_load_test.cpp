#include <gtest/gtest.h>

#include <cstdint>

#include "memory_load.hpp"

TEST(MemoryLoad, IsTruncatedAndNeverWraps) {
  constexpr uint64_t kMax = UINT64_MAX;
  const struct {
    uint64_t used;
    uint64_t total;
    uint64_t load;
  } cases[] = {
      {0, 1, 0},
      {1, 1, 100},
      {1, 3, 33},
      {2, 3, 66},  // truncated, not rounded
      {99, 100, 99},
      {(16303384ull - 10485760ull) * 1024, 16303384ull * 1024, 35},
      // used * 100 above 2^64: the remainder of used / total times 100 wrapped before.
      {200000000000000ull * 1024 - 1024, 200000000000000ull * 1024, 99},
      {kMax - 1, kMax, 99},
      {kMax, kMax, 100},
      {kMax / 100 + 1, kMax, 1},
      {kMax / 2, kMax, 49},
      {kMax / 2 + 1, kMax, 50},
      {(1ull << 63) - 1, 1ull << 63, 99},
      {kMax / 100, kMax / 100 + 1, 99},
      {0, kMax, 0},
      {0, 0, 0},       // no total
      {5, 0, 0},       // no total
      {kMax, 7, 100},  // used above total counts as the total
  };
  for (const auto& c : cases)
    EXPECT_EQ(memoryLoad(c.used, c.total), c.load) << c.used << " / " << c.total;
}

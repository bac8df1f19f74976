#pragma once

#include <cstdint>

// The memory load in whole percent: used * 100 / total, truncated, exact for every 64-bit count
// (a used count above the total counts as the total; no total gives 0). Inline here so that the
// Linux source reaches it without linking the collection pass.
inline uint64_t memoryLoad(uint64_t used, uint64_t total) {
  if (total == 0) return 0;
  if (used > total) used = total;
  // used * 100 needs up to 71 bits.
  __extension__ using Wide = unsigned __int128;
  return static_cast<uint64_t>(Wide{used} * 100 / total);
}

#pragma once

#include <cstdint>

// a * b / d truncated, exact for every 64-bit a, b and d whose quotient fits 64 bits (d > 0):
// the 128-bit product is formed from 32-bit halves and divided one bit at a time, so that every
// target's compiler takes it (32-bit ARM and Windows on ARM have no 128-bit integer type).
inline uint64_t mulDivExact(uint64_t a, uint64_t b, uint64_t d) {
  constexpr uint64_t kLow = 0xffffffffu;
  const uint64_t low = (a & kLow) * (b & kLow);
  const uint64_t cross1 = (a & kLow) * (b >> 32);
  const uint64_t cross2 = (a >> 32) * (b & kLow);
  const uint64_t middle = (low >> 32) + (cross1 & kLow) + (cross2 & kLow);
  uint64_t hi = (a >> 32) * (b >> 32) + (cross1 >> 32) + (cross2 >> 32) + (middle >> 32);
  uint64_t lo = (middle << 32) | (low & kLow);
  // hi < d, so every partial remainder fits 64 bits once the bit shifted out is counted.
  uint64_t quotient = 0;
  for (int bit = 0; bit < 64; ++bit) {
    const bool carry = (hi >> 63) != 0;
    hi = (hi << 1) | (lo >> 63);
    lo <<= 1;
    quotient <<= 1;
    if (carry || hi >= d) {
      hi -= d;
      quotient |= 1;
    }
  }
  return quotient;
}

// The memory load in whole percent: used * 100 / total, truncated, exact for every 64-bit count
// (a used count above the total counts as the total; no total gives 0). Inline here so that the
// Linux source reaches it without linking the collection pass.
inline uint64_t memoryLoad(uint64_t used, uint64_t total) {
  if (total == 0) return 0;
  if (used > total) used = total;
  // used * 100 needs up to 71 bits; the quotient is at most 100.
  return mulDivExact(used, 100, total);
}

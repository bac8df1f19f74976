#pragma once

#include <cstddef>
#include <cstdint>

// Code points first, first + stride, ..., last map to code point + delta. Runs are sorted by first
// and never overlap.
struct UpperRun {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

extern const UpperRun kUpperRuns[];
extern const std::size_t kUpperRunCount;
extern const std::size_t kUpperTableMappings;
extern const char kUpperTableUnicodeVersion[];

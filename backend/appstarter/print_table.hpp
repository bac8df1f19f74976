#pragma once

#include <cstddef>
#include <cstdint>

// Code points first to last print as themselves. Ranges are sorted by first and never touch.
struct PrintRange {
  std::uint32_t first;
  std::uint32_t last;
};

extern const PrintRange kPrintRanges[];
extern const std::size_t kPrintRangeCount;
extern const char kPrintTableUnicodeVersion[];

#pragma once

#include <cstdint>

// What the Windows source makes of a process's FILETIME values (100 ns units since 1601-01-01
// UTC), free of system calls so that every build's tests reach it.

// Whole milliseconds since the Unix epoch; the rest is dropped.
std::int64_t unixMillisFromFiletime(std::uint64_t filetime);

// Average use since creation in percent of one processor: user and kernel times over the time from
// creation (in whole milliseconds) to now (to the 100 ns). An age of zero or less reads 0.
double cpuPercentFromFiletimes(std::uint64_t creation, std::uint64_t kernel, std::uint64_t user,
                               std::uint64_t now);

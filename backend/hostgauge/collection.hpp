#pragma once

#include <cstdint>
#include <string>

#include "mensagem.hpp"
#include "system_info.hpp"

// The collection pass: the five steps over `source` fill the battery, processor and memory figures
// of `message` in place. On a failure `Flag` and `Erro` are set and the failure (status 1 to 5) is
// returned for the main loop to end with; the later steps do not run.
PassResult collectSystemData(const SystemSource& source, Mensagem& message);

// The memory load in whole percent: used * 100 / total, truncated, exact for every 64-bit count
// (a used count above the total counts as the total; no total gives 0).
uint64_t memoryLoad(uint64_t used, uint64_t total);

// Gibibytes in single precision: the only rounding is the conversion of the byte count.
float bytesToGB(uint64_t bytes);

// A clock in MHz as gigahertz, worked out in single precision.
float frequencyGHz(double mhz);

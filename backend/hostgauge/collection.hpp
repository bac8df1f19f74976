#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "memory_load.hpp"
#include "mensagem.hpp"
#include "system_info.hpp"

// A step of the collection pass that could not get its figures: its exit status and the text for
// standard error.
struct StepFailure {
  int status = 0;
  std::string text;
};

// How a collection pass ended: ok() when every step got its figures, else the step that failed.
struct PassResult {
  PassResult() = default;
  PassResult(StepFailure f) : failure(std::move(f)), passed_(false) {}
  bool ok() const { return passed_; }

  StepFailure failure;

 private:
  bool passed_ = true;
};

// The collection pass: the five steps over `source` fill the battery, processor and memory figures
// of `message` in place. On a failure `Flag` and `Erro` are set and the failure (status 1 to 5) is
// returned for the main loop to end with; the later steps do not run.
PassResult collectSystemData(const SystemSource& source, Mensagem& message);

// Gibibytes in single precision: the only rounding is the conversion of the byte count.
float bytesToGiB(uint64_t bytes);

// A clock in MHz as gigahertz, worked out in single precision.
float frequencyGHz(double mhz);

#pragma once

// The one stand-in for SystemSource, for every test and tool that runs the collection pass without
// the machine: each step answers what its user sets (by default a machine without a battery whose
// every step works), and the steps the pass asked are noted in order.

#include <concepts>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "system_info.hpp"

// One step's answer: a fixed value or failure, or a function that answers each time it is asked.
template <typename T>
struct FakeStep {
  std::function<Result<T>()> answer;

  FakeStep(Result<T> fixed) : answer([fixed = std::move(fixed)] { return fixed; }) {}
  FakeStep(T value) : FakeStep(Result<T>(std::move(value))) {}
  FakeStep(Failure failure) : FakeStep(Result<T>(std::move(failure))) {}
  template <std::invocable F>
  FakeStep(F ask) : answer(std::move(ask)) {}
};

struct FakeSystemSource {
  FakeStep<std::vector<BatteryReading>> batteries = std::vector<BatteryReading>{};
  FakeStep<int> logicalProcessorCount = 8;
  FakeStep<int> physicalCoreCount = 4;
  FakeStep<std::vector<CPUInfo>> processorDescription =
      std::vector<CPUInfo>{{"First package", 2400}, {"Second package", 3000}};
  FakeStep<MemoryStatus> memoryStatus = MemoryStatus{1ull << 34, 1ull << 33, 1ull << 33, 50};
  // "batteries", "logical", "physical", "description", "memory", as the pass asked them.
  std::vector<std::string> calls;

  // The source over this stand-in, which must outlive it; a step set later is the one asked.
  SystemSource source() {
    return SystemSource{
        [this] { return ask("batteries", batteries); },
        [this] { return ask("logical", logicalProcessorCount); },
        [this] { return ask("physical", physicalCoreCount); },
        [this] { return ask("description", processorDescription); },
        [this] { return ask("memory", memoryStatus); },
    };
  }

 private:
  template <typename T>
  Result<T> ask(const char* step, const FakeStep<T>& answer) {
    calls.push_back(step);
    return answer.answer();
  }
};

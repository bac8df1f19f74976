// /proc/cpuinfo's text as a driver or a file bound over it may shape it: the scan never reads
// outside the text, counts at least one core when it counts any, names each package by a value of
// the text, and a clock is a finite number of MHz, never negative.
#include <cmath>
#include <optional>
#include <string>

#include "check.hpp"
#include "linux/system_info_calls.hpp"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A topology the text cannot know: some processors have one, others none.
  const TopologyQuery topology{
      [](long processor, const char* name) -> std::optional<long> {
        if (processor % 3 == 2) return std::nullopt;
        return std::string_view(name) == "core_id" ? processor / 2 : processor % 2;
      },
      [](long processor, const char*) -> std::optional<std::string> {
        if (processor % 5 != 1) return std::nullopt;
        return std::to_string(processor) + "-" + std::to_string(processor + 1);
      },
      // A clock in kHz that stays a clock whatever processor number the text gives.
      [](long processor) -> std::optional<int64_t> {
        if (processor % 4 != 0) return std::nullopt;
        return int64_t{2'400'000} + processor % 1000;
      },
  };
  const CpuinfoSummary summary = summarizeCpuinfo(text, topology);
  if (summary.cores.ok()) FUZZ_CHECK(summary.cores.value >= 1);
  FUZZ_CHECK(summary.cores.ok() || !summary.cores.error.empty());
  for (const CpuinfoPackage& package : summary.packages) {
    FUZZ_CHECK(inside(package.mhz, text));
    FUZZ_CHECK(package.modelName.empty() || text.find(package.modelName) != std::string_view::npos);
    const double mhz = cpuinfoMhz(package.mhz);
    FUZZ_CHECK(std::isfinite(mhz) && mhz >= 0);
  }
  const double mhz = cpuinfoMhz(text);
  FUZZ_CHECK(std::isfinite(mhz) && mhz >= 0);
  return 0;
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/kernel_file_calls.hpp"
#include "linux/system_info_calls.hpp"

// Processors: the logical count as sysconf has it; the online processors, their packages and names
// from /proc/cpuinfo; cores from sysfs's topology lists (cpuinfo's ids where there are none);
// clocks from cpufreq.

namespace {

// Processors whose cpuinfo has no "model name" (ARM, POWER, RISC-V, MIPS) name themselves in one
// of these, in the block or in a header block without a processor number.
constexpr std::string_view kNameKeys[] = {"model name", "Processor", "cpu model", "cpu", "uarch"};
constexpr size_t kNameKeyCount = std::size(kNameKeys);

// The fields of one cpuinfo block that the figures need; the first occurrence of a key wins.
struct CpuinfoBlock {
  std::optional<std::string_view> processor;
  std::optional<std::string_view> package;
  std::optional<std::string_view> core;
  std::optional<std::string_view> mhz;
  std::optional<std::string_view> names[kNameKeyCount];

  // Whether a key starting with `c` can be one of those above.
  static bool mayBeKept(char c) {
    return std::string_view("pcmPu").find(c) != std::string_view::npos;
  }

  // A line `key: value`; the value is only trimmed for a key that is kept.
  void take(std::string_view key, std::string_view line, size_t colon) {
    if (key.empty() || !mayBeKept(key.front())) return;
    auto keep = [&](std::optional<std::string_view>& slot) {
      if (!slot) slot = trim(line.substr(colon + 1));
    };
    if (key == "processor") return keep(processor);
    if (key == "physical id") return keep(package);
    if (key == "core id") return keep(core);
    if (key == "cpu MHz") return keep(mhz);
    for (size_t i = 0; i < kNameKeyCount; ++i) {
      if (key == kNameKeys[i]) return keep(names[i]);
    }
  }
  bool empty() const {
    return !processor && !package && !core && !mhz &&
           std::none_of(std::begin(names), std::end(names), [](const auto& n) { return n; });
  }
};

// The first logical processor of a package: the one whose name and clock describe the package.
struct PackageEntry {
  long package = 0;
  long number = 0;
  std::string_view mhz;
  std::string_view names[kNameKeyCount];
  std::optional<int64_t> maxFreqKhz;  // the highest among the package's CPUs so far
};

// A processor's number as its sysfs folder spells it.
struct CpuNumber {
  char digits[24];
  std::string_view text;
  explicit CpuNumber(long number) {
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text = std::string_view(digits, static_cast<size_t>(end - digits));
  }
};

std::optional<long> sysfsTopology(FileReader& files, long number, const char* name) {
  const CpuNumber cpu(number);
  const auto text = files.text({"sys/devices/system/cpu/cpu", cpu.text, "/topology/", name});
  return text ? parseInteger<long>(*text) : std::nullopt;
}

std::optional<std::string> sysfsList(FileReader& files, long number, const char* name) {
  const CpuNumber cpu(number);
  const auto text = files.text({"sys/devices/system/cpu/cpu", cpu.text, "/topology/", name});
  if (!text || trim(*text).empty()) return std::nullopt;
  return std::string(trim(*text));
}

std::optional<int64_t> sysfsMaxFreq(FileReader& files, long number) {
  const CpuNumber cpu(number);
  const auto text =
      files.text({"sys/devices/system/cpu/cpu", cpu.text, "/cpufreq/cpuinfo_max_freq"});
  const auto khz = text ? parseInteger<int64_t>(*text) : std::nullopt;
  return khz && *khz > 0 ? khz : std::nullopt;
}

double clockMhz(const CpuinfoPackage& package) {
  if (package.maxFreqKhz) return static_cast<double>(*package.maxFreqKhz) / 1000;
  return cpuinfoMhz(package.mhz);
}

// Cores and packages from one scan of /proc/cpuinfo's lines.
struct CpuinfoScan {
  const TopologyQuery& topology;
  std::vector<std::string> cores;  // one key per processor: its core's CPU list, pair or number
  std::vector<PackageEntry> packages;
  std::string_view headerNames[kNameKeyCount];

  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "p" + std::to_string(...).
  std::string coreKey(long number, long package, std::optional<long> core) const {
    std::string key;
    for (const char* list : {"core_cpus_list", "thread_siblings_list"}) {
      if (auto cpus = topology.list(number, list)) return key.append("s").append(*cpus);
    }
    if (core) {
      return key.append("p")
          .append(std::to_string(package))
          .append(":")
          .append(std::to_string(*core));
    }
    return key.append("c").append(std::to_string(number));
  }

  void finish(const CpuinfoBlock& block) {
    if (!block.processor || block.processor->empty()) {
      for (size_t i = 0; i < kNameKeyCount; ++i) {
        if (headerNames[i].empty() && block.names[i]) headerNames[i] = *block.names[i];
      }
      return;
    }
    const auto number = parseInteger<long>(*block.processor);
    if (!number) return;
    long package = 0;
    std::optional<long> core;
    const auto cpuPackage = block.package ? parseInteger<long>(*block.package) : std::nullopt;
    const auto cpuCore = block.core ? parseInteger<long>(*block.core) : std::nullopt;
    if (cpuPackage && cpuCore) {
      package = *cpuPackage;
      core = cpuCore;
    } else {
      package = topology.number(*number, "physical_package_id").value_or(0);
      core = topology.number(*number, "core_id");
    }
    cores.push_back(coreKey(*number, package, core));
    const auto maxFreq = topology.maxFreqKhz(*number);
    const auto known = std::find_if(packages.begin(), packages.end(),
                                    [&](const PackageEntry& p) { return p.package == package; });
    if (known != packages.end()) {
      if (maxFreq && (!known->maxFreqKhz || *maxFreq > *known->maxFreqKhz)) {
        known->maxFreqKhz = maxFreq;
      }
      return;
    }
    PackageEntry entry{package, *number, block.mhz.value_or(std::string_view()), {}, maxFreq};
    for (size_t i = 0; i < kNameKeyCount; ++i) entry.names[i] = block.names[i].value_or("");
    packages.push_back(entry);
  }

  void scan(std::string_view text) {
    CpuinfoBlock block;
    while (!text.empty()) {
      const std::string_view line = nextLine(text);
      // Most lines are neither blank nor a kept key, which their first byte tells (a 256-processor
      // cpuinfo has thousands of them a pass).
      if (!line.empty() && !isBlank(line.front()) && !CpuinfoBlock::mayBeKept(line.front())) {
        continue;
      }
      if (trim(line).empty()) {
        if (!block.empty()) finish(std::exchange(block, CpuinfoBlock{}));
        continue;
      }
      const auto colon = line.find(':');
      if (colon != std::string_view::npos) block.take(trim(line.substr(0, colon)), line, colon);
    }
    if (!block.empty()) finish(block);
  }

  std::string modelName(const PackageEntry& entry) const {
    for (size_t i = 0; i < kNameKeyCount; ++i) {
      if (!entry.names[i].empty()) return std::string(entry.names[i]);
      if (!headerNames[i].empty()) return std::string(headerNames[i]);
    }
    return {};
  }
};

}  // namespace

ProcessorFacts readProcessorFacts(FileReader& files) {
  if (files.read(files.cpuinfoFile, files.cpuinfo, false) != FileState::Read) {
    return {Failure{"/proc/cpuinfo: cannot be read"}, Failure{"/proc/cpuinfo: cannot be read"}};
  }
  const TopologyQuery topology{
      [&files](long number, const char* name) { return sysfsTopology(files, number, name); },
      [&files](long number, const char* name) { return sysfsList(files, number, name); },
      [&files](long number) { return sysfsMaxFreq(files, number); },
  };
  CpuinfoSummary summary = summarizeCpuinfo(files.cpuinfo.view(), topology);
  std::vector<CPUInfo> entries;
  entries.reserve(summary.packages.size());
  for (auto& package : summary.packages) {
    const double mhz = clockMhz(package);
    entries.push_back(CPUInfo{std::move(package.modelName), mhz});
  }
  return {std::move(summary.cores), std::move(entries)};
}

// The list sysconf reads for its online count, read through a kept descriptor; sysconf itself
// (and its own fallbacks) when it cannot be read, then the configured count.
Result<int> logicalCount(FileReader& files) {
  std::optional<long> online;
  if (files.read(files.onlineFile, files.small, true) == FileState::Read) {
    online = countCpuList(files.small.view());
  }
  return chooseLogicalCount(online ? *online : sysconf(_SC_NPROCESSORS_ONLN),
                            [] { return sysconf(_SC_NPROCESSORS_CONF); });
}

std::optional<long> countCpuList(std::string_view list) {
  list = trim(list);
  if (list.empty()) return std::nullopt;
  long count = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view range = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const auto dash = range.find('-');
    const auto first = parseInteger<long>(range.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? first : parseInteger<long>(range.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first || *last - *first >= INT32_MAX - count) {
      return std::nullopt;
    }
    count += *last - *first + 1;
  }
  return count;
}

double cpuinfoMhz(std::string_view text) {
  double mhz = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mhz);
  // "inf", "nan" or a negative figure is no clock, and a non-finite one could not be sent.
  const bool clock = ec == std::errc() && end == text.data() + text.size() && std::isfinite(mhz);
  return clock && mhz > 0 ? mhz : 0;
}

CpuinfoSummary summarizeCpuinfo(std::string_view text, const TopologyQuery& topology) {
  CpuinfoScan scan{topology, {}, {}, {}};
  scan.scan(text);

  std::sort(scan.cores.begin(), scan.cores.end());
  const auto distinct = std::unique(scan.cores.begin(), scan.cores.end()) - scan.cores.begin();
  CpuinfoSummary summary{static_cast<int>(distinct), {}};
  if (distinct == 0) summary.cores = Failure{"/proc/cpuinfo: no processor listed"};
  summary.packages.reserve(scan.packages.size());
  for (const auto& entry : scan.packages) {
    summary.packages.push_back(
        CpuinfoPackage{entry.number, scan.modelName(entry), entry.mhz, entry.maxFreqKhz});
  }
  return summary;
}

Result<int> chooseLogicalCount(long online, const std::function<long()>& configured) {
  const long count = online >= 1 ? online : configured();
  if (count < 1 || count > INT32_MAX) return Failure{"sysconf: no processor count"};
  return Result(static_cast<int>(count));
}

Result<int> physicalCoreCount(const std::string& root) {
  FileReader files(root);
  return readProcessorFacts(files).cores;
}

Result<std::vector<CPUInfo>> describeProcessors(const std::string& root) {
  FileReader files(root);
  return readProcessorFacts(files).description;
}

#include "system_info_linux.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "collection.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A small sysfs value, trimmed; empty when the file is missing.
std::string readAttribute(const fs::path& dir, const char* name) {
  const auto text = readFile(dir / name);
  return text ? std::string(trim(*text)) : std::string();
}

template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
  text = trim(text);
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// ---- Batteries ----

struct AttributeReader {
  const fs::path& dir;
  const std::string& device;
  std::string error;

  bool exists(const char* name) const {
    std::error_code ec;
    return fs::exists(dir / name, ec);
  }

  // The attribute as a decimal integer converted to double; an error names device and attribute.
  double number(const char* name) {
    if (!error.empty()) return 0;
    const auto text = readFile(dir / name);
    if (!text) {
      error = device + ": " + name + ": cannot be read";
      return 0;
    }
    const auto value = parseInteger<int64_t>(*text);
    if (!value) {
      error = device + ": " + name + ": not a decimal integer";
      return 0;
    }
    return static_cast<double>(*value);
  }
};

int8_t batteryState(const fs::path& dir) {
  const std::string status = readAttribute(dir, "status");
  if (status == "Charging") return 3;
  if (readAttribute(dir, "capacity_level") == "Critical") return 1;
  if (status == "Discharging") return 4;
  if (status == "Full" || status == "Not charging") return 2;
  return -1;
}

Result<BatteryReading> readBattery(const fs::path& dir, const std::string& device) {
  AttributeReader attr{dir, device, {}};
  BatteryReading bat;
  bat.State = batteryState(dir);
  bat.Voltage = attr.number("voltage_now") / 1000000;
  bat.DesignVoltage = bat.Voltage;
  if (attr.exists("energy_now")) {
    bat.RemainingCapacity = attr.number("energy_now") / 1000;
    bat.FullChargedCapacity = attr.number("energy_full") / 1000;
    bat.DesignedCapacity = attr.number("energy_full_design") / 1000;
  } else {
    bat.RemainingCapacity = (attr.number("charge_now") / 1000) * bat.Voltage;
    bat.FullChargedCapacity = (attr.number("charge_full") / 1000) * bat.Voltage;
    bat.DesignedCapacity = (attr.number("charge_full_design") / 1000) * bat.Voltage;
  }
  if (attr.exists("power_now")) {
    bat.Rate = std::fabs(attr.number("power_now")) / 1000;
  } else {
    bat.Rate = (std::fabs(attr.number("current_now")) / 1000) * bat.Voltage;
  }
  if (!attr.error.empty()) return fail<BatteryReading>(attr.error);
  return succeed(bat);
}

// ---- Processors ----

// One block of /proc/cpuinfo: the fields of one logical processor, or a header block.
using CpuinfoBlock = std::map<std::string, std::string, std::less<>>;

std::vector<CpuinfoBlock> parseCpuinfo(std::string_view text) {
  std::vector<CpuinfoBlock> blocks(1);
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    const auto colon = line.find(':');
    if (trim(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else if (colon != std::string_view::npos) {
      blocks.back().emplace(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

std::string_view field(const CpuinfoBlock& block, std::string_view key) {
  const auto it = block.find(key);
  return it == block.end() ? std::string_view() : std::string_view(it->second);
}

// A logical processor as the topology sees it.
struct LogicalCpu {
  long number = -1;
  long package = 0;
  std::optional<long> core;
  const CpuinfoBlock* block = nullptr;
};

Result<std::vector<CpuinfoBlock>> readCpuinfo(const std::string& root) {
  const auto text = readFile(fs::path(root) / "proc/cpuinfo");
  if (!text) return fail<std::vector<CpuinfoBlock>>("/proc/cpuinfo: cannot be read");
  return succeed(parseCpuinfo(*text));
}

std::optional<long> sysfsTopology(const std::string& root, long cpu, const char* name) {
  const auto path =
      fs::path(root) / "sys/devices/system/cpu" / ("cpu" + std::to_string(cpu)) / "topology" / name;
  const auto text = readFile(path);
  return text ? parseInteger<long>(*text) : std::nullopt;
}

// The logical processors in cpuinfo's order, with package and core from cpuinfo's "physical id"
// and "core id", or else from sysfs.
std::vector<LogicalCpu> logicalCpus(const std::string& root,
                                    const std::vector<CpuinfoBlock>& blocks) {
  std::vector<LogicalCpu> cpus;
  for (const auto& block : blocks) {
    const auto number = parseInteger<long>(field(block, "processor"));
    if (!number) continue;
    LogicalCpu cpu{*number, 0, std::nullopt, &block};
    const auto package = parseInteger<long>(field(block, "physical id"));
    const auto core = parseInteger<long>(field(block, "core id"));
    if (package && core) {
      cpu.package = *package;
      cpu.core = core;
    } else {
      cpu.package = sysfsTopology(root, cpu.number, "physical_package_id").value_or(0);
      cpu.core = sysfsTopology(root, cpu.number, "core_id");
    }
    cpus.push_back(cpu);
  }
  return cpus;
}

// Processors whose cpuinfo has no "model name" (ARM, POWER, RISC-V, MIPS) name themselves in one
// of these, in the block or in the header before the first processor.
constexpr std::string_view kNameKeys[] = {"model name", "Processor", "cpu model", "cpu", "uarch"};

std::string modelName(const CpuinfoBlock& block, const std::vector<CpuinfoBlock>& blocks) {
  for (const auto key : kNameKeys) {
    if (const auto name = field(block, key); !name.empty()) return std::string(name);
    for (const auto& other : blocks) {
      if (field(other, "processor").empty()) {
        if (const auto name = field(other, key); !name.empty()) return std::string(name);
      }
    }
  }
  return {};
}

double clockMhz(const std::string& root, const LogicalCpu& cpu) {
  const auto maxFreq = readFile(fs::path(root) / "sys/devices/system/cpu" /
                                ("cpu" + std::to_string(cpu.number)) / "cpufreq/cpuinfo_max_freq");
  if (maxFreq) {
    if (const auto khz = parseInteger<int64_t>(*maxFreq)) return static_cast<double>(*khz) / 1000;
  }
  double mhz = 0;
  const auto text = field(*cpu.block, "cpu MHz");
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mhz);
  return ec == std::errc() && end == text.data() + text.size() ? mhz : 0;
}

// ---- Memory ----

std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    line = trim(line.substr(key.size() + 1));
    if (line.size() >= 2 && line.substr(line.size() - 2) == "kB") line.remove_suffix(2);
    const auto kb = parseInteger<uint64_t>(line);
    if (!kb || *kb > UINT64_MAX / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<BatteryReading>> listBatteries(const std::string& root) {
  using Listing = std::vector<BatteryReading>;
  const fs::path folder = fs::path(root) / "sys/class/power_supply";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return succeed(Listing{});
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail<Listing>("/sys/class/power_supply: " + ec.message());
  std::sort(names.begin(), names.end());

  Listing batteries;
  for (const auto& name : names) {
    const fs::path dir = folder / name;
    // Peripherals (a mouse, a headset) report their own batteries with scope Device.
    if (readAttribute(dir, "type") != "Battery" || readAttribute(dir, "scope") == "Device" ||
        readAttribute(dir, "present") == "0") {
      continue;
    }
    auto bat = readBattery(dir, name);
    if (bat.failed) return fail<Listing>(bat.error);
    batteries.push_back(bat.value);
  }
  return succeed(std::move(batteries));
}

Result<int> chooseLogicalCount(long online, long configured) {
  const long count = online >= 1 ? online : configured;
  if (count < 1 || count > INT32_MAX) return fail<int>("sysconf: no processor count");
  return succeed(static_cast<int>(count));
}

Result<int> physicalCoreCount(const std::string& root) {
  const auto blocks = readCpuinfo(root);
  if (blocks.failed) return fail<int>(blocks.error);
  std::set<std::pair<long, long>> cores;
  for (const auto& cpu : logicalCpus(root, blocks.value)) {
    if (!cpu.core) return fail<int>("no core id for processor " + std::to_string(cpu.number));
    cores.emplace(cpu.package, *cpu.core);
  }
  if (cores.empty()) return fail<int>("/proc/cpuinfo: no processor listed");
  return succeed(static_cast<int>(cores.size()));
}

Result<std::vector<CPUInfo>> describeProcessors(const std::string& root) {
  const auto blocks = readCpuinfo(root);
  if (blocks.failed) return fail<std::vector<CPUInfo>>(blocks.error);
  std::vector<CPUInfo> entries;
  std::set<long> packages;
  for (const auto& cpu : logicalCpus(root, blocks.value)) {
    if (!packages.insert(cpu.package).second) continue;
    entries.push_back(CPUInfo{modelName(*cpu.block, blocks.value), clockMhz(root, cpu)});
  }
  return succeed(std::move(entries));
}

Result<MemoryStatus> readMemoryStatus(const std::string& root) {
  const auto text = readFile(fs::path(root) / "proc/meminfo");
  if (!text) return fail<MemoryStatus>("/proc/meminfo: cannot be read");
  const auto total = meminfoBytes(*text, "MemTotal");
  const auto available = meminfoBytes(*text, "MemAvailable");
  if (!total || *total == 0) return fail<MemoryStatus>("/proc/meminfo: no MemTotal");
  if (!available) return fail<MemoryStatus>("/proc/meminfo: no MemAvailable");
  MemoryStatus vm;
  vm.Total = *total;
  vm.Available = *available;
  // An available figure above the total (a foreign or broken meminfo) must not wrap used around.
  vm.Used = vm.Available < vm.Total ? vm.Total - vm.Available : 0;
  vm.UsedPercent = static_cast<double>(memoryLoad(vm.Used, vm.Total));
  return succeed(vm);
}

SystemSource makeLinuxSource(const std::string& root) {
  return SystemSource{
      [root] { return listBatteries(root); },
      [root](bool logical) {
        if (logical) {
          return chooseLogicalCount(sysconf(_SC_NPROCESSORS_ONLN), sysconf(_SC_NPROCESSORS_CONF));
        }
        return physicalCoreCount(root);
      },
      [root] { return describeProcessors(root); },
      [root] { return readMemoryStatus(root); },
  };
}

SystemSource makeSystemSource() {
  return makeLinuxSource("/");
}

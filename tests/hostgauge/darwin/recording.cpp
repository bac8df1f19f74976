#include "darwin/recording.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r|");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The next line of `text`, which loses it.
std::string_view nextLine(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

template <typename Int>
std::optional<Int> wholeNumber(std::string_view text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ioreg prints a negative current as the unsigned 64-bit pattern of the signed value.
std::optional<int64_t> registryValue(std::string_view value) {
  if (value == "Yes") return 1;
  if (value == "No") return 0;
  if (!value.empty() && value.front() == '-') return wholeNumber<int64_t>(value);
  const auto pattern = wholeNumber<uint64_t>(value);
  if (!pattern) return std::nullopt;
  return static_cast<int64_t>(*pattern);
}

// Whether the text holds an entry's block ("{" on a line of its own), or only its property lines
// (a dump filtered with grep).
bool hasBlock(std::string_view text) {
  while (!text.empty()) {
    if (trimmed(nextLine(text)) == "{") return true;
  }
  return false;
}

}  // namespace

RegistryNumbers readIoreg(std::string_view text) {
  RegistryNumbers entry;
  bool inside = !hasBlock(text);
  while (!text.empty()) {
    const std::string_view line = trimmed(nextLine(text));
    if (!inside) {
      inside = line == "{";
      continue;
    }
    if (line == "}") break;
    const auto close = line.find('"', 1);
    if (!line.starts_with('"') || close == std::string_view::npos) continue;
    const std::string_view rest = line.substr(close + 1);
    if (!rest.starts_with(" = ")) continue;
    if (const auto value = registryValue(rest.substr(3))) {
      entry.emplace(std::string(line.substr(1, close - 1)), *value);
    }
  }
  return entry;
}

SysctlValues readSysctl(std::string_view text) {
  SysctlValues values;
  while (!text.empty()) {
    const std::string_view line = trimmed(nextLine(text));
    if (line.starts_with('#')) continue;
    const auto colon = line.find(": ");
    const auto equals = line.find(" = ");
    const auto cut = colon < equals ? colon : equals;
    if (cut == std::string_view::npos) continue;
    const size_t skip = cut == colon ? 2 : 3;
    values.emplace(std::string(line.substr(0, cut)), std::string(trimmed(line.substr(cut + skip))));
  }
  return values;
}

std::optional<int64_t> sysctlInteger(const SysctlValues& values, std::string_view name) {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return wholeNumber<int64_t>(it->second);
}

DarwinProcessorValues processorValues(const SysctlValues& values) {
  const auto brand = values.find("machdep.cpu.brand_string");
  return DarwinProcessorValues{
      .brandString = brand == values.end() ? std::nullopt : std::optional(brand->second),
      .cpuFrequencyMax = sysctlInteger(values, "hw.cpufrequency_max"),
      .cpuFrequency = sysctlInteger(values, "hw.cpufrequency"),
      .translated = sysctlInteger(values, "sysctl.proc_translated").value_or(0) == 1,
  };
}

std::optional<DarwinMemoryValues> readVmStat(std::string_view text, const SysctlValues& values) {
  constexpr std::string_view kHeader = "(page size of ";
  const auto header = text.find(kHeader);
  if (header == std::string_view::npos) return std::nullopt;
  const std::string_view size = text.substr(header + kHeader.size());
  DarwinMemoryValues memory;
  memory.pageSize = wholeNumber<uint64_t>(size.substr(0, size.find(' '))).value_or(0);
  memory.memSize = static_cast<uint64_t>(sysctlInteger(values, "hw.memsize").value_or(0));
  const std::pair<std::string_view, uint64_t*> counts[] = {
      {"Anonymous pages", &memory.internalPages},
      {"Pages purgeable", &memory.purgeablePages},
      {"Pages wired down", &memory.wiredPages},
      {"Pages occupied by compressor", &memory.compressorPages},
  };
  while (!text.empty()) {
    std::string_view line = trimmed(nextLine(text));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = trimmed(line.substr(colon + 1));
    if (value.ends_with('.')) value.remove_suffix(1);
    for (const auto& [name, count] : counts) {
      if (line.substr(0, colon) == name) *count = wholeNumber<uint64_t>(value).value_or(0);
    }
  }
  return memory;
}

std::optional<std::string> readRecordingFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

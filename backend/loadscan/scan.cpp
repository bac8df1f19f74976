#include "scan.hpp"

#include <algorithm>
#include <cstdint>

#include "upper_table.hpp"
#include "utf8.hpp"

namespace {

// The application's own build runs through a compiler driver; the one compiling this file is it.
#if defined(__clang__)
#define KF_DRIVER "CLANG++"
#elif defined(_MSC_VER)
#define KF_DRIVER "CL"
#else
#define KF_DRIVER "G++"
#endif

char32_t simpleUpperCase(char32_t c) {
  const auto* end = kUpperRuns + kUpperRunCount;
  // The last run that starts at or before c is the only one that can hold it.
  const auto* it = std::upper_bound(kUpperRuns, end, c,
                                    [](char32_t v, const UpperRun& r) { return v < r.first; });
  if (it == kUpperRuns) return c;
  const UpperRun& r = *(it - 1);
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
}

// Printable ASCII other than the separator: the bytes of nearly every name, written as they are.
bool plainByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 && b < 0x7F && b != ',';
}

bool replacedCharacter(char32_t cp) {
  return cp < 0x20 || cp == ',' || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

const std::array<std::string_view, 8> exclusionList = {
    "ELECTRON.EXE", KF_DRIVER ".EXE", "KESTRELFOX.EXE", "MAIN.EXE",
    "ELECTRON",     KF_DRIVER,        "KESTRELFOX",     "MAIN",
};

std::string upperCaseName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name.front());
    if (byte < 0x80) {
      out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - ('a' - 'A'))
                                               : static_cast<char>(byte));
      name.remove_prefix(1);
      continue;
    }
    const Utf8Sequence seq = decodeUtf8(name);
    if (seq.length == 0) {
      out.push_back(name.front());
      name.remove_prefix(1);
      continue;
    }
    appendUtf8(out, simpleUpperCase(seq.code));
    name.remove_prefix(seq.length);
  }
  return out;
}

std::string safeName(std::string name) {
  const auto first = std::find_if_not(name.begin(), name.end(), plainByte);
  if (first == name.end()) return name;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  const auto kept = static_cast<std::size_t>(first - name.begin());
  std::string out = name.substr(0, kept);
  std::string_view rest = std::string_view(name).substr(kept);
  while (!rest.empty()) {
    const Utf8Sequence seq = decodeUtf8(rest);
    if (seq.length == 0 || replacedCharacter(seq.code)) {
      out += kReplacement;
    } else {
      out += rest.substr(0, seq.length);
    }
    // A byte that begins no character is replaced alone; the next one is judged afresh.
    rest.remove_prefix(seq.length == 0 ? 1 : seq.length);
  }
  return out;
}

const std::array<std::string_view, 6> backEndPrograms = {
    "HOSTGAUGE", "LOADSCAN", "APPSTARTER", "HOSTGAUGE.EXE", "LOADSCAN.EXE", "APPSTARTER.EXE",
};

bool isExcluded(std::string_view upperName, std::span<const std::string_view> systemNames) {
  const auto in = [upperName](const auto& names) {
    return std::find(names.begin(), names.end(), upperName) != names.end();
  };
  return in(exclusionList) || in(backEndPrograms) || in(systemNames);
}

Result<std::vector<ProcessInfo>> ProcessVerifier_function(const ProcessSource& source) {
  auto processos = source.listProcesses();
  if (!processos.ok()) return Failure{processos.error};

  // The load is judged first: a name is asked for, completed and tested against the exclusion
  // list only for a process at or above the threshold, which few are. The report is the same as
  // asking every process its name first.
  std::vector<ProcessInfo> processInfoList;
  for (const ProcessId pid : processos.value) {
    const auto cpuPercent = source.cpuPercent(pid);
    if (!cpuPercent.ok()) continue;
    if (!(cpuPercent.value >= kBusyThreshold)) continue;  // a NaN is not busy either
    auto name = source.processName(pid);
    // Order, duplicates and the exclusion test all see the name as the line will carry it.
    std::string nome = name.ok() ? safeName(std::move(name.value)) : std::string();
    if (isExcluded(upperCaseName(nome), source.ownNames)) continue;
    processInfoList.push_back(ProcessInfo{std::move(nome), cpuPercent.value});
  }

  // std::string compares as unsigned bytes, which is the order the report promises.
  std::sort(processInfoList.begin(), processInfoList.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.Name > b.Name; });

  // Only busy records were kept.
  std::vector<ProcessInfo> Process_avaible_to_end = std::move(processInfoList);

  // Equal names sit side by side after the sort, so the last kept record is the only one to ask.
  std::vector<ProcessInfo> Process_without_duplicates;
  for (auto& p : Process_avaible_to_end) {
    const bool isDuplicate =
        !Process_without_duplicates.empty() && Process_without_duplicates.back().Name == p.Name;
    if (!isDuplicate) Process_without_duplicates.push_back(std::move(p));
  }
  return Result(std::move(Process_without_duplicates));
}

std::string reportLine(const std::vector<ProcessInfo>& processes) {
  std::string namesString;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i != 0) namesString.push_back(',');
    namesString += processes[i].Name;
  }
  namesString.push_back('\n');
  return namesString;
}

std::string listingFailureMessage(std::string_view errorText) {
  std::string message = "Erro ao listar processos: ";
  message += errorText;
  message.push_back('\n');
  return message;
}

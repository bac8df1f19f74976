// A process's stat line, argv[0] and executable link, as other processes shape them, through the
// stat parser, the completion of a 15-byte name and the name as the report line writes it.
// Input: the stat text, a NUL, argv[0], a NUL, the link's target (missing parts are empty).
// Seeds are real: stat, cmdline and exe of processes on the build machine (Debian 12, Linux 6.18,
// x86-64), the busy test helper's hostile names among them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "linux/process.hpp"
#include "scan.hpp"

namespace {

std::string_view takeUntilNul(std::string_view& in) {
  const auto nul = in.find('\0');
  const auto part = in.substr(0, nul);
  in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
  return part;
}

// Decimal digits only, fitting in 64 bits: what the parser must take as a number.
bool readNumber(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// The stat line by the kernel's layout: the name between the first "(" and the last ")", then
// fields split at spaces; utime, stime and starttime are fields 14, 15 and 22. Only lines whose
// one line feed (if any) ends them are judged field by field.
void checkStat(std::string_view text, const Result<StatFields>& got) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  const bool framed =
      open != std::string_view::npos && close != std::string_view::npos && close > open;
  if (!framed) {
    FUZZ_CHECK(!got.ok());
    return;
  }
  if (got.ok()) FUZZ_CHECK(got.value.comm == text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (rest.find('\n') != std::string_view::npos) return;
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const auto field = rest.substr(0, space);
    if (!field.empty()) fields.push_back(field);
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
  }
  std::uint64_t utime = 0, stime = 0, starttime = 0;
  const bool ok = fields.size() > 19 && readNumber(fields[11], utime) &&
                  readNumber(fields[12], stime) && readNumber(fields[19], starttime);
  FUZZ_CHECK(got.ok() == ok);
  if (ok) {
    FUZZ_CHECK(got.value.utime == utime);
    FUZZ_CHECK(got.value.stime == stime);
    FUZZ_CHECK(got.value.starttime == starttime);
  }
}

void checkCompletion(std::string_view comm, std::string_view exe, const std::string& name) {
  FUZZ_CHECK(name.size() >= comm.size() && std::string_view(name).substr(0, comm.size()) == comm);
  if (comm.size() != 15) FUZZ_CHECK(name == comm);
  // Completed names are file names: no folder.
  if (name != comm) FUZZ_CHECK(name.find('/') == std::string::npos);
  // argv[0], which the process chooses, counts only where the link could not be read.
  if (!exe.empty()) FUZZ_CHECK(name == completeName(comm, "", exe));
}

// Independent statement of the rule: each well-formed character stays unless it is a comma or a
// control character (C0, DEL, C1); everything else, byte by byte, becomes U+FFFD.
std::string expectedSafe(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    char32_t cp = 0;
    const size_t n = ref::utf8Sequence(s, cp);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (n == 0 || control || cp == ',') {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

void checkSafe(std::string_view raw) {
  const std::string safe = safeName(std::string(raw));
  FUZZ_CHECK(safe == expectedSafe(raw));
  FUZZ_CHECK(ref::validUtf8(safe));
  FUZZ_CHECK(safeName(safe) == safe);
}

// However hostile the names, the line holds one entry for each, and one line feed, at its end.
void checkLine(const std::vector<std::string>& rawNames) {
  std::vector<ProcessInfo> processes;
  for (const auto& n : rawNames) processes.push_back(ProcessInfo{safeName(n), 1.0});
  const std::string line = reportLine(processes);
  FUZZ_CHECK(ref::validUtf8(line));
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  size_t entries = 1;
  for (const char c : line) entries += c == ',' ? 1 : 0;
  FUZZ_CHECK(entries == processes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view stat = takeUntilNul(in);
  const std::string_view argv0 = takeUntilNul(in);
  const std::string_view exe = in;

  const auto parsed = parseStat(stat);
  checkStat(stat, parsed);
  if (!parsed.ok()) {
    checkSafe(argv0);
    return 0;
  }
  const std::string& comm = parsed.value.comm;
  const std::string name = completeName(comm, argv0, exe);
  checkCompletion(comm, exe, name);
  checkSafe(name);
  checkSafe(argv0);
  checkLine({name, comm, std::string(argv0)});
  return 0;
}

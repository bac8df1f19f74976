#include "system_info_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "collection.hpp"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// By hand: a 256-processor cpuinfo trims tens of thousands of short fields a pass.
std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
  text = trim(text);
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits off the text's first line (without its line feed).
std::string_view nextLine(std::string_view& text) {
  const auto eol = text.find('\n');
  const std::string_view line = text.substr(0, eol);
  text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  return line;
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// How a read ended: the text, or the file is missing, or the kernel has no value for it now (a
// battery driver's ENODEV or ENODATA), or it cannot be read.
enum class FileState { Read, Missing, Unknown, Unreadable };

FileState readFailure(int error) {
  return error == ENODEV || error == ENODATA ? FileState::Unknown : FileState::Unreadable;
}

// A buffer that keeps its size between reads, so a warm pass neither allocates nor clears it.
struct Buffer {
  std::vector<char> bytes = std::vector<char>(4096);
  size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

// The kernel's own files are text it writes anew on every read from offset 0, so one that every
// pass reads is opened once and read again from the start: each pass still reads every figure
// afresh, without an open and a close. Only files on procfs or sysfs are kept; any other file (a
// fixture, a file bound over the kernel's) may be replaced between passes and is opened each time.
struct KeptFile {
  std::string path;
  int fd = -1;
  bool checked = false;  // whether the file system was looked at (once, at the first open)

  explicit KeptFile(std::string p) : path(std::move(p)) {}
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile() { drop(); }

  void drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The open descriptor should stay open when it lies on the kernel's own file systems.
  bool worthKeeping(int opened) {
    if (checked) return false;
    checked = true;
    struct statfs fs {};
    return ::fstatfs(opened, &fs) == 0 &&
           (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
  }
};

// A kernel file is a few pages at most. One that reaches this size (a device bound over it that
// never ends) cannot be read, rather than filling memory.
constexpr size_t kMaxFileBytes = size_t{16} << 20;

// Grows `into` for more, up to kMaxFileBytes; false when it cannot.
bool grow(Buffer& into) {
  if (into.bytes.size() >= kMaxFileBytes) return false;
  try {
    into.bytes.resize(std::min(into.bytes.size() * 2, kMaxFileBytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Reads `fd` into `into` from offset 0 (a kept file) or from where it stands (a file opened for
// this read). A file that the kernel produces in one record (a sysfs attribute, meminfo) is
// complete after a read shorter than the buffer; others are read to their end.
FileState readAll(int fd, bool fromStart, Buffer& into, bool oneRecord) {
  into.size = 0;
  for (;;) {
    char* const at = into.bytes.data() + into.size;
    const size_t room = into.bytes.size() - into.size;
    const ssize_t n =
        fromStart ? ::pread(fd, at, room, static_cast<off_t>(into.size)) : ::read(fd, at, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return readFailure(errno);
    into.size += static_cast<size_t>(n);
    if (n == 0 || (oneRecord && into.size < into.bytes.size())) return FileState::Read;
    if (into.size == into.bytes.size() && !grow(into)) return FileState::Unreadable;
  }
}

// Opens `path` and reads it; with `kept`, the descriptor stays open there when it is worth it.
FileState openAndRead(const char* path, Buffer& into, bool oneRecord, KeptFile* kept = nullptr) {
  into.size = 0;
  Fd f(::open(path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
  const FileState state = readAll(f.fd, false, into, oneRecord);
  if (kept && state == FileState::Read && kept->worthKeeping(f.fd)) {
    kept->fd = std::exchange(f.fd, -1);
  }
  return state;
}

// Kernel files read with open and read into reused buffers. A missing file is the open's ENOENT;
// nothing is asked first.
struct FileReader {
  std::string root;  // ends in '/'
  std::string path;
  Buffer small;    // attributes and meminfo, read and used at once
  Buffer uevent;   // held while one supply's keys are looked up
  Buffer cpuinfo;  // held while its lines are scanned
  KeptFile cpuinfoFile;
  KeptFile meminfoFile;
  KeptFile onlineFile;  // the machine's own, whatever the root, as sysconf reads it
  // For tests: the errno that a read of this path fails with (0: read it), since no fixture
  // folder can make the kernel's ENODEV happen.
  std::function<int(std::string_view path)> failRead;

  explicit FileReader(const std::string& rootFolder)
      : root(withSlash(rootFolder)),
        cpuinfoFile(root + "proc/cpuinfo"),
        meminfoFile(root + "proc/meminfo"),
        onlineFile("/sys/devices/system/cpu/online") {}

  static std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
  }

  // `parts` below the root, opened for this read.
  FileState read(std::initializer_list<std::string_view> parts, Buffer& into, bool oneRecord) {
    path.assign(root);
    for (const auto part : parts) path.append(part);
    if (failRead) {
      if (const int error = failRead(path)) {
        into.size = 0;
        return readFailure(error);
      }
    }
    return openAndRead(path.c_str(), into, oneRecord);
  }

  FileState read(KeptFile& file, Buffer& into, bool oneRecord) {
    if (file.fd >= 0) {
      // A kept file that fails or reads empty is opened anew, in case it went away.
      if (readAll(file.fd, true, into, oneRecord) == FileState::Read && into.size > 0) {
        return FileState::Read;
      }
      file.drop();
    }
    return openAndRead(file.path.c_str(), into, oneRecord, &file);
  }

  std::optional<std::string_view> text(std::initializer_list<std::string_view> parts) {
    if (read(parts, small, true) != FileState::Read) return std::nullopt;
    return small.view();
  }
};

// ---- Batteries ----

}  // namespace

std::optional<std::string_view> ueventValue(std::string_view uevent, std::string_view attribute) {
  constexpr std::string_view kPrefix = "POWER_SUPPLY_";
  while (!uevent.empty()) {
    std::string_view line = nextLine(uevent);
    if (!line.starts_with(kPrefix)) continue;
    line.remove_prefix(kPrefix.size());
    if (line.size() <= attribute.size() || line[attribute.size()] != '=') continue;
    const bool same =
        std::equal(attribute.begin(), attribute.end(), line.begin(), [](char a, char u) {
          return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == u;
        });
    if (same) return line.substr(attribute.size() + 1);
  }
  return std::nullopt;
}

std::optional<int64_t> attributeNumber(std::string_view text) {
  return parseInteger<int64_t>(text);
}

namespace {

// One supply's properties: from its uevent, one file for them all, and from the attribute file
// for any key the uevent lacks (older kernels leave some out, a fake tree may have no uevent).
struct SupplyReader {
  FileReader& files;
  std::string_view name;
  std::string error;

  FileState lookup(const char* key, std::string_view& value) {
    if (const auto v = ueventValue(files.uevent.view(), key)) {
      value = trim(*v);
      return FileState::Read;
    }
    const FileState state =
        files.read({"sys/class/power_supply/", name, "/", key}, files.small, true);
    value = state == FileState::Read ? trim(files.small.view()) : std::string_view();
    return state;
  }

  // A small text value, trimmed; empty when missing.
  std::string_view text(const char* key) {
    std::string_view value;
    lookup(key, value);
    return value;
  }

  bool has(const char* key) {
    std::string_view value;
    return lookup(key, value) != FileState::Missing;
  }

  // The value as a decimal integer converted to double; NaN when the kernel has no value for it
  // (no file, ENODEV, ENODATA); an error names supply and key.
  double number(const char* key) {
    if (!error.empty()) return 0;
    std::string_view value;
    const FileState state = lookup(key, value);
    if (state == FileState::Missing || state == FileState::Unknown) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (state != FileState::Read) {
      error.append(name).append(": ").append(key).append(": cannot be read");
      return 0;
    }
    const auto parsed = attributeNumber(value);
    if (!parsed) {
      error.append(name).append(": ").append(key).append(": not a decimal integer");
      return 0;
    }
    return static_cast<double>(*parsed);
  }
};

int8_t batteryState(SupplyReader& supply, bool& discharging) {
  // The status is judged before the next lookup, which may reuse the buffer it lies in.
  const std::string_view status = supply.text("status");
  const bool charging = status == "Charging";
  discharging = status == "Discharging";
  const bool full = status == "Full" || status == "Not charging";
  if (charging) return 3;
  if (supply.text("capacity_level") == "Critical") return 1;
  if (discharging) return 4;
  if (full) return 2;
  return -1;
}

Result<BatteryReading> readBattery(SupplyReader& attr) {
  BatteryReading bat;
  bat.State = batteryState(attr, bat.Discharging);
  bat.Voltage = attr.number("voltage_now") / 1000000;
  bat.DesignVoltage = bat.Voltage;
  if (attr.has("energy_now")) {
    bat.RemainingCapacity = attr.number("energy_now") / 1000;
    bat.FullChargedCapacity = attr.number("energy_full") / 1000;
    bat.DesignedCapacity = attr.number("energy_full_design") / 1000;
  } else {
    bat.RemainingCapacity = (attr.number("charge_now") / 1000) * bat.Voltage;
    bat.FullChargedCapacity = (attr.number("charge_full") / 1000) * bat.Voltage;
    bat.DesignedCapacity = (attr.number("charge_full_design") / 1000) * bat.Voltage;
  }
  // The ACPI driver leaves the rate out when the firmware does not know it: no rate, so 0.
  const bool fromPower = attr.has("power_now");
  const double rate = attr.number(fromPower ? "power_now" : "current_now");
  if (std::isnan(rate)) {
    bat.Rate = 0;
  } else if (fromPower) {
    bat.Rate = std::fabs(rate) / 1000;
  } else {
    bat.Rate = (std::fabs(rate) / 1000) * bat.Voltage;
  }
  if (!attr.error.empty()) return Failure{attr.error};
  return Result(bat);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

Result<std::vector<BatteryReading>> listBatteries(FileReader& files) {
  using Listing = std::vector<BatteryReading>;
  files.path.assign(files.root).append("sys/class/power_supply");
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(files.path.c_str()));
  if (!dir) {
    if (errno == ENOENT) return Result(Listing{});
    return Failure{std::string("/sys/class/power_supply: ") + std::strerror(errno)};
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  if (errno != 0) return Failure{std::string("/sys/class/power_supply: ") + std::strerror(errno)};
  std::sort(names.begin(), names.end());

  Listing batteries;
  for (const auto& name : names) {
    SupplyReader supply{files, name, {}};
    // Without a uevent (a fake tree, a driver that gives none) every key is an attribute file.
    files.read({"sys/class/power_supply/", name, "/uevent"}, files.uevent, true);
    // Peripherals (a mouse, a headset) report their own batteries with scope Device.
    if (supply.text("type") != "Battery" || supply.text("scope") == "Device" ||
        supply.text("present") == "0") {
      continue;
    }
    auto bat = readBattery(supply);
    if (!bat.ok()) return Failure{bat.error};
    batteries.push_back(bat.value);
  }
  return Result(std::move(batteries));
}

// ---- Processors ----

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

double clockMhz(FileReader& files, const CpuinfoPackage& package) {
  const CpuNumber cpu(package.number);
  if (const auto maxFreq =
          files.text({"sys/devices/system/cpu/cpu", cpu.text, "/cpufreq/cpuinfo_max_freq"})) {
    if (const auto khz = parseInteger<int64_t>(*maxFreq)) return static_cast<double>(*khz) / 1000;
  }
  return cpuinfoMhz(package.mhz);
}

// Cores and packages from one scan of /proc/cpuinfo's lines.
struct CpuinfoScan {
  const TopologyQuery& topology;
  std::vector<std::pair<long, long>> cores;
  std::vector<PackageEntry> packages;
  std::string_view headerNames[kNameKeyCount];
  std::optional<long> missingCore;  // the first processor without a core id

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
      package = topology(*number, "physical_package_id").value_or(0);
      core = topology(*number, "core_id");
    }
    if (core) {
      cores.emplace_back(package, *core);
    } else if (!missingCore) {
      missingCore = *number;
    }
    const bool known = std::any_of(packages.begin(), packages.end(),
                                   [&](const PackageEntry& p) { return p.package == package; });
    if (known) return;
    PackageEntry entry{package, *number, block.mhz.value_or(std::string_view()), {}};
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

// What /proc/cpuinfo gives steps 3 and 4, worked out from one reading.
struct ProcessorFacts {
  Result<int> cores;
  Result<std::vector<CPUInfo>> description;
};

ProcessorFacts readProcessorFacts(FileReader& files) {
  if (files.read(files.cpuinfoFile, files.cpuinfo, false) != FileState::Read) {
    return {Failure{"/proc/cpuinfo: cannot be read"}, Failure{"/proc/cpuinfo: cannot be read"}};
  }
  CpuinfoSummary summary = summarizeCpuinfo(
      files.cpuinfo.view(),
      [&files](long number, const char* name) { return sysfsTopology(files, number, name); });
  std::vector<CPUInfo> entries;
  entries.reserve(summary.packages.size());
  for (auto& package : summary.packages) {
    const double mhz = clockMhz(files, package);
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

// ---- Memory ----

}  // namespace

std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::string_view line = nextLine(text);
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

namespace {

Result<MemoryStatus> readMemoryStatus(FileReader& files) {
  if (files.read(files.meminfoFile, files.small, true) != FileState::Read) {
    return Failure{"/proc/meminfo: cannot be read"};
  }
  const auto text = files.small.view();
  const auto total = meminfoBytes(text, "MemTotal");
  const auto available = meminfoBytes(text, "MemAvailable");
  if (!total || *total == 0) return Failure{"/proc/meminfo: no MemTotal"};
  if (!available) return Failure{"/proc/meminfo: no MemAvailable"};
  MemoryStatus vm;
  vm.Total = *total;
  vm.Available = *available;
  // An available figure above the total (a foreign or broken meminfo) must not wrap used around.
  vm.Used = vm.Available < vm.Total ? vm.Total - vm.Available : 0;
  vm.UsedPercent = static_cast<double>(memoryLoad(vm.Used, vm.Total));
  return Result(vm);
}

// The source's state for the run: the reader's buffers, and cpuinfo's findings from step 3 for
// step 4 of the same pass, so that one pass reads /proc/cpuinfo once. Step 4 takes them and
// nothing is left for the next request.
struct LinuxState {
  FileReader files;
  std::optional<ProcessorFacts> processorFacts;

  explicit LinuxState(const std::string& root) : files(root) {}
};

}  // namespace

Result<std::vector<BatteryReading>> listBatteries(const std::string& root) {
  FileReader files(root);
  return listBatteries(files);
}

Result<std::vector<BatteryReading>> listBatteries(
    const std::string& root, std::function<int(std::string_view path)> failRead) {
  FileReader files(root);
  files.failRead = std::move(failRead);
  return listBatteries(files);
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
  CpuinfoScan scan{topology, {}, {}, {}, std::nullopt};
  scan.scan(text);

  std::sort(scan.cores.begin(), scan.cores.end());
  const auto distinct = std::unique(scan.cores.begin(), scan.cores.end()) - scan.cores.begin();
  CpuinfoSummary summary{static_cast<int>(distinct), {}};
  if (scan.missingCore) {
    summary.cores = Failure{"no core id for processor " + std::to_string(*scan.missingCore)};
  } else if (distinct == 0) {
    summary.cores = Failure{"/proc/cpuinfo: no processor listed"};
  }
  summary.packages.reserve(scan.packages.size());
  for (const auto& entry : scan.packages) {
    summary.packages.push_back(CpuinfoPackage{entry.number, scan.modelName(entry), entry.mhz});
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

Result<MemoryStatus> readMemoryStatus(const std::string& root) {
  FileReader files(root);
  return readMemoryStatus(files);
}

SystemSource makeLinuxSource(const std::string& root) {
  const auto state = std::make_shared<LinuxState>(root);
  return SystemSource{
      [state] { return listBatteries(state->files); },
      [state](bool logical) {
        if (logical) return logicalCount(state->files);
        state->processorFacts = readProcessorFacts(state->files);
        return state->processorFacts->cores;
      },
      [state] {
        if (!state->processorFacts) state->processorFacts = readProcessorFacts(state->files);
        auto description = std::move(state->processorFacts->description);
        state->processorFacts.reset();
        return description;
      },
      [state] { return readMemoryStatus(state->files); },
  };
}

SystemSource makeSystemSource() {
  return makeLinuxSource("/");
}

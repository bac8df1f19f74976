#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "linux/kernel_file_calls.hpp"
#include "linux/system_info_calls.hpp"

// Batteries: the power supplies of type Battery under /sys/class/power_supply.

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

BatteryState batteryState(SupplyReader& supply, bool& discharging) {
  // The status is judged before the next lookup, which may reuse the buffer it lies in.
  const std::string_view status = supply.text("status");
  const bool charging = status == "Charging";
  discharging = status == "Discharging";
  const bool full = status == "Full" || status == "Not charging";
  if (charging) return BatteryState::Charging;
  if (supply.text("capacity_level") == "Critical") return BatteryState::Empty;
  if (discharging) return BatteryState::Discharging;
  if (full) return BatteryState::Full;
  return BatteryState::Undefined;
}

// The capacities in mWh: energy-based batteries report them so, charge-based ones in uAh, which
// the voltage turns into energy.
struct Capacities {
  double remaining;
  double full;
  double design;
};
Capacities readCapacities(SupplyReader& attr, double volts) {
  if (attr.has("energy_now")) {
    return {attr.number("energy_now") / 1000, attr.number("energy_full") / 1000,
            attr.number("energy_full_design") / 1000};
  }
  return {(attr.number("charge_now") / 1000) * volts, (attr.number("charge_full") / 1000) * volts,
          (attr.number("charge_full_design") / 1000) * volts};
}

// The rate in mW. The ACPI driver leaves it out when the firmware does not know it: no rate, so 0.
double readRate(SupplyReader& attr, double volts) {
  const bool fromPower = attr.has("power_now");
  const double rate = attr.number(fromPower ? "power_now" : "current_now");
  if (std::isnan(rate)) return 0;
  return fromPower ? std::fabs(rate) / 1000 : (std::fabs(rate) / 1000) * volts;
}

Result<BatteryReading> readBattery(SupplyReader& attr) {
  bool discharging = false;
  const BatteryState state = batteryState(attr, discharging);
  const double volts = attr.number("voltage_now") / 1000000;
  const Capacities capacities = readCapacities(attr, volts);
  const double rate = readRate(attr, volts);
  if (!attr.error.empty()) return Failure{attr.error};
  return BatteryReading{.State = state,
                        .RemainingCapacity = capacities.remaining,
                        .FullChargedCapacity = capacities.full,
                        .DesignedCapacity = capacities.design,
                        .Rate = rate,
                        .Voltage = volts,
                        .DesignVoltage = volts,
                        .Discharging = discharging};
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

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

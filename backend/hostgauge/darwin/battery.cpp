#include "darwin/battery.hpp"

#include <cmath>

namespace {

std::optional<int64_t> find(const RegistryNumbers& entry, std::string_view key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  return it->second;
}

bool yes(const RegistryNumbers& entry, std::string_view key) {
  return find(entry, key).value_or(0) != 0;
}

// The first of the keys the entry holds, as a double; NaN when it holds none.
double figure(const RegistryNumbers& entry, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (const auto value = find(entry, key)) return static_cast<double>(*value);
  }
  return kUnknownFigure;
}

// The order of the Windows flags: charging first, then critical, discharging, on mains. On mains
// and not charging (full, or held below full by optimized charging) is "Full", as Windows and
// Linux's "Not charging" give it.
BatteryState stateOf(const RegistryNumbers& entry) {
  const auto external = find(entry, "ExternalConnected");
  if (yes(entry, "IsCharging")) return BatteryState::Charging;
  if (yes(entry, "AtCriticalLevel")) return BatteryState::Empty;
  if (external && *external == 0) return BatteryState::Discharging;
  if ((external && *external != 0) || yes(entry, "FullyCharged")) return BatteryState::Full;
  return BatteryState::Undefined;
}

}  // namespace

std::optional<BatteryReading> darwinBatteryReading(const RegistryNumbers& entry) {
  if (const auto installed = find(entry, "BatteryInstalled"); installed && *installed == 0) {
    return std::nullopt;
  }
  const double volts = figure(entry, {"Voltage", "AppleRawBatteryVoltage"}) / 1000;
  const double amps = figure(entry, {"Amperage", "InstantAmperage"});
  const double rate = std::fabs(amps) * volts;
  const auto external = find(entry, "ExternalConnected");
  return BatteryReading{
      .State = stateOf(entry),
      .RemainingCapacity = figure(entry, {"AppleRawCurrentCapacity", "CurrentCapacity"}) * volts,
      .FullChargedCapacity = figure(entry, {"AppleRawMaxCapacity", "MaxCapacity"}) * volts,
      .DesignedCapacity = figure(entry, {"DesignCapacity"}) * volts,
      .Rate = std::isfinite(rate) ? rate : 0,
      .Voltage = volts,
      .DesignVoltage = volts,
      .Discharging = !yes(entry, "IsCharging") && external && *external == 0,
  };
}

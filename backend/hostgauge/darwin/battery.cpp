#include "darwin/battery.hpp"

#include <cmath>

namespace {

// Apple silicon's CurrentCapacity and MaxCapacity are percent: a MaxCapacity of 100 is that
// scale, never a pack of 100 mAh.
constexpr int64_t kPercentScale = 100;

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

// Remaining and full-charge capacity in mAh.
struct ChargePair {
  double remaining = kUnknownFigure;
  double full = kUnknownFigure;
};

// The pair from the first place that holds both: the top level's AppleRaw keys, BatteryData's,
// then Intel's plain keys (a percent MaxCapacity makes them no pair). An entry with no whole pair
// keeps what it has in mAh alone, so that a known remaining capacity still gives the time left.
ChargePair chargePair(const RegistryNumbers& entry) {
  const auto both = [&entry](std::string_view now,
                             std::string_view full) -> std::optional<ChargePair> {
    const auto a = find(entry, now);
    const auto b = find(entry, full);
    if (!a || !b) return std::nullopt;
    return ChargePair{static_cast<double>(*a), static_cast<double>(*b)};
  };
  if (const auto raw = both("AppleRawCurrentCapacity", "AppleRawMaxCapacity")) return *raw;
  if (const auto data = both("BatteryData.RemainingCapacity", "BatteryData.FullChargeCapacity")) {
    return *data;
  }
  if (const auto max = find(entry, "MaxCapacity"); max && *max != kPercentScale) {
    if (const auto plain = both("CurrentCapacity", "MaxCapacity")) return *plain;
  }
  return ChargePair{
      .remaining = figure(entry, {"AppleRawCurrentCapacity", "BatteryData.RemainingCapacity"}),
      .full = figure(entry, {"AppleRawMaxCapacity", "BatteryData.FullChargeCapacity"}),
  };
}

// macOS's own percentage, which its menu bar shows: CurrentCapacity on the percent scale. It runs
// a few points above the capacities' ratio (and reads 100 while optimized charging holds the pack
// a little below full).
double systemPercentage(const RegistryNumbers& entry) {
  const auto max = find(entry, "MaxCapacity");
  const auto now = find(entry, "CurrentCapacity");
  if (!max || *max != kPercentScale || !now || *now < 0 || *now > kPercentScale) {
    return kUnknownFigure;
  }
  return static_cast<double>(*now);
}

// The signed current in mA, where the entry gives one.
std::optional<int64_t> current(const RegistryNumbers& entry) {
  if (const auto amperage = find(entry, "Amperage")) return amperage;
  return find(entry, "InstantAmperage");
}

struct Direction {
  bool charging = false;
  bool discharging = false;
};

// Each flag where the entry has it; where it has not, the current's sign (macOS 27 leaves
// IsCharging out, and an entry may lack ExternalConnected): current flows in while charging and
// out while discharging. A pack off mains charges from nothing, whatever its current says.
Direction directionOf(const RegistryNumbers& entry) {
  const auto flow = current(entry).value_or(0);
  const auto charging = find(entry, "IsCharging");
  const auto external = find(entry, "ExternalConnected");
  const bool offMains = external && *external == 0;
  return Direction{
      .charging = charging ? *charging != 0 : flow > 0 && !offMains,
      .discharging = external ? offMains : flow < 0,
  };
}

// The order of the Windows flags: charging first, then critical, discharging, on mains. On mains
// and not charging (full, or held below full by optimized charging) is "Full", as Windows and
// Linux's "Not charging" give it.
BatteryState stateOf(const RegistryNumbers& entry, const Direction& direction) {
  if (direction.charging) return BatteryState::Charging;
  if (yes(entry, "AtCriticalLevel")) return BatteryState::Empty;
  if (direction.discharging) return BatteryState::Discharging;
  if (yes(entry, "ExternalConnected") || yes(entry, "FullyCharged")) return BatteryState::Full;
  return BatteryState::Undefined;
}

}  // namespace

std::optional<BatteryReading> darwinBatteryReading(const RegistryNumbers& entry) {
  if (const auto installed = find(entry, "BatteryInstalled"); installed && *installed == 0) {
    return std::nullopt;
  }
  const Direction direction = directionOf(entry);
  const ChargePair pair = chargePair(entry);
  const double volts = figure(entry, {"Voltage", "AppleRawBatteryVoltage"}) / 1000;
  const auto flow = current(entry);
  return BatteryReading{
      .State = stateOf(entry, direction),
      .RemainingCapacity = pair.remaining,
      .FullChargedCapacity = pair.full,
      .DesignedCapacity = figure(entry, {"DesignCapacity", "BatteryData.DesignCapacity"}),
      .Rate = flow ? std::fabs(static_cast<double>(*flow)) : 0,
      .Voltage = volts,
      .DesignVoltage = volts,
      .Discharging = !direction.charging && direction.discharging,
      .ChargeUnits = true,
      .SystemPercentage = systemPercentage(entry),
  };
}

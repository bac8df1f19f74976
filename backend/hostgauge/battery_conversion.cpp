#include "battery_conversion.hpp"

#include <cmath>

namespace {

// The first matching flag wins: a battery can be charging and critical at once.
int8_t stateFromPowerState(uint32_t powerState) {
  if (powerState & kBatteryCharging) return 3;
  if (powerState & kBatteryCritical) return 1;
  if (powerState & kBatteryDischarging) return 4;
  if (powerState & kBatteryPowerOnLine) return 2;
  return -1;
}

}  // namespace

Result<BatteryReading> batteryReadingFromInterface(const BatteryInterfaceFigures& figures) {
  if (figures.Capacity == kBatteryUnknownCapacity) {
    return fail<BatteryReading>("the battery reports no capacity");
  }
  if (figures.Voltage == kBatteryUnknownVoltage) {
    return fail<BatteryReading>("the battery reports no voltage");
  }
  if (figures.Rate == kBatteryUnknownRate) {
    return fail<BatteryReading>("the battery reports no rate");
  }
  BatteryReading bat;
  bat.State = stateFromPowerState(figures.PowerState);
  bat.RemainingCapacity = static_cast<double>(figures.Capacity);
  bat.Rate = std::fabs(static_cast<double>(figures.Rate));
  bat.Voltage = static_cast<double>(figures.Voltage) / 1000;
  bat.FullChargedCapacity = static_cast<double>(figures.FullChargedCapacity);
  bat.DesignedCapacity = static_cast<double>(figures.DesignedCapacity);
  bat.DesignVoltage = bat.Voltage;
  return succeed(bat);
}

#include "battery.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

struct StateNameEntry {
  BatteryState value;
  std::string_view name;
};

constexpr std::array<StateNameEntry, 7> kStateNames{{
    {BatteryState::Undefined, "Undefined"},
    {BatteryState::Unknown, "Unknown"},
    {BatteryState::Empty, "Empty"},
    {BatteryState::Full, "Full"},
    {BatteryState::Charging, "Charging"},
    {BatteryState::Discharging, "Discharging"},
    {BatteryState::Idle, "Idle"},
}};

// 2^63: the first double outside the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

// A figure that is not finite in single precision (an unknown input, a zero capacity or voltage)
// would make the message unencodable; the field keeps what it held, as a field no pass writes.
void store(float& field, double value) {
  const auto single = static_cast<float>(value);
  if (std::isfinite(single)) field = single;
}

}  // namespace

std::string_view stateName(BatteryState state) {
  for (const auto& entry : kStateNames) {
    if (entry.value == state) return entry.name;
  }
  return {};
}

std::string timeText(double hours) {
  // Truncating a value with no int64 counterpart is undefined, so such a time is not shown.
  if (!std::isfinite(hours) || hours >= kInt64Limit || hours < -kInt64Limit) return "N/A";
  const auto whole = static_cast<int64_t>(hours);
  const auto minutes = static_cast<int64_t>((hours - static_cast<double>(whole)) * 60);
  char text[64];
  std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(whole),
                static_cast<long long>(minutes));
  return text;
}

void applyBatteryReading(const BatteryReading& bat, Mensagem& message) {
  const std::string_view batteryState = stateName(bat.State);
  // Figures already in mAh and mA are charges: what turns energy into charge is a division by one.
  const double volts = bat.ChargeUnits ? 1.0 : bat.Voltage;
  const double designVolts = bat.ChargeUnits ? 1.0 : bat.DesignVoltage;
  const double batteryPercentage = std::isnan(bat.SystemPercentage)
                                       ? (bat.RemainingCapacity / bat.FullChargedCapacity) * 100
                                       : bat.SystemPercentage;
  const double amp = (bat.Rate / 1000) / volts;
  const double ampHour = (bat.RemainingCapacity / volts) / 1000;
  const double batteryTimeLeft = ampHour / amp;
  const double remainingCharge = ((bat.FullChargedCapacity - bat.RemainingCapacity) / volts) / 1000;
  const double batteryTimeToFull = remainingCharge / amp;
  const double capacityNow = bat.RemainingCapacity / volts;
  const double capacityTotal = bat.FullChargedCapacity / volts;
  const double capacityDesign = bat.DesignedCapacity / designVolts;
  const double batteryVoltage = bat.Voltage;
  const double batteryChargeRate = bat.Rate / volts;
  const double batteryLifeSpam = (capacityTotal / capacityDesign) * 100;

  // A battery that says it is discharging shows the time it has left, critical ("Empty") or not.
  const bool timeLeft = bat.State == BatteryState::Discharging || bat.Discharging;
  // Percent units: capacities and rate over volts would be no mAh at all.
  const bool inMah = !bat.RelativeCapacity;

  message.Estado = std::string(batteryState);
  store(message.Porcentagem, batteryPercentage);
  message.Tempo = timeText(timeLeft ? batteryTimeLeft : batteryTimeToFull);
  if (inMah) {
    store(message.CapacidadeAtual, capacityNow);
    store(message.CapacidadeTotal, capacityTotal);
    store(message.CapacidadeProjeto, capacityDesign);
  }
  store(message.Voltagem, batteryVoltage);
  if (inMah) store(message.Carga, batteryChargeRate);
  store(message.VidaUtil, batteryLifeSpam);
}

#include "battery.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

struct StateNameEntry {
  int8_t value;
  std::string_view name;
};

constexpr std::array<StateNameEntry, 7> kStateNames{{
    {-1, "Undefined"},
    {0, "Unknown"},
    {1, "Empty"},
    {2, "Full"},
    {3, "Charging"},
    {4, "Discharging"},
    {5, "Idle"},
}};

// 2^63: the first double outside the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

}  // namespace

std::string_view stateName(int8_t state) {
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
  const double batteryPercentage = (bat.RemainingCapacity / bat.FullChargedCapacity) * 100;
  const double amp = (bat.Rate / 1000) / bat.Voltage;
  const double ampHour = (bat.RemainingCapacity / bat.Voltage) / 1000;
  const double batteryTimeLeft = ampHour / amp;
  const double remainingCharge =
      ((bat.FullChargedCapacity - bat.RemainingCapacity) / bat.Voltage) / 1000;
  const double batteryTimeToFull = remainingCharge / amp;
  const double capacityNow = bat.RemainingCapacity / bat.Voltage;
  const double capacityTotal = bat.FullChargedCapacity / bat.Voltage;
  const double capacityDesign = bat.DesignedCapacity / bat.DesignVoltage;
  const double batteryVoltage = bat.Voltage;
  const double batteryChargeRate = bat.Rate / bat.Voltage;
  const double batteryLifeSpam = (capacityTotal / capacityDesign) * 100;

  message.Estado = std::string(batteryState);
  message.Porcentagem = static_cast<float>(batteryPercentage);
  message.Tempo = timeText(batteryState == "Discharging" ? batteryTimeLeft : batteryTimeToFull);
  message.CapacidadeAtual = static_cast<float>(capacityNow);
  message.CapacidadeTotal = static_cast<float>(capacityTotal);
  message.CapacidadeProjeto = static_cast<float>(capacityDesign);
  message.Voltagem = static_cast<float>(batteryVoltage);
  message.Carga = static_cast<float>(batteryChargeRate);
  message.VidaUtil = static_cast<float>(batteryLifeSpam);
}

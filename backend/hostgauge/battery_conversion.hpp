#pragma once

#include <cstdint>

#include "system_info.hpp"

// The numbers that the Windows battery interface reports for one battery (its status and
// information queries), before they become a reading.
struct BatteryInterfaceFigures {
  uint32_t PowerState = 0;
  uint32_t Capacity = 0;
  uint32_t Voltage = 0;  // mV
  int32_t Rate = 0;      // mW, negative while discharging
  uint32_t FullChargedCapacity = 0;
  uint32_t DesignedCapacity = 0;
};

// The interface's reserved "not available" values.
constexpr uint32_t kBatteryUnknownCapacity = 0xFFFFFFFFu;
constexpr uint32_t kBatteryUnknownVoltage = 0xFFFFFFFFu;
constexpr int32_t kBatteryUnknownRate = INT32_MIN;

// PowerState flags.
constexpr uint32_t kBatteryPowerOnLine = 0x1;
constexpr uint32_t kBatteryDischarging = 0x2;
constexpr uint32_t kBatteryCharging = 0x4;
constexpr uint32_t kBatteryCritical = 0x8;

// A reading, or an error naming the figure that the battery marks as not available.
Result<BatteryReading> batteryReadingFromInterface(const BatteryInterfaceFigures& figures);

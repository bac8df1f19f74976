#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "result.hpp"

// One battery as the listing reports it; capacities in mWh, rate in mW (never negative), volts.
// A figure the battery does not know is NaN; an unknown rate is 0.
struct BatteryReading {
  int8_t State = -1;
  double RemainingCapacity = 0;
  double FullChargedCapacity = 0;
  double DesignedCapacity = 0;
  double Rate = 0;
  double Voltage = 0;
  double DesignVoltage = 0;
  // The battery says it is discharging, whatever its state (a critical one is "Empty").
  bool Discharging = false;
  // Capacities and rate are percent of the full charge, not mWh, so they give no mAh.
  bool RelativeCapacity = false;
};

// One processor package: model name and clock in MHz.
struct CPUInfo {
  std::string ModelName;
  double Mhz = 0;
};

struct MemoryStatus {
  uint64_t Total = 0;
  uint64_t Available = 0;
  uint64_t Used = 0;
  double UsedPercent = 0;
};

// The four operations the collection pass needs. A plain record of callables so that the pass runs
// the same over the real source and over a test's stand-in.
struct SystemSource {
  std::function<Result<std::vector<BatteryReading>>()> batteries;
  std::function<Result<int>(bool logical)> processorCount;
  std::function<Result<std::vector<CPUInfo>>()> processorDescription;
  std::function<Result<MemoryStatus>()> memoryStatus;
};

// The machine's own source, made once per run (on Windows it holds the management service
// connection for the run's lifetime).
SystemSource makeSystemSource();

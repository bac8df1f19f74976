#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "result.hpp"

// A battery's state as every system's listing reports it; the message carries its name.
enum class BatteryState : int8_t {
  Undefined = -1,
  Unknown = 0,
  Empty = 1,
  Full = 2,
  Charging = 3,
  Discharging = 4,
  Idle = 5,
};

// A figure the battery does not know.
inline constexpr double kUnknownFigure = std::numeric_limits<double>::quiet_NaN();

// One battery as the listing reports it; capacities in mWh, rate in mW (never negative), volts.
// A figure the battery does not know is NaN, and so is one a listing leaves unset; an unknown rate
// is 0.
struct BatteryReading {
  BatteryState State = BatteryState::Undefined;
  double RemainingCapacity = kUnknownFigure;
  double FullChargedCapacity = kUnknownFigure;
  double DesignedCapacity = kUnknownFigure;
  double Rate = 0;
  double Voltage = kUnknownFigure;
  double DesignVoltage = kUnknownFigure;
  // The battery says it is discharging, whatever its state (a critical one is "Empty").
  bool Discharging = false;
  // Capacities and rate are percent of the full charge, not mWh, so they give no mAh.
  bool RelativeCapacity = false;
  // Capacities are mAh and the rate mA (a gauge that counts charge, as a Mac's does): the figures
  // in mAh need no voltage, so they stay known where the voltage is not.
  bool ChargeUnits = false;
  // The charge in percent as the system itself shows it, where it keeps one of its own (a Mac's
  // menu bar figure); the message carries it in place of the capacities' ratio. NaN: none.
  double SystemPercentage = kUnknownFigure;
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

// The operations of the collection pass's five steps, which it calls in this order. A plain record
// of callables so that the pass runs the same over the real source and over a test's stand-in.
// Step 3 may keep what it read for step 4 of the same pass, which takes it: physicalCoreCount
// then hands processorDescription its findings (the Linux source reads /proc/cpuinfo once a pass
// so). A processorDescription without a step 3 before it reads for itself.
struct SystemSource {
  std::function<Result<std::vector<BatteryReading>>()> batteries;      // step 1
  std::function<Result<int>()> logicalProcessorCount;                  // step 2
  std::function<Result<int>()> physicalCoreCount;                      // step 3
  std::function<Result<std::vector<CPUInfo>>()> processorDescription;  // step 4
  std::function<Result<MemoryStatus>()> memoryStatus;                  // step 5
};

// The machine's own source, made once per run at start (on Windows it starts the management
// service connection then, and holds it for the run's lifetime).
SystemSource makeSystemSource();

// Ends the agent at once with `status`. On Windows the libraries' detach code is skipped: the
// management connection may still be being made on its worker thread, and detaching COM under it
// can crash the ending process.
[[noreturn]] void endAgent(int status);

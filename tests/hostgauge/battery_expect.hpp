#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "system_info.hpp"

// How the battery tests build readings and compare them.

inline constexpr double kUnknown = kUnknownFigure;

// A reading by named figures, so that a case says which figure is which; a figure left out is as
// the record's default (unknown, a rate of 0, not discharging). Voltage and design voltage are
// the same in every case, hence one `volts` for both.
struct Battery {
  BatteryState state = BatteryState::Undefined;
  double remaining = kUnknown;
  double full = kUnknown;
  double design = kUnknown;
  double rate = 0;
  double volts = kUnknown;
  bool discharging = false;
  bool relative = false;
  bool charge = false;        // ChargeUnits: mAh and mA
  double percent = kUnknown;  // the system's own percentage
};

inline BatteryReading reading(const Battery& b) {
  return BatteryReading{.State = b.state,
                        .RemainingCapacity = b.remaining,
                        .FullChargedCapacity = b.full,
                        .DesignedCapacity = b.design,
                        .Rate = b.rate,
                        .Voltage = b.volts,
                        .DesignVoltage = b.volts,
                        .Discharging = b.discharging,
                        .RelativeCapacity = b.relative,
                        .ChargeUnits = b.charge,
                        .SystemPercentage = b.percent};
}

// Equal figures, an unknown one (NaN) equal to an unknown one.
inline void expectFigure(double got, double want, const char* what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

// The state, the three flags and every figure of a reading.
inline void expectReading(const BatteryReading& got, const BatteryReading& want) {
  EXPECT_EQ(got.State, want.State);
  EXPECT_EQ(got.Discharging, want.Discharging);
  EXPECT_EQ(got.RelativeCapacity, want.RelativeCapacity);
  EXPECT_EQ(got.ChargeUnits, want.ChargeUnits);
  expectFigure(got.SystemPercentage, want.SystemPercentage, "system percentage");
  expectFigure(got.RemainingCapacity, want.RemainingCapacity, "remaining");
  expectFigure(got.FullChargedCapacity, want.FullChargedCapacity, "full");
  expectFigure(got.DesignedCapacity, want.DesignedCapacity, "design");
  expectFigure(got.Rate, want.Rate, "rate");
  expectFigure(got.Voltage, want.Voltage, "voltage");
  expectFigure(got.DesignVoltage, want.DesignVoltage, "design voltage");
}

// A discharging battery with every figure known: 1000 of 5000 mAh at 10 V, 20 % of its full
// charge, health 5/6 of its design, an hour left at its rate.
inline constexpr Battery kAnHourLeft{.state = BatteryState::Discharging,
                                     .remaining = 10000,
                                     .full = 50000,
                                     .design = 60000,
                                     .rate = 10000,
                                     .volts = 10};

// `base` with what `change` sets, for a table whose cases each vary a figure or two of one battery.
template <typename Change>
BatteryReading varied(Battery base, const Change& change) {
  change(base);
  return reading(base);
}

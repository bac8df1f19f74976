#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "system_info.hpp"

// What the battery tests of both listings compare readings with.

// Equal figures, an unknown one (NaN) equal to an unknown one.
inline void expectFigure(double got, double want, const char* what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

// The state, the discharging flag and every figure of a reading.
inline void expectReading(const BatteryReading& got, const BatteryReading& want) {
  EXPECT_EQ(got.State, want.State);
  EXPECT_EQ(got.Discharging, want.Discharging);
  expectFigure(got.RemainingCapacity, want.RemainingCapacity, "remaining");
  expectFigure(got.FullChargedCapacity, want.FullChargedCapacity, "full");
  expectFigure(got.DesignedCapacity, want.DesignedCapacity, "design");
  expectFigure(got.Rate, want.Rate, "rate");
  expectFigure(got.Voltage, want.Voltage, "voltage");
  expectFigure(got.DesignVoltage, want.DesignVoltage, "design voltage");
}

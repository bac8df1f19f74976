#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mensagem.hpp"
#include "system_info.hpp"

// The name that the message carries for a state value; empty outside the known values.
std::string_view stateName(BatteryState state);

// "%d h %d min" for a time in hours, or "N/A" when the time has no whole-number value (a zero rate
// or voltage gives an infinite or NaN quotient).
std::string timeText(double hours);

// Writes the battery fields of `message` from one reading, in the message's field order. A figure
// that is not finite in single precision, and the mAh figures of a battery in percent units, are
// not written: those fields keep their earlier values.
void applyBatteryReading(const BatteryReading& bat, Mensagem& message);

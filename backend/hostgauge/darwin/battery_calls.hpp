#pragma once

#include <vector>

#include "system_info.hpp"

// The AppleSmartBattery entry's reading through IOKit; none on a Mac without a battery.
Result<std::vector<BatteryReading>> listBatteries();

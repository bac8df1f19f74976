#pragma once

#include "win_battery.hpp"

// The machine's battery ports: SetupDi enumeration of the battery interface, CreateFile and
// DeviceIoControl, each failure worded through the agent's one Windows error helper.
BatteryPortSystem windowsBatteryPorts();

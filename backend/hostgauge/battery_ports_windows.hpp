#pragma once

#include "win_battery.hpp"

// The machine's battery ports: SetupDi enumeration of the battery interface, CreateFile and
// overlapped DeviceIoControl, each request given up (CancelIoEx) after `limit`, each failure worded
// through the agent's one Windows error helper.
BatteryPortSystem windowsBatteryPorts(std::chrono::milliseconds limit = kBatteryRequestLimit);

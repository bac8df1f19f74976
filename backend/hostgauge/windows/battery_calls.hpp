#pragma once

#include "windows/battery.hpp"

// The machine's battery ports: SetupDi enumeration of the battery interface, CreateFile and
// overlapped DeviceIoControl, each request given up (CancelIoEx) after kBatteryRequestLimit, each
// failure worded through the agent's one Windows error helper.
BatteryPortSystem windowsBatteryPorts();

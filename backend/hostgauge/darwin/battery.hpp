#pragma once

// The macOS battery listing, less the system calls: the AppleSmartBattery registry entry's
// properties, as plain numbers, become the reading the other systems give. Nothing here calls the
// system, so it builds and is tested on every platform.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "system_info.hpp"

// An entry's numeric and boolean properties by key: a boolean is 1 or 0, a current the signed
// 64-bit value it is (ioreg prints a negative one as its unsigned 64-bit pattern).
using RegistryNumbers = std::map<std::string, int64_t, std::less<>>;

// The registry class of the machine's own battery. Its entry is the internal pack: a UPS or an
// accessory's battery is a power source of another kind and never an AppleSmartBattery.
inline constexpr const char* kSmartBatteryClass = "AppleSmartBattery";

// The keys the reading is made from, which the system layer copies out of the entry.
inline constexpr std::array<std::string_view, 14> kSmartBatteryKeys{
    "BatteryInstalled",
    "IsCharging",
    "ExternalConnected",
    "FullyCharged",
    "AtCriticalLevel",
    "CurrentCapacity",
    "MaxCapacity",
    "AppleRawCurrentCapacity",
    "AppleRawMaxCapacity",
    "DesignCapacity",
    "Voltage",
    "Amperage",
    "InstantAmperage",
    "AppleRawBatteryVoltage",
};

// The reading of the machine's battery, or none when the entry says no battery is installed.
// Capacities come in mAh (Apple silicon's CurrentCapacity and MaxCapacity are percent, its mAh
// are the AppleRaw keys) and become mWh at the present voltage (Voltage, which macOS 27 leaves
// out, else AppleRawBatteryVoltage); the rate is the current's magnitude in mW. A figure the entry
// lacks is unknown (NaN), an unknown current a rate of 0.
std::optional<BatteryReading> darwinBatteryReading(const RegistryNumbers& entry);

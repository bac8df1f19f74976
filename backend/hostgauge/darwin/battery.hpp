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
// 64-bit value it is (ioreg prints a negative one as its unsigned 64-bit pattern). A number inside
// one of the entry's dictionaries goes by the dictionary's key, a dot and its own key
// ("BatteryData.FullChargeCapacity").
using RegistryNumbers = std::map<std::string, int64_t, std::less<>>;

// The registry class of the machine's own battery. Its entry is the internal pack: a UPS or an
// accessory's battery is a power source of another kind and never an AppleSmartBattery.
inline constexpr const char* kSmartBatteryClass = "AppleSmartBattery";

// What joins a dictionary's key to a key inside it in RegistryNumbers.
inline constexpr char kNestedKeySeparator = '.';

// The keys the reading is made from, which the system layer copies out of the entry. macOS 27
// keeps the mAh figures only inside the BatteryData dictionary.
inline constexpr std::array<std::string_view, 17> kSmartBatteryKeys{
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
    "BatteryData.RemainingCapacity",
    "BatteryData.FullChargeCapacity",
    "BatteryData.DesignCapacity",
};

// The reading of the machine's battery, or none when the entry says no battery is installed.
// The gauge counts charge, so the reading is in mAh and mA (ChargeUnits) and needs no voltage
// for them. The two capacities are one pair from one place: the top level's AppleRaw keys (Apple
// silicon before macOS 27), else BatteryData's RemainingCapacity and FullChargeCapacity (macOS
// 27), else CurrentCapacity and MaxCapacity where MaxCapacity is no percent scale (Intel); an
// entry without a whole pair keeps the mAh figure it has alone, never a percent key. The
// design capacity is DesignCapacity, at the top level or in BatteryData. The percentage is
// macOS's own (CurrentCapacity on a MaxCapacity of 100), which the menu bar shows, else the
// pair's ratio. A figure the entry lacks is unknown (NaN), an unknown current a rate of 0.
std::optional<BatteryReading> darwinBatteryReading(const RegistryNumbers& entry);

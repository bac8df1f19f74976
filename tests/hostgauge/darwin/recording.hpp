#pragma once

// The text a Mac's own tools print, as its public reports and its users paste it, read into the
// values the macOS rules take: the AppleSmartBattery entry as `ioreg -rn AppleSmartBattery` prints
// it (or `ioreg -a -rn AppleSmartBattery`, its XML plist form), `sysctl` lines, and `vm_stat`. A
// recording may start with comment lines ("# ...") naming its machine and source.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "darwin/battery.hpp"
#include "darwin/system.hpp"
#include "result.hpp"

// The whole text of a recording file; none when it cannot be read.
std::optional<std::string> readRecordingFile(const std::string& path);

// The numbers and booleans of the first entry that ioreg printed, and those directly inside each
// of its dictionaries (as "BatteryData.FullChargeCapacity"): a negative number as its value (the
// text form prints its unsigned 64-bit pattern, the plist form the signed value), `Yes`/`No` and
// <true/>/<false/> as 1/0. Values of other kinds (texts, arrays, data) are not read. The text form
// is `"Key" = value` lines, inside the entry's braces or grepped out of them; the plist form an
// <array> of entries' <dict>s. A text with no entry at all is no battery; one that holds
// something else, or a form cut short, is refused with the reason.
Result<RegistryNumbers> readIoreg(std::string_view text);

// What the macOS source copies out of an entry (kSmartBatteryKeys): the recording as the rules see
// it on the Mac.
RegistryNumbers copiedBySource(const RegistryNumbers& entry);

// `name: value` lines (also the older `name = value`), by name; the first occurrence wins.
using SysctlValues = std::map<std::string, std::string, std::less<>>;
SysctlValues readSysctl(std::string_view text);

// A sysctl value as an integer; none when the recording lacks the name or its value is no integer.
std::optional<int64_t> sysctlInteger(const SysctlValues& values, std::string_view name);

// The processor values the system layer gets from the same names.
DarwinProcessorValues processorValues(const SysctlValues& values);

// vm_stat's page size and the counts the memory rule takes, with hw.memsize from the sysctl lines;
// none when the text holds no vm_stat header.
std::optional<DarwinMemoryValues> readVmStat(std::string_view text, const SysctlValues& values);

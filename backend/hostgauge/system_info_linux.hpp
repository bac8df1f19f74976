#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_info.hpp"

// The Linux source's operations, each reading its files below `root` ("/" for the machine itself;
// the tests pass fixture trees).
Result<std::vector<BatteryReading>> listBatteries(const std::string& root);
// The same, where a read of a file whose path `failRead` gives an errno for fails with that errno.
Result<std::vector<BatteryReading>> listBatteries(
    const std::string& root, std::function<int(std::string_view path)> failRead);
Result<int> physicalCoreCount(const std::string& root);
Result<std::vector<CPUInfo>> describeProcessors(const std::string& root);
Result<MemoryStatus> readMemoryStatus(const std::string& root);

// The number of processors in a kernel CPU list ("0-3,6,8-9\n" gives 7); none when the text is not
// such a list.
std::optional<long> countCpuList(std::string_view list);

// sysconf's online count, else its configured count, asked only then; neither below 1 means an
// error.
Result<int> chooseLogicalCount(long online, const std::function<long()>& configured);

SystemSource makeLinuxSource(const std::string& root);

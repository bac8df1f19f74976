#pragma once

#include <cstdint>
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

// The pure readings of the kernel's text, apart so that they can be fuzzed.

// The value of `attribute` in a power supply's uevent text: "POWER_SUPPLY_VOLTAGE_NOW=12000000"
// gives "12000000" for voltage_now.
std::optional<std::string_view> ueventValue(std::string_view uevent, std::string_view attribute);

// A battery attribute's figure: a decimal integer between blanks.
std::optional<int64_t> attributeNumber(std::string_view text);

// The figure of `key` in meminfo's text, in bytes ("MemTotal:  16318412 kB").
std::optional<uint64_t> meminfoBytes(std::string_view text, std::string_view key);

// A cpuinfo clock text ("2394.454") in MHz; 0 when it is not a number.
double cpuinfoMhz(std::string_view text);

// What the scan asks sysfs about one processor (each empty answer: the file is missing or holds no
// such value): a topology number ("physical_package_id", "core_id"), a topology list of the CPUs
// sharing something with it ("core_cpus_list", "thread_siblings_list"), and its cpufreq maximum
// in kHz.
struct TopologyQuery {
  std::function<std::optional<long>(long processor, const char* name)> number;
  std::function<std::optional<std::string>(long processor, const char* name)> list;
  std::function<std::optional<int64_t>(long processor)> maxFreqKhz;
};

// A processor package as cpuinfo describes its first logical processor.
struct CpuinfoPackage {
  long number = 0;                    // that processor's number
  std::string modelName;              // empty when cpuinfo names none
  std::string_view mhz;               // its "cpu MHz" text, inside the scanned text
  std::optional<int64_t> maxFreqKhz;  // the highest cpufreq maximum among the package's CPUs
};

// What one scan of /proc/cpuinfo's text gives: the count of distinct physical cores among the
// processors it lists (the online ones), or why there is none, and the packages in the order of
// their first processor. A processor's core is the set in its core_cpus_list, else in its
// thread_siblings_list, else its (package, core id) pair, else the processor itself: device-tree
// kernels from 6.0 put every CPU in package 0 and number core ids from 0 in each cluster, so the
// pairs alone undercount there.
struct CpuinfoSummary {
  Result<int> cores;
  std::vector<CpuinfoPackage> packages;
};
CpuinfoSummary summarizeCpuinfo(std::string_view text, const TopologyQuery& topology);

// sysconf's online count, else its configured count, asked only then; neither below 1 means an
// error.
Result<int> chooseLogicalCount(long online, const std::function<long()>& configured);

// The readings over the one kernel-file reader that the source keeps for the run
// (kernel_file_calls.hpp), so that a warm pass reuses its buffers and kept files.
struct FileReader;
Result<std::vector<BatteryReading>> listBatteries(FileReader& files);
Result<int> logicalCount(FileReader& files);
Result<MemoryStatus> readMemoryStatus(FileReader& files);

// What /proc/cpuinfo gives steps 3 and 4, worked out from one reading.
struct ProcessorFacts {
  Result<int> cores;
  Result<std::vector<CPUInfo>> description;
};
ProcessorFacts readProcessorFacts(FileReader& files);

SystemSource makeLinuxSource(const std::string& root);

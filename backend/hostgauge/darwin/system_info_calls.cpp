#include <mach/mach.h>
#include <mach/vm_page_size.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "darwin/battery_calls.hpp"
#include "darwin/system.hpp"
#include "system_info.hpp"

namespace {

// A sysctl integer of 4 or 8 bytes; none when the system has no such name, or a failure's errno.
struct SysctlNumber {
  std::optional<int64_t> value;
  int error = 0;
};
SysctlNumber sysctlNumber(const char* name) {
  unsigned char bytes[8] = {};
  size_t size = sizeof bytes;
  if (::sysctlbyname(name, bytes, &size, nullptr, 0) != 0) return {std::nullopt, errno};
  if (size == sizeof(int32_t)) {
    int32_t narrow = 0;
    std::memcpy(&narrow, bytes, size);
    return {narrow, 0};
  }
  if (size != sizeof(int64_t)) return {std::nullopt, EINVAL};
  int64_t wide = 0;
  std::memcpy(&wide, bytes, size);
  return {wide, 0};
}

std::optional<std::string> sysctlText(const char* name) {
  size_t size = 0;
  if (::sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  std::string text(size, '\0');
  if (::sysctlbyname(name, text.data(), &size, nullptr, 0) != 0) return std::nullopt;
  text.resize(std::strlen(text.c_str()));
  return text;
}

Result<int> processorCount(const char* name) {
  const SysctlNumber count = sysctlNumber(name);
  const std::string call = std::string("sysctlbyname(") + name + ")";
  if (count.error != 0) return Failure{call + ": " + std::strerror(count.error)};
  return darwinProcessorCount(count.value, call);
}

Result<std::vector<CPUInfo>> describeProcessor() {
  return Result(darwinProcessorDescription(DarwinProcessorValues{
      .brandString = sysctlText("machdep.cpu.brand_string"),
      .cpuFrequencyMax = sysctlNumber("hw.cpufrequency_max").value,
      .cpuFrequency = sysctlNumber("hw.cpufrequency").value,
      .translated = sysctlNumber("sysctl.proc_translated").value.value_or(0) == 1,
  }));
}

// The host port is asked for once: each mach_host_self() adds a reference to the port.
Result<MemoryStatus> memoryStatus(mach_port_t host) {
  const SysctlNumber memSize = sysctlNumber("hw.memsize");
  if (memSize.error != 0) {
    return Failure{std::string("sysctlbyname(hw.memsize): ") + std::strerror(memSize.error)};
  }
  vm_statistics64_data_t stats{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  const kern_return_t status =
      host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count);
  if (status != KERN_SUCCESS) {
    return Failure{std::string("host_statistics64: ") + mach_error_string(status)};
  }
  // The counts are in the kernel's pages: 16 KiB on Apple silicon also for a program translated
  // by Rosetta, whose own pages (vm_page_size, getpagesize) are 4 KiB.
  return darwinMemoryStatus(DarwinMemoryValues{
      .memSize = static_cast<uint64_t>(memSize.value.value_or(0)),
      .pageSize = vm_kernel_page_size,
      .internalPages = stats.internal_page_count,
      .purgeablePages = stats.purgeable_count,
      .wiredPages = stats.wire_count,
      .compressorPages = stats.compressor_page_count,
  });
}

}  // namespace

SystemSource makeSystemSource() {
  const mach_port_t host = mach_host_self();
  return SystemSource{
      [] { return listBatteries(); },
      [] { return processorCount("hw.logicalcpu"); },
      [] { return processorCount("hw.physicalcpu"); },
      [] { return describeProcessor(); },
      [host] { return memoryStatus(host); },
  };
}

void endAgent(int status) {
  std::_Exit(status);
}

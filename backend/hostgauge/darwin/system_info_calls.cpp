#include <mach/mach.h>
#include <mach/vm_page_size.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "darwin_battery.hpp"
#include "darwin_system.hpp"
#include "system_info.hpp"

// The few documented IOKit and CoreFoundation C functions the battery needs, declared here: the
// build has no SDK headers for the two frameworks, only stubs of their exports
// (cmake/darwin/frameworks). The CF types are opaque pointers, so their structs need only names.
extern "C" {
using CFTypeRef = const void*;
using CFAllocatorRef = const struct CFAllocatorOpaque*;
using CFDictionaryRef = const struct CFDictionaryOpaque*;
using CFMutableDictionaryRef = struct CFDictionaryOpaque*;
using CFStringRef = const struct CFStringOpaque*;
using CFNumberRef = const struct CFNumberOpaque*;
using CFBooleanRef = const struct CFBooleanOpaque*;
using CFTypeID = unsigned long;
using CFIndex = long;
using CFStringEncoding = uint32_t;
using io_object_t = mach_port_t;
using IOOptionBits = uint32_t;

CFMutableDictionaryRef IOServiceMatching(const char* name);
io_object_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);
kern_return_t IORegistryEntryCreateCFProperties(io_object_t entry,
                                                CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IOObjectRelease(io_object_t object);

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
unsigned char CFNumberGetValue(CFNumberRef number, CFIndex type, void* value);
unsigned char CFBooleanGetValue(CFBooleanRef boolean);
void CFRelease(CFTypeRef object);
}

namespace {

// kIOMainPortDefault (kIOMasterPortDefault before macOS 12): the null port, taken as the default.
constexpr mach_port_t kDefaultPort = MACH_PORT_NULL;
constexpr CFIndex kNumberSInt64 = 4;                    // kCFNumberSInt64Type
constexpr CFStringEncoding kEncodingUtf8 = 0x08000100;  // kCFStringEncodingUTF8

struct CFReleaser {
  void operator()(const void* object) const { CFRelease(object); }
};
template <typename T>
using CFOwned = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

struct IOObject {
  io_object_t object = 0;
  explicit IOObject(io_object_t o) : object(o) {}
  IOObject(const IOObject&) = delete;
  IOObject& operator=(const IOObject&) = delete;
  ~IOObject() {
    if (object != 0) IOObjectRelease(object);
  }
};

// One property of `properties` as a number: a CFNumber's signed 64-bit value, a CFBoolean's 1 or 0.
std::optional<int64_t> registryNumber(CFDictionaryRef properties, std::string_view key) {
  const CFOwned<CFStringRef> name(
      CFStringCreateWithCString(nullptr, std::string(key).c_str(), kEncodingUtf8));
  if (!name) return std::nullopt;
  const CFTypeRef value = CFDictionaryGetValue(properties, name.get());
  if (value == nullptr) return std::nullopt;
  if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0 ? 1 : 0;
  }
  int64_t number = 0;
  if (CFGetTypeID(value) != CFNumberGetTypeID() ||
      CFNumberGetValue(static_cast<CFNumberRef>(value), kNumberSInt64, &number) == 0) {
    return std::nullopt;
  }
  return number;
}

// The AppleSmartBattery entry's reading; none on a Mac without a battery.
Result<std::vector<BatteryReading>> listBatteries() {
  using Listing = std::vector<BatteryReading>;
  // IOServiceGetMatchingService takes over the matching dictionary.
  const IOObject battery(
      IOServiceGetMatchingService(kDefaultPort, IOServiceMatching(kSmartBatteryClass)));
  if (battery.object == 0) return Result(Listing{});
  CFMutableDictionaryRef made = nullptr;
  const kern_return_t status = IORegistryEntryCreateCFProperties(battery.object, &made, nullptr, 0);
  const CFOwned<CFMutableDictionaryRef> properties(made);
  if (status != KERN_SUCCESS || !properties) {
    return Failure{std::string("IORegistryEntryCreateCFProperties(AppleSmartBattery): ") +
                   mach_error_string(status)};
  }
  RegistryNumbers entry;
  for (const auto key : kSmartBatteryKeys) {
    if (const auto value = registryNumber(properties.get(), key)) entry.emplace(key, *value);
  }
  Listing batteries;
  if (const auto reading = darwinBatteryReading(entry)) batteries.push_back(*reading);
  return Result(std::move(batteries));
}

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

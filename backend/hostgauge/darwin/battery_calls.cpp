#include "darwin/battery_calls.hpp"

#include <mach/mach.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "darwin/battery.hpp"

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
CFTypeID CFDictionaryGetTypeID(void);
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

// The value `properties` holds under `key`, owned by the dictionary; null when it holds none.
CFTypeRef registryValue(CFDictionaryRef properties, std::string_view key) {
  const CFOwned<CFStringRef> name(
      CFStringCreateWithCString(nullptr, std::string(key).c_str(), kEncodingUtf8));
  if (!name) return nullptr;
  return CFDictionaryGetValue(properties, name.get());
}

// One property of `properties` as a number: a CFNumber's signed 64-bit value, a CFBoolean's 1 or 0.
// A key with a dot names a number inside one of the entry's dictionaries (BatteryData's).
std::optional<int64_t> registryNumber(CFDictionaryRef properties, std::string_view key) {
  if (const auto dot = key.find(kNestedKeySeparator); dot != std::string_view::npos) {
    const CFTypeRef inner = registryValue(properties, key.substr(0, dot));
    if (inner == nullptr || CFGetTypeID(inner) != CFDictionaryGetTypeID()) return std::nullopt;
    return registryNumber(static_cast<CFDictionaryRef>(inner), key.substr(dot + 1));
  }
  const CFTypeRef value = registryValue(properties, key);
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

}  // namespace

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

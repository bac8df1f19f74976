#include "windows/image.hpp"

namespace {

// The little-endian value of `size` bytes at `offset`; false when they lie beyond `head`.
bool readLittle(std::string_view head, size_t offset, size_t size, uint32_t& value) {
  if (offset > head.size() || head.size() - offset < size) return false;
  value = 0;
  for (size_t i = size; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(head[offset + i]);
  }
  return true;
}

}  // namespace

uint16_t imageSubsystem(std::string_view head) {
  if (head.substr(0, 2) != "MZ") return kSubsystemUnknown;
  uint32_t lfanew = 0;
  if (!readLittle(head, kDosLfanewOffset, 4, lfanew)) return kSubsystemUnknown;
  // The read above means `head` holds at least 0x40 bytes.
  const size_t pe = lfanew;
  if (pe > head.size() - 4 || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return kSubsystemUnknown;
  }
  const size_t coff = pe + 4;
  const size_t optional = coff + kCoffHeaderSize;
  uint32_t optionalSize = 0;
  uint32_t magic = 0;
  uint32_t subsystem = 0;
  if (!readLittle(head, coff + kCoffOptionalHeaderSizeOffset, 2, optionalSize) ||
      optionalSize < kOptionalSubsystemOffset + 2 || !readLittle(head, optional, 2, magic) ||
      (magic != kOptionalMagicPe32 && magic != kOptionalMagicPe32Plus) ||
      !readLittle(head, optional + kOptionalSubsystemOffset, 2, subsystem)) {
    return kSubsystemUnknown;
  }
  return static_cast<uint16_t>(subsystem);
}

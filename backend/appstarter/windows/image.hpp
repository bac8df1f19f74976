#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a program file's own header says of it, read from its first bytes as Microsoft's "PE
// Format" lays them out (https://learn.microsoft.com/en-us/windows/win32/debug/pe-format): the
// MS-DOS stub's e_lfanew points at the signature "PE\0\0", the COFF file header follows it, then
// the optional header, whose Subsystem field sits at the same offset in its PE32 and PE32+ forms.
// The Windows start's calls tie these offsets to the system headers.

inline constexpr size_t kDosLfanewOffset = 0x3C;
inline constexpr size_t kCoffHeaderSize = 20;
inline constexpr size_t kCoffOptionalHeaderSizeOffset = 16;  // SizeOfOptionalHeader
inline constexpr size_t kOptionalSubsystemOffset = 68;
inline constexpr uint16_t kOptionalMagicPe32 = 0x10B;
inline constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;

inline constexpr uint16_t kSubsystemUnknown = 0;
inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint16_t kSubsystemWindowsCui = 3;

// How much of a file is read for its header: linkers put it within the first few hundred bytes.
inline constexpr size_t kImageHeadBytes = 4096;

// The subsystem an image asks for, from the file's first bytes `head`; kSubsystemUnknown when they
// hold no PE image, or its header lies beyond them.
uint16_t imageSubsystem(std::string_view head);

#pragma once

#include <cstdint>
#include <string>

// The system's message for a Windows error code: US English first, then the default language,
// without trailing line ends; "winapi error #<code>" when the system has none.
std::string systemErrorMessage(uint32_t code);

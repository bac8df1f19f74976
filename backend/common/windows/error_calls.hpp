#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "windows/error.hpp"

// The system's message for a Windows error code or an HRESULT, as UTF-8: asked in US English
// first, then in the system's default language, without trailing line ends and spaces;
// "winapi error #<code>" (the code in decimal) when the system has none.
std::string systemErrorMessage(uint32_t code);

// A failed Windows call worded as "<call>: <systemErrorMessage> (<code>)": Win32 errors in
// decimal, HRESULTs (the failure bit set) as 0x%08X, as each is documented.
std::string windowsErrorText(std::string_view call, uint32_t code);

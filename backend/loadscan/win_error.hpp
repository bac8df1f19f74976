#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The system's message for a Windows error code, as UTF-8 without its line end; "error <code>"
// when the system has none.
std::string systemText(uint32_t code);

// A failed Windows call as the scanner words it: "<call>: <the system's message>".
std::string windowsErrorText(std::string_view call, uint32_t code);

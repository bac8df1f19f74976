#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one way the agent words a failed Windows call: "<call>: <the system's message> (<code>)".
// Win32 errors show in decimal, HRESULTs (the failure bit set) in hexadecimal, as each is
// documented. The message is the system's own, in the user's language, as UTF-8.
std::string windowsErrorText(std::string_view call, uint32_t code);

// The system's message for a Win32 error or an HRESULT, without its line end; empty when it has
// none.
std::string systemMessage(uint32_t code);

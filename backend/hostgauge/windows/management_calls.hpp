#pragma once

#include <string>
#include <string_view>

#include "windows/management.hpp"

// The management service's message module (managementMessagesFile) under the folder
// GetSystemDirectoryW names; empty when the system cannot name it.
std::wstring managementMessagesPath();

// That module, loaded as data once and kept (its HMODULE); null when it could not be loaded.
void* managementMessagesModule();

// managementErrorText with the messages of wmiutils.dll and the system.
std::string managementCodeText(std::string_view call, uint32_t code);

// The machine's own service: ROOT\CIMV2 through COM, Win32_Processor.
ManagementCalls windowsManagementCalls();

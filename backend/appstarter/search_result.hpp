#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

// Why a program path resolved to no program file: the words that follow the quoted path in the
// failure text.
inline constexpr std::string_view kWinNotFound = "executable file not found in %PATH%";
inline constexpr std::string_view kLinuxNotFound = "executable file not found in $PATH";
inline constexpr std::string_view kFileMissing = "file does not exist";
inline constexpr std::string_view kPermissionDenied = "permission denied";
inline constexpr std::string_view kRelativeFound =
    "cannot run executable found relative to current directory";

// A program search's answer: the program file, or why there is none (one of the reasons above, or
// the system's own text when a question to it failed). The caller words the failure around it.
using SearchResult = Result<std::string>;

#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "process_source.hpp"
#include "result.hpp"

struct ProcessInfo {
  std::string Name;
  double CPUUsage = 0.0;
};

// Percent of one processor; a process at exactly this load is reported.
inline constexpr double kBusyThreshold = 0.5;

// The application's own programs, upper-cased. Entries 2 and 6 name the compiler driver this
// program was built with.
extern const std::array<std::string_view, 8> exclusionList;

// The back end's own programs, upper-cased, with and without ".EXE": a scanner that reports
// itself, or the agent it runs beside, names no program the user could want to end.
extern const std::array<std::string_view, 6> backEndPrograms;

// The name as the exclusion test sees it: a-z to A-Z for ASCII, otherwise the Unicode simple
// upper-case mapping one character for one. A byte that is not part of a valid UTF-8 character is
// kept as it is, so it can never make the name equal an (all-ASCII) entry.
std::string upperCaseName(std::string_view name);

// The name as the report line writes it: a comma, every control character (C0, DEL, C1) and each
// byte that is not part of well-formed UTF-8 become U+FFFD, so that any name, whoever chose it,
// stays one entry of one line of UTF-8 and carries nothing a terminal acts on.
std::string safeName(std::string name);

// Whole-name, byte-for-byte equality with any entry of the exclusion list, of the back end's
// programs or of the system's own names for the application's processes (ProcessSource).
bool isExcluded(std::string_view upperName, std::span<const std::string_view> systemNames = {});

// The scan: the busy processes' distinct names as written (safeName), in descending byte order.
// Fails only when the listing fails, with the listing's error text.
Result<std::vector<ProcessInfo>> ProcessVerifier_function(const ProcessSource& source);

// The report line: names joined by ",", then one line feed.
std::string reportLine(const std::vector<ProcessInfo>& processes);

// Standard error's text when the listing fails.
std::string listingFailureMessage(std::string_view errorText);

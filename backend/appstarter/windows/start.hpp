#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"

// How the Windows program start hands a resolved program file to the system, and what it does
// when the system answers, kept free of system calls so that both run against a fake start layer.

// ERROR_ELEVATION_REQUIRED: CreateProcessW does not ask for consent, so a program whose manifest
// asks for administrator rights fails with it.
inline constexpr uint32_t kErrorElevationRequired = 740;

// What CreateProcessW is given: the file the process is created from and its command line.
struct StartPlan {
  std::string application;
  std::string commandLine;
};

// The plan for program file `file`, started as `path`. A program gets `path` as received, quoted
// when it needs it. A batch file (F, made absolute by the caller) is run as Microsoft documents
// it ("CreateProcessW", lpApplicationName: "To run a batch file, you must start the command
// interpreter"): the application is cmd.exe of `systemDirectory`, with the line
//   "<systemDirectory>\cmd.exe" /d /v:off /s /c ""F""
// /d keeps the registry's AutoRun commands from running first, /v:off keeps a '!' in F from
// expanding whatever the user's setting, /s takes the outer quotes off, and the inner ones keep
// '&', '^', '(' and spaces in F literal. The interpreter expands '%' even inside quotes, and a
// '"' or a line break in F would end the name early: such a path is refused with the failure text
// (no file name can hold the last two; the path reaches this point untested when its extension is
// listed).
Result<StartPlan> startPlan(std::string_view file, std::string_view path,
                            std::string_view systemDirectory);

// ShowWindow's commands as the shell's start hands them to the program (SW_HIDE, SW_SHOWNORMAL).
inline constexpr int kShowHidden = 0;
inline constexpr int kShowNormal = 1;

// How the shell shows a program whose file begins with `head`. An elevated program cannot share
// our windowless console, so a console program gets a new console of its own, whose window the
// shell's show command governs ("STARTUPINFOW": for a console process it is the new console's
// window): hidden, as CREATE_NO_WINDOW keeps the console of a program we create. Any other
// program, and a file whose header cannot be read, shows as a program opened by hand: a window
// hidden at its start might never be shown to the user.
int elevatedShow(std::string_view head);

// The system under the start: each call answers 0 when the process exists, or the error code.
struct StartLayer {
  std::function<uint32_t(const StartPlan& plan)> createProcess;
  // The shell's start of `file` (ShellExecuteExW) with ShowWindow's command `show`, which asks
  // the user for consent to elevate.
  std::function<uint32_t(const std::string& file, int show)> shellExecute;
  // Up to `size` bytes from the start of `file`; fewer, or none, when it cannot be read.
  std::function<std::string(const std::string& file, size_t size)> readHead;
  // The system's text for an error code.
  std::function<std::string(uint32_t code)> message;
};

// Creates the process for program file `file`; when that fails with kErrorElevationRequired, the
// shell starts the same file, once, shown as elevatedShow says (a batch file hidden: the shell
// runs it in the command processor, a console program). Nothing else falls back to the shell. A
// failure reads "fork/exec <file>: <the system's text>", the shell's text when the shell failed
// (the user's refusal is ERROR_CANCELLED, 1223).
Result<void> startWithConsent(const std::string& file, const StartPlan& plan,
                              const StartLayer& layer);

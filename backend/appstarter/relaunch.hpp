#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// The longest request held: input that never brings its '*' (standard input bound to /dev/zero)
// must meet a clear read failure, not a memory exhaustion.
inline constexpr size_t kMaxRequestBytes = size_t{16} << 20;

// The request as read so far. Standard input arrives in chunks of any size; the request ends at
// the first '*', and whatever follows it is never looked at. A request of more than `limit` bytes,
// its '*' included, is not held: `tooLong` is set and the bytes are let go.
struct RequestReader {
  std::string bytes;
  bool complete = false;
  bool tooLong = false;
  size_t limit = kMaxRequestBytes;
};

// Takes one chunk; returns true once the terminator has been taken (later chunks are ignored).
bool feedRequest(RequestReader& reader, std::string_view chunk);

// The read failure's text for a request that grew past kMaxRequestBytes.
std::string requestTooLongText();

// The request without its trailing asterisks; nothing else is trimmed.
std::string_view requestText(std::string_view request);

bool isCloseRequest(std::string_view text);

// Entries separated by "???", scanned left to right without overlap; empty entries kept.
std::vector<std::string_view> cutEntries(std::string_view paths);

// Whether a character shows as itself in a quoted path: a letter, mark, number, punctuation or
// symbol (Unicode general categories L, M, N, P and S), or the ASCII space.
bool isPrintable(char32_t code);

// `path` between double quotes, readable whatever bytes it holds: '"' and '\' escaped, and every
// character that is not printable written as an escape: \a \b \f \n \r \t \v, \xHH for other
// ASCII controls and for bytes that are not UTF-8, \uHHHH below U+10000 and \UHHHHHHHH above.
std::string quotePath(std::string_view path);

// Why a program path resolved to no program file: the reasons that follow the quoted path.
// (The program search's own reasons are in search_result.hpp.)
inline constexpr std::string_view kNulInPath = "path holds a NUL byte";
inline constexpr std::string_view kPercentInBatch =
    "batch file path holds %, which the command processor would expand";
inline constexpr std::string_view kBreakInBatch =
    "batch file path holds a quote or a line break, which would end its name for the command "
    "processor";

// The failure text of a start that failed before anything was created.
std::string execFailure(std::string_view path, std::string_view reason);

// The failure text of a start whose process creation from program file `file` failed, with the
// system's message.
std::string forkExecFailure(std::string_view file, std::string_view message);

std::string readFailedMessage(std::string_view failure);
std::string startedMessage(std::string_view entry);
std::string startFailedMessage(std::string_view entry, std::string_view failure);

inline constexpr std::string_view kCloseMessage = "Fechamento antecipado";

// What starting the entries needs from the system: the program start and the two output streams.
struct RelaunchOps {
  std::function<Result<void>(const std::string& path)> startProgram;
  std::function<void(std::string_view)> writeStdout;
  std::function<void(std::string_view)> writeStderr;
};

// Starts each non-empty entry of `paths` in order and reports each outcome.
void Reopen_function(std::string_view paths, const RelaunchOps& ops);

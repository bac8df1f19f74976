#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search_result.hpp"

// How a Windows program path is turned into the program file to create, without touching the
// system: the file system is reached through FileQuery, so the rules run against a fake one too.
// Paths are UTF-8 here.

enum class FileKind { Missing, Directory, File };

// Two paths name the same file when the volume and the file index agree.
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileQuery {
  std::function<FileKind(const std::string& path)> kind;
  std::function<std::optional<FileIdentity>(const std::string& path)> identity;
};

// The variables the search reads; an unset variable is nullopt.
struct SearchEnvironment {
  std::optional<std::string> pathext;
  std::optional<std::string> path;
  bool noDefaultCurrentDirectory = false;
};

// PATHEXT's extensions, lower-cased and each with its dot, empty items skipped; unset or empty
// gives ".com", ".exe", ".bat", ".cmd".
std::vector<std::string> extensionList(const std::optional<std::string>& pathext);

// The directories PATH names, split at ';' outside double quotes (the quotes dropped), empty items
// skipped.
std::vector<std::string> searchDirectories(std::string_view path);

// A UNC path (two separators) or a drive, a colon and a separator.
bool isAbsoluteWindowsPath(std::string_view path);

// The rule, in order (an extension is what follows the last '.' of the last path element):
// - A path with a directory part (a '\' or '/', or a drive) is not searched. With an extension
//   that PATHEXT lists it is taken as it is: a listed extension goes to the system untested.
//   Otherwise the first file of: the path itself (when it has an extension), then the path with
//   each PATHEXT extension in turn.
// - A bare name is tried that second way (every candidate tested) in the current directory,
//   unless NoDefaultCurrentDirectoryInExePath is set, then in each PATH directory in order.
// - A hit through a relative directory (the current one, a relative PATH item) is taken, by its
//   absolute path, only when an absolute PATH directory yields the same file (volume and index)
//   before any other file shows up; otherwise it is refused (kRelativeFound), so that the working
//   folder cannot slip in a look-alike.
// - Nothing found: kWinNotFound for a name without an extension, kFileMissing for one with it.
SearchResult resolveProgram(std::string_view program, const SearchEnvironment& env,
                            const FileQuery& files);

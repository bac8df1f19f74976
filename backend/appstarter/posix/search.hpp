#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search_result.hpp"

// How a program path is turned into the program file to run on a POSIX system, without touching
// it: each candidate is checked through RunCheckQuery, so the rules run against a fake too.

// What the system says about one path: a regular file with an execute bit (Runnable), nothing
// there (Missing), a folder (Directory), something else that cannot be run (NotRunnable), or a
// failed query with its text. A folder cannot be run as a program either.
enum class RunCheck { Runnable, Missing, Directory, NotRunnable, Failed };
struct FileCheck {
  RunCheck kind = RunCheck::Missing;
  std::string error;  // the system's text, for Failed
};
using RunCheckQuery = std::function<FileCheck(const std::string& path)>;

// The directories PATH names, in order: every item, an empty one (leading, inner or trailing)
// standing for the current directory. An empty value names none.
std::vector<std::string> posixSearchDirectories(std::string_view path);

// A path with a '/' is checked as it is; a bare name is looked for in the PATH directories, and a
// hit through a relative directory is refused so the working folder cannot supply the program.
SearchResult resolvePosixProgram(std::string_view program, std::string_view path,
                                 const RunCheckQuery& check);

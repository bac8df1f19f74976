#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relaunch.hpp"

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

std::vector<std::string> extensionList(const std::optional<std::string>& pathext);
std::vector<std::string> searchDirectories(std::string_view path);
bool isAbsoluteWindowsPath(std::string_view path);

Resolution resolveProgram(std::string_view program, const SearchEnvironment& env,
                          const FileQuery& files);

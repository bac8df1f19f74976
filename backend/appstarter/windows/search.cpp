#include "windows/search.hpp"

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool hasDrive(std::string_view p) {
  return p.size() >= 2 && isLetter(p[0]) && p[1] == ':';
}

// The extension is what follows the last '.' of the last path element, the dot included.
std::string_view extensionOf(std::string_view p) {
  const size_t dot = p.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  const size_t sep = p.find_last_of("\\/:");
  if (sep != std::string_view::npos && sep > dot) return {};
  return p.substr(dot);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!isSeparator(out.back())) out += '\\';
  out += name;
  return out;
}

std::optional<std::string> findExecutable(const std::string& candidate,
                                          const std::vector<std::string>& extensions,
                                          const FileQuery& files) {
  if (!extensionOf(candidate).empty() && files.kind(candidate) == FileKind::File) return candidate;
  for (const std::string& ext : extensions) {
    std::string withExt = candidate + ext;
    if (files.kind(withExt) == FileKind::File) return withExt;
  }
  return std::nullopt;
}

SearchResult notFound(std::string_view program) {
  const std::string_view reason = extensionOf(program).empty() ? kWinNotFound : kFileMissing;
  return Failure{std::string(reason)};
}

// A bare name: the current directory (unless switched off), then PATH. A hit reached through a
// relative directory is accepted only when the same file shows up in an absolute PATH directory
// before any other file does; otherwise the current directory could slip in a look-alike.
SearchResult searchBareName(std::string_view program, const SearchEnvironment& env,
                            const std::vector<std::string>& extensions, const FileQuery& files) {
  struct Directory {
    std::string path;
    bool absolute;
  };
  std::vector<Directory> dirs;
  if (!env.noDefaultCurrentDirectory) dirs.push_back({".", false});
  for (std::string& d : searchDirectories(env.path.value_or(""))) {
    const bool absolute = isAbsoluteWindowsPath(d);
    dirs.push_back({std::move(d), absolute});
  }

  std::optional<std::string> relativeHit;
  std::optional<FileIdentity> relativeId;
  for (const Directory& dir : dirs) {
    const auto found = findExecutable(joinPath(dir.path, program), extensions, files);
    if (!found) continue;
    if (!relativeHit) {
      if (dir.absolute) return *found;
      relativeHit = found;
      relativeId = files.identity(*found);
      continue;
    }
    const auto id = files.identity(*found);
    if (!relativeId || !id || *id != *relativeId) break;
    if (dir.absolute) return *found;
  }
  if (relativeHit) return Failure{std::string(kRelativeFound)};
  return notFound(program);
}

}  // namespace

std::vector<std::string> extensionList(const std::optional<std::string>& pathext) {
  if (!pathext || pathext->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> list;
  std::string_view rest = *pathext;
  for (;;) {
    const size_t semi = rest.find(';');
    const std::string_view item = rest.substr(0, semi);
    if (!item.empty()) {
      std::string ext = item.front() == '.' ? "" : ".";
      for (const char c : item) ext += lowerAscii(c);
      list.push_back(std::move(ext));
    }
    if (semi == std::string_view::npos) return list;
    rest.remove_prefix(semi + 1);
  }
}

std::vector<std::string> searchDirectories(std::string_view path) {
  std::vector<std::string> dirs;
  std::string current;
  bool quoted = false;
  for (const char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) dirs.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) dirs.push_back(std::move(current));
  return dirs;
}

bool isAbsoluteWindowsPath(std::string_view p) {
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) return true;
  return p.size() >= 3 && hasDrive(p) && isSeparator(p[2]);
}

SearchResult resolveProgram(std::string_view program, const SearchEnvironment& env,
                            const FileQuery& files) {
  const std::vector<std::string> extensions = extensionList(env.pathext);
  const bool hasDirectoryPart =
      program.find_first_of("\\/") != std::string_view::npos || hasDrive(program);
  if (!hasDirectoryPart) return searchBareName(program, env, extensions, files);

  const std::string_view ext = extensionOf(program);
  for (const std::string& known : extensions) {
    if (equalIgnoringCase(ext, known)) return std::string(program);
  }
  if (auto found = findExecutable(std::string(program), extensions, files)) {
    return std::move(*found);
  }
  return notFound(program);
}

#include "posix/search.hpp"

namespace {

std::string_view reasonFor(const FileCheck& c) {
  switch (c.kind) {
    case RunCheck::Missing:
      return kFileMissing;
    case RunCheck::Failed:
      return c.error;
    case RunCheck::Runnable:
    case RunCheck::Directory:
    case RunCheck::NotRunnable:
      break;
  }
  return kPermissionDenied;
}

}  // namespace

std::vector<std::string> posixSearchDirectories(std::string_view path) {
  std::vector<std::string> dirs;
  if (path.empty()) return dirs;
  for (;;) {
    const size_t colon = path.find(':');
    const std::string_view item = path.substr(0, colon);
    dirs.emplace_back(item.empty() ? "." : item);
    if (colon == std::string_view::npos) return dirs;
    path.remove_prefix(colon + 1);
  }
}

SearchResult resolvePosixProgram(std::string_view program, std::string_view path,
                                 const RunCheckQuery& check) {
  if (program.find('/') != std::string_view::npos) {
    const FileCheck c = check(std::string(program));
    if (c.kind == RunCheck::Runnable) return std::string(program);
    return Failure{std::string(reasonFor(c))};
  }
  for (const std::string& dir : posixSearchDirectories(path)) {
    std::string candidate = dir + "/";
    candidate += program;
    if (check(candidate).kind != RunCheck::Runnable) continue;
    if (dir.front() != '/') return Failure{std::string(kRelativeFound)};
    return candidate;
  }
  return Failure{std::string(kLinuxNotFound)};
}

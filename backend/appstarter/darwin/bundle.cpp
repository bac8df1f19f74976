#include "darwin/bundle.hpp"

namespace {

bool endsWithAppSuffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".app";
  if (name.size() <= kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace

bool isAppBundle(std::string_view path, const FileCheck& what) {
  if (what.kind != RunCheck::Directory) return false;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return endsWithAppSuffix(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<SpawnPlan> appBundlePlan(const std::string& path, const FileCheck& what) {
  if (!isAppBundle(path, what)) return std::nullopt;
  const std::string bundle = path.starts_with('/') ? path : "./" + path;
  return SpawnPlan{std::string(kOpenCommand), {"open", bundle}};
}

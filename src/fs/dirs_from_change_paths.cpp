/*
 * Reduces a batch of changed paths to the distinct folders that hold them: skipped() filters a
 * path first, then its text up to the last slash is taken as the folder.
 */
#include "fs/dirs_from_change_paths.h"

#include <algorithm>
#include <string_view>

namespace tavik::fs {
namespace {

bool skipped(std::string_view path) {
  constexpr std::string_view kDsStore = ".DS_Store";
  if (path == kDsStore) return true;
  // The slash test lets through a name that merely ends this way, so "a/x.DS_Store" still counts
  // as a change.
  if (path.size() > kDsStore.size() && path.ends_with(kDsStore) && path[path.size() - kDsStore.size() - 1] == '/')
    return true;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == "node_modules" || part == ".git") return true;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> dirs_from_change_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> dirs;
  for (const auto& p : paths) {
    if (skipped(p)) continue;
    std::string_view path = p;
    // Without this, "/a/b/" would give "/a/b" instead of its parent "/a".
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    // Both "/a" and a bare "a" give "/".
    std::string parent = slash == std::string_view::npos || slash == 0 ? "/" : std::string(path.substr(0, slash));
    if (std::find(dirs.begin(), dirs.end(), parent) == dirs.end()) dirs.push_back(std::move(parent));
  }
  return dirs;
}

}  // namespace tavik::fs

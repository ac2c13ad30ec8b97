// The folders whose contents changed, from the paths of a batch of change
// notices: each path's parent once, in first-seen order. Changes of
// ".DS_Store" files and inside "node_modules" or ".git" folders are no news
// for the page.
#pragma once

#include <string>
#include <vector>

namespace tavik::fs {

std::vector<std::string> dirs_from_change_paths(const std::vector<std::string>& paths);

}  // namespace tavik::fs

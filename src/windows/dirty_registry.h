// Each window's latest list of files with unsaved changes, as its page
// reported it, so the quit question can name the files of every window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavik {

// A non-empty list replaces the window's entry; an empty one removes it.
void report_dirty_files(const std::string& label, std::vector<std::string> files);

// With a label: that window's list as reported (duplicates kept). Without:
// every window's names, each name once where it was first met.
std::vector<std::string> list_dirty_files(const std::optional<std::string>& label);

void forget_window_dirty_files(const std::string& label);

}  // namespace tavik

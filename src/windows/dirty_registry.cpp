/*
 * Holds one file list per window label in a map behind a mutex, created at the first non-empty
 * report. Reports replace or erase an entry, and listing returns copies, so callers never touch
 * the shared map.
 */
#include "dirty_registry.h"

#include <map>
#include <mutex>
#include <unordered_set>

namespace tavik {

namespace {
std::mutex g_dirty_mutex;
std::map<std::string, std::vector<std::string>>* g_dirty = nullptr;
}  // namespace

void report_dirty_files(const std::string& label, std::vector<std::string> files) {
  std::lock_guard lock(g_dirty_mutex);
  if (files.empty()) {
    if (g_dirty) g_dirty->erase(label);
    return;
  }
  if (!g_dirty) g_dirty = new std::map<std::string, std::vector<std::string>>();
  (*g_dirty)[label] = std::move(files);
}

std::vector<std::string> list_dirty_files(const std::optional<std::string>& label) {
  std::lock_guard lock(g_dirty_mutex);
  if (!g_dirty) return {};
  if (label) {
    auto it = g_dirty->find(*label);
    return it == g_dirty->end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  // The map is walked in label order. If "a" reported x, y and "b" reported y, z, the result is x,
  // y, z.
  for (const auto& [window, files] : *g_dirty)
    for (const auto& f : files)
      if (taken.insert(f).second) out.push_back(f);
  return out;
}

void forget_window_dirty_files(const std::string& label) {
  std::lock_guard lock(g_dirty_mutex);
  if (g_dirty) g_dirty->erase(label);
}

}  // namespace tavik

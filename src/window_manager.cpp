/*
 * Holds one-shot permissions to close windows, keyed by label and shared under one mutex.
 */
#include "window_manager.h"

#include <mutex>
#include <set>

namespace tavik {
namespace {
std::mutex g_close_mutex;
std::set<std::string>* g_close_allowed = nullptr;
}  // namespace

void allow_window_close(const std::string& label) {
  std::lock_guard lock(g_close_mutex);
  if (!g_close_allowed) g_close_allowed = new std::set<std::string>();
  // Granting a label twice before it is taken still leaves one allowance.
  g_close_allowed->insert(label);
}

bool take_window_close_allowance(const std::string& label) {
  std::lock_guard lock(g_close_mutex);
  return g_close_allowed && g_close_allowed->erase(label) > 0;
}

}  // namespace tavik

/*
 * Opens detached windows for moved panes and keeps the state that outlives the opening, all of it
 * keyed by window label. A terminal session is moved to the new label before its window is
 * created, and given back if that fails; an editor pane is stored only once its window exists.
 * forget_detached_window clears up after either kind. Close allowances and editor panes each have
 * their own mutex, and no function here takes both.
 */
#include "window_manager.h"

#include "sessions/registry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace tavik {
namespace {

std::mutex g_close_mutex;
// Null until the first allowance. It is never deleted, so no destructor at exit can pull it from
// under a thread that is still running; g_editor_panes works the same way.
std::set<std::string>* g_close_allowed = nullptr;

std::mutex g_editor_mutex;
std::map<std::string, EditorPaneDetachDto>* g_editor_panes = nullptr;

constexpr int kDetachedWidth = 900;
constexpr int kDetachedHeight = 620;

std::string detached_label(Registry& registry) { return "detach-" + std::to_string(next_window_number(registry)); }

}  // namespace

void allow_window_close(const std::string& label) {
  std::lock_guard lock(g_close_mutex);
  if (!g_close_allowed) g_close_allowed = new std::set<std::string>();
  g_close_allowed->insert(label);
}

// Asking uses the allowance up: after one allow_window_close the first call gives true and the
// next false. Since this is a set, allowing the same label twice before a close still counts once.
bool take_window_close_allowance(const std::string& label) {
  std::lock_guard lock(g_close_mutex);
  return g_close_allowed && g_close_allowed->erase(label) > 0;
}

WindowOptions detached_window_options(const std::string& label, const std::optional<ScreenPoint>& point) {
  WindowOptions o;
  o.label = label;
  o.url = "index.html";
  o.title = "Tavik";
  o.width = kDetachedWidth;
  o.height = kDetachedHeight;
  o.decorations = false;
  if (point) {
    // Centred on the point and 20 pixels above it; never above the screen.
    double x = point->first - kDetachedWidth / 2.0;
    // Only y is held at zero, while x may go negative: the point (200, 10) gives x = 200 - 450 =
    // -250 and y = max(-10, 0) = 0.
    double y = std::max(point->second - 20.0, 0.0);
    o.position = std::pair<int, int>(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  }
  return o;
}

OpenedWindow open_detached_terminal_window(App& app, Registry& registry, const std::string& session_id,
                                           const std::optional<ScreenPoint>& point) {
  // The number is used up even when the opening fails.
  std::string label = detached_label(registry);
  // The session must carry the new label before the window exists, because the new page's
  // window_hello looks its terminals up by that label.
  auto move = move_session_to_window(registry, session_id, label);
  if (!move) return {std::nullopt, kUnknownTerminal};
  std::string error;
  WindowPtr w = app.create_window(detached_window_options(label, point), &error);
  if (!w) {
    restore_session_window(registry, session_id, std::move(*move));
    return {std::nullopt, error};
  }
  // The old page view's channel is released here, outside every lock.
  move.reset();
  return {label, {}};
}

OpenedWindow open_detached_editor_window(App& app, Registry& registry, EditorPaneDetachDto pane,
                                         const std::optional<ScreenPoint>& point) {
  std::string label = detached_label(registry);
  std::string error;
  WindowPtr w = app.create_window(detached_window_options(label, point), &error);
  // Nothing has been stored yet, so a failure leaves nothing to undo, and the pane goes with the
  // argument.
  if (!w) return {std::nullopt, error};
  // Stored before the command answers, so the new page's window_hello,
  // served on this same thread later, finds it.
  std::lock_guard lock(g_editor_mutex);
  if (!g_editor_panes) g_editor_panes = new std::map<std::string, EditorPaneDetachDto>();
  (*g_editor_panes)[label] = std::move(pane);
  return {label, {}};
}

std::optional<EditorPaneDetachDto> detached_editor_payload(const std::string& label) {
  std::lock_guard lock(g_editor_mutex);
  if (!g_editor_panes) return std::nullopt;
  auto it = g_editor_panes->find(label);
  if (it == g_editor_panes->end()) return std::nullopt;
  return it->second;
}

void forget_detached_window(App& app, const std::string& label) {
  if (auto registry = app.state<Registry>()) remove_window_sessions(*registry, label);
  // Declared outside the locked block so that the pane is destroyed after the mutex is released. A
  // label without a kept pane, such as that of a terminal window, leaves it empty.
  std::optional<EditorPaneDetachDto> dropped;
  {
    std::lock_guard lock(g_editor_mutex);
    if (g_editor_panes) {
      auto it = g_editor_panes->find(label);
      if (it != g_editor_panes->end()) {
        dropped = std::move(it->second);
        g_editor_panes->erase(it);
      }
    }
  }
}

}  // namespace tavik

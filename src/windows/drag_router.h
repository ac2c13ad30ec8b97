// The cross-window pane drag: only the dragging page sees the pointer, in its
// own coordinates. The router turns them into screen coordinates, finds the
// window under the pointer, shows the drag to that window and, at the drop,
// hands the pane over or opens a new window for it. It also keeps the order
// in which windows were last focused, which decides between overlapping ones.
//
// Lock order: the drag slot, then the focus order; never the other way.
#pragma once

#include "pane_records.h"
#include "platform/app.h"
#include "window_manager.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

class Registry;

// A window's outer rectangle in logical screen pixels.
struct WindowRect {
  std::string label;
  double x = 0, y = 0, width = 0, height = 0;
};

// Client point of the window -> screen point; false with the query's text.
bool screen_point_from_client(const Window& window, double cx, double cy, ScreenPoint* out, std::string* error);
bool client_point_from_screen(const Window& window, const ScreenPoint& p, ScreenPoint* out);
// None for a minimized or hidden window, or one whose geometry cannot be read.
std::optional<WindowRect> window_logical_rect(const Window& window);
std::vector<WindowRect> collect_window_rects(App& app);

// The window under the point: of the hit windows the one earliest in the
// focus order; windows never focused rank last, in list order. Right and
// bottom edges are outside.
std::optional<std::string> pick_window_at(const std::vector<WindowRect>& rects, const std::vector<std::string>& focus,
                                          const ScreenPoint& p);

struct DropOutcome {
  std::string outcome;  // "source", "movedToWindow", "newWindow"
  std::optional<std::string> window_id;
  // An editor pane handed to another window: the paths that window confirmed
  // it holds (the source closes only these), and why the others stayed.
  std::optional<std::vector<std::string>> taken;
  std::optional<std::string> reason;
  // Not answered yet: the responder waits for the target's confirmation.
  bool awaiting_target = false;
};
Json to_json(const DropOutcome& o);

class DragRouter {
 public:
  // Each answers none on success, else the error text.
  void start(App& app, const std::string& caller, PaneDragMetaDto meta);
  std::optional<std::string> move(App& app, const Window& caller, double cx, double cy);
  std::optional<std::string> cancel(App& app, const std::string& caller);
  // The outcome, or the error text in `error`. An editor payload dropped on
  // another window is answered through `responder` once that window said what
  // it took (`taken`), or that it is gone.
  std::optional<DropOutcome> drop(App& app, Registry& registry, const Window& caller, double cx, double cy,
                                  PaneDragDropPayload payload, ResponderPtr responder, std::string* error);
  // The target's word on drop `drop_id`: the paths it now holds, and why it
  // did not take the rest. None on success, else the error text.
  std::optional<std::string> taken(const std::string& caller, uint64_t drop_id, std::vector<std::string> paths,
                                   std::optional<std::string> reason);

  void window_focused(const std::string& label);
  void window_gone(App& app, const std::string& label);
  // The window's page went (closed, reloaded, its web process ended): the
  // drops it was to take are answered with `reason`, those it made forgotten.
  void page_gone(const std::string& label, const std::string& reason);

  std::optional<std::string> window_at_point(App& app, const ScreenPoint& p) const;
  std::vector<std::string> focus_order() const;
  bool dragging() const;

 private:
  struct ActiveDrag {
    std::string source;
    PaneDragMetaDto meta;
    std::optional<std::string> over;
  };

  void send_hover(App& app, const std::string& label, const char* event, const PaneDragMetaDto& meta,
                  const ScreenPoint& p) const;

  // An editor pane handed to `target`, its source's drop not answered yet.
  struct PendingDrop {
    std::string source;
    std::string target;
    ResponderPtr responder;
  };

  mutable std::mutex drag_mutex_;
  std::optional<ActiveDrag> drag_;
  // Taken alone, never with the other two.
  std::mutex pending_mutex_;
  std::map<uint64_t, PendingDrop> pending_;
  uint64_t next_drop_ = 1;
  mutable std::mutex focus_mutex_;
  std::vector<std::string> focus_;
};

// The window-event hook's calls.
void drag_router_window_focused(App& app, const std::string& label);
void drag_router_window_gone(App& app, const std::string& label);
void drag_router_page_gone(App& app, const std::string& label);

}  // namespace tavik

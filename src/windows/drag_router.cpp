/*
 * Follows one pane drag from start through moves to a cancel or a drop, and tells the windows
 * under the pointer about it with "dnd/" events. Each move and drop turns the caller's client
 * point into a screen point and picks the window there by rectangle and focus rank. State sits in
 * three parts with a mutex each: the current drag, the focus order and the editor drops awaiting
 * an answer. Methods copy or move what they need out under a lock, then send events and resolve
 * responders after releasing it.
 */
#include "drag_router.h"

#include "sessions/registry.h"

#include <algorithm>

namespace tavik {

namespace {

Json hover_payload(const PaneDragMetaDto& meta, const ScreenPoint& client) {
  Json out = Json::object();
  out["meta"] = to_json(meta);
  out["clientX"] = client.first;
  out["clientY"] = client.second;
  return out;
}

void send_leave(App& app, const std::optional<std::string>& label) {
  if (label) app.emit_to(*label, "dnd/leave", Json::object());
}

}  // namespace

// The window's inner origin is divided by the scale factor, while the client point is taken as
// logical already. With scale 2, origin (200, 100) and client point (10, 20), the result is (110,
// 70).
bool screen_point_from_client(const Window& window, double cx, double cy, ScreenPoint* out, std::string* error) {
  double s = 1, ix = 0, iy = 0;
  if (!window.scale_factor_of(&s, error) || !window.inner_position(&ix, &iy, error)) return false;
  // Keeps the divisions below from dividing by zero or flipping the sign.
  if (s <= 0) s = 1;
  *out = {cx + ix / s, cy + iy / s};
  return true;
}

// The inverse of screen_point_from_client: with the same window, (110, 70) gives (10, 20) again.
// Here the query's error text is dropped and only the failure is reported.
bool client_point_from_screen(const Window& window, const ScreenPoint& p, ScreenPoint* out) {
  double s = 1, ix = 0, iy = 0;
  if (!window.scale_factor_of(&s, nullptr) || !window.inner_position(&ix, &iy, nullptr)) return false;
  if (s <= 0) s = 1;
  *out = {p.first - ix / s, p.second - iy / s};
  return true;
}

std::optional<WindowRect> window_logical_rect(const Window& window) {
  // A question that cannot be answered does not exclude the window.
  if (window.is_minimized().value_or(false)) return std::nullopt;
  if (!window.is_visible().value_or(true)) return std::nullopt;
  double s = 1;
  ScreenRect r;
  // Unlike the two questions above, unreadable geometry does exclude the window, as there is no
  // rectangle to test a point against.
  if (!window.scale_factor_of(&s, nullptr) || !window.outer_rect(&r, nullptr)) return std::nullopt;
  if (s <= 0) s = 1;
  return WindowRect{window.label(), r.x / s, r.y / s, r.width / s, r.height / s};
}

std::vector<WindowRect> collect_window_rects(App& app) {
  std::vector<WindowRect> out;
  for (const auto& w : app.windows())
    if (auto r = window_logical_rect(*w)) out.push_back(std::move(*r));
  return out;
}

std::optional<std::string> pick_window_at(const std::vector<WindowRect>& rects, const std::vector<std::string>& focus,
                                          const ScreenPoint& p) {
  const WindowRect* best = nullptr;
  size_t best_rank = 0;
  for (const auto& r : rects) {
    // Half-open ranges mean that two windows meeting at x = 100 never both claim that column: it
    // belongs to the right one.
    bool hit = r.x <= p.first && p.first < r.x + r.width && r.y <= p.second && p.second < r.y + r.height;
    if (!hit) continue;
    auto at = std::find(focus.begin(), focus.end(), r.label);
    size_t rank = static_cast<size_t>(at - focus.begin());  // never focused: focus.size(), after all
    // The strict comparison keeps the earlier window on equal rank. With focus order b, a and hits
    // a, c, b, the ranks are 1, 2 and 0, so b wins; without b it would be a.
    if (!best || rank < best_rank) {
      best = &r;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return best->label;
}

// Optional members that are not set leave their key out altogether. awaiting_target is not
// written, as it concerns only the native caller.
Json to_json(const DropOutcome& o) {
  Json out = Json::object();
  out["outcome"] = o.outcome;
  if (o.window_id) out["windowId"] = *o.window_id;
  if (o.taken) out["taken"] = *o.taken;
  if (o.reason) out["reason"] = *o.reason;
  return out;
}

std::optional<std::string> DragRouter::window_at_point(App& app, const ScreenPoint& p) const {
  // The windows are queried before focus_order takes its lock, so that lock is held only for
  // copying the list.
  auto rects = collect_window_rects(app);
  return pick_window_at(rects, focus_order(), p);
}

std::vector<std::string> DragRouter::focus_order() const {
  std::lock_guard lock(focus_mutex_);
  return focus_;
}

bool DragRouter::dragging() const {
  std::lock_guard lock(drag_mutex_);
  return drag_.has_value();
}

void DragRouter::send_hover(App& app, const std::string& label, const char* event, const PaneDragMetaDto& meta,
                            const ScreenPoint& p) const {
  auto w = app.window(label);
  ScreenPoint client;
  if (!w || !client_point_from_screen(*w, p, &client)) return;
  app.emit_to(label, event, hover_payload(meta, client));
}

void DragRouter::start(App& app, const std::string& caller, PaneDragMetaDto meta) {
  std::optional<ActiveDrag> replaced;
  {
    std::lock_guard lock(drag_mutex_);
    // The new drag starts with no hovered window, so its first move over another window sends
    // "dnd/enter". The replaced drag is kept to tell the window it was hovering that it has left.
    replaced = std::exchange(drag_, ActiveDrag{caller, std::move(meta), std::nullopt});
  }
  if (replaced) send_leave(app, replaced->over);
}

std::optional<std::string> DragRouter::move(App& app, const Window& caller, double cx, double cy) {
  ScreenPoint p;
  std::string error;
  if (!screen_point_from_client(caller, cx, cy, &p, &error)) return error;
  std::optional<std::string> old_over, target;
  PaneDragMetaDto meta;
  {
    std::lock_guard lock(drag_mutex_);
    if (!drag_) return "pane_drag_move: no drag in progress";
    if (drag_->source != caller.label()) return "pane_drag_move: caller is not the drag source";
    // This takes the focus lock while the drag lock is held, which fixes the order in which the
    // two may be nested.
    target = window_at_point(app, p);
    // Hovering the window the pane came from shows nothing.
    if (target == drag_->source) target.reset();
    // The old and new target are swapped in one step under the lock, so a concurrent move sees a
    // consistent previous target.
    old_over = std::exchange(drag_->over, target);
    meta = drag_->meta;
  }
  // Staying on window A sends "dnd/over" to A. Going from A to B sends "dnd/leave" to A, then
  // "dnd/enter" to B. Going from A back to the source sends only the leave.
  if (old_over && target && *old_over == *target) {
    send_hover(app, *target, "dnd/over", meta, p);
  } else {
    send_leave(app, old_over);
    if (target) send_hover(app, *target, "dnd/enter", meta, p);
  }
  return std::nullopt;
}

std::optional<std::string> DragRouter::cancel(App& app, const std::string& caller) {
  std::optional<ActiveDrag> taken;
  {
    std::lock_guard lock(drag_mutex_);
    // Cancelling when nothing is being dragged counts as success, while a caller that is not the
    // source gets an error and the drag goes on.
    if (!drag_) return std::nullopt;
    if (drag_->source != caller) return "pane_drag_cancel: caller is not the drag source";
    taken = std::exchange(drag_, std::nullopt);
  }
  send_leave(app, taken->over);
  return std::nullopt;
}

std::optional<DropOutcome> DragRouter::drop(App& app, Registry& registry, const Window& caller, double cx, double cy,
                                            PaneDragDropPayload payload, ResponderPtr responder,
                                            std::string* error) {
  ScreenPoint p;
  // A failed conversion returns before the slot is emptied, so the drag is still in progress then.
  if (!screen_point_from_client(caller, cx, cy, &p, error)) return std::nullopt;
  std::optional<ActiveDrag> drag;
  {
    std::lock_guard lock(drag_mutex_);
    drag = std::exchange(drag_, std::nullopt);
  }
  // From here on no drag is in progress, whatever the answer.
  if (!drag) {
    *error = "pane_drag_drop: no drag in progress";
    return std::nullopt;
  }
  if (drag->source != caller.label()) {
    *error = "pane_drag_drop: caller is not the drag source";
    return std::nullopt;
  }
  // The target is worked out anew from the drop point, as the pointer may have moved since the
  // last move call. The window hovered last gets a leave unless it is the target, which gets
  // "dnd/drop" instead.
  auto target = window_at_point(app, p);
  if (drag->over && target != drag->over) send_leave(app, drag->over);

  if (!target) {
    OpenedWindow opened;
    if (auto* t = std::get_if<DropTerminal>(&payload)) {
      opened = open_detached_terminal_window(app, registry, t->id, p);
    } else {
      opened = open_detached_editor_window(app, registry, std::move(std::get<DropEditor>(payload).pane), p);
    }
    if (!opened.label) {
      *error = opened.error;
      return std::nullopt;
    }
    return DropOutcome{"newWindow", opened.label};
  }
  // Dropping a pane on its own window changes nothing.
  if (*target == caller.label()) return DropOutcome{"source", std::nullopt};

  if (const auto* t = std::get_if<DropTerminal>(&payload)) {
    ChannelPtr released;  // the source page's view; let go after the lock
    std::optional<std::string> failure;
    bool found = with_session(registry, t->id, [&](Session& s) {
      // The session must still belong to the calling window, so a page cannot hand over a terminal
      // that another window shows.
      if (!s.window_label || *s.window_label != caller.label()) {
        failure = "pane_drag_drop: unknown terminal id " + t->id;
        return;
      }
      release_session_output(s);
      s.window_label = *target;
      released = std::exchange(s.output_channel, nullptr);
    });
    if (!found) failure = kUnknownTerminal;
    if (failure) {
      *error = *failure;
      return std::nullopt;
    }
  }
  ScreenPoint client{0, 0};
  if (auto w = app.window(*target)) {
    // The drop is still delivered when the point cannot be converted, with the client origin as
    // its position.
    if (!client_point_from_screen(*w, p, &client)) client = {0, 0};
  }
  Json event = Json::object();
  event["payload"] = to_json(payload);
  event["clientX"] = client.first;
  event["clientY"] = client.second;
  // An editor's unsaved text is let go of only once the target holds it.
  bool editor = std::holds_alternative<DropEditor>(payload);
  if (editor) {
    uint64_t id = 0;
    {
      std::lock_guard lock(pending_mutex_);
      id = next_drop_++;
      // Stored before the event is sent, so that a quick answer from the target already finds its
      // id. Ids count up from 1 and are not reused when entries are erased.
      pending_.emplace(id, PendingDrop{caller.label(), *target, std::move(responder)});
    }
    event["dropId"] = id;
  }
  app.emit_to(*target, "dnd/drop", event);
  DropOutcome out{"movedToWindow", *target};
  // For an editor this tells the caller that the responder, now held in pending_, will give the
  // answer later.
  out.awaiting_target = editor;
  return out;
}

std::optional<std::string> DragRouter::taken(const std::string& caller, uint64_t drop_id,
                                             std::vector<std::string> paths, std::optional<std::string> reason) {
  PendingDrop drop;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(drop_id);
    if (it == pending_.end()) return "pane_drag_taken: unknown drop " + std::to_string(drop_id);
    // A wrong caller leaves the entry in place, so the real target can still answer.
    if (it->second.target != caller) return "pane_drag_taken: caller is not the drop's target";
    drop = std::move(it->second);
    // Erasing allows one answer per drop; a second call with the same id gets "unknown drop".
    pending_.erase(it);
  }
  DropOutcome out;
  // An empty list means that the target took nothing, so the pane counts as staying at the source.
  // Any path at all makes it "movedToWindow" with the target's label.
  if (paths.empty()) {
    out.outcome = "source";
  } else {
    out.outcome = "movedToWindow";
    out.window_id = drop.target;
  }
  out.taken = std::move(paths);
  out.reason = std::move(reason);
  if (drop.responder) drop.responder->resolve(to_json(out));
  return std::nullopt;
}

void DragRouter::window_focused(const std::string& label) {
  std::lock_guard lock(focus_mutex_);
  // Erasing first keeps each label in the list once. With order a, b, c, focusing c gives c, a, b.
  std::erase(focus_, label);
  focus_.insert(focus_.begin(), label);
}

void DragRouter::page_gone(const std::string& label, const std::string& reason) {
  // A target that went away took nothing; a source that went away hears nothing.
  std::vector<ResponderPtr> unanswered;
  {
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.target != label && it->second.source != label) {
        ++it;
        continue;
      }
      // The responder is copied before its entry is erased, and resolved below once the lock is
      // free.
      if (it->second.target == label && it->second.source != label) unanswered.push_back(it->second.responder);
      it = pending_.erase(it);
    }
  }
  for (const auto& r : unanswered) {
    DropOutcome out{"source", std::nullopt, std::vector<std::string>{}, reason};
    if (r) r->resolve(to_json(out));
  }
}

void DragRouter::window_gone(App& app, const std::string& label) {
  {
    // The three locks are taken one after another here, never nested, so the lock order cannot be
    // broken.
    std::lock_guard lock(focus_mutex_);
    std::erase(focus_, label);
  }
  page_gone(label, "the window closed before it took the pane");
  std::optional<ActiveDrag> taken;
  {
    std::lock_guard lock(drag_mutex_);
    if (!drag_) return;
    if (drag_->source == label) {
      taken = std::exchange(drag_, std::nullopt);
    } else if (drag_->over == label) {
      // The drag itself goes on; clearing the hovered window keeps the next move from sending a
      // leave to a window that is gone.
      drag_->over.reset();
    }
  }
  if (taken) send_leave(app, taken->over);
}

void drag_router_window_focused(App& app, const std::string& label) {
  if (auto router = app.state<DragRouter>()) router->window_focused(label);
}

void drag_router_page_gone(App& app, const std::string& label) {
  // A reload settles only pending drops. The current drag and the focus order stay, as the window
  // still exists.
  if (auto router = app.state<DragRouter>()) router->page_gone(label, "the window's page was reloaded before it took the pane");
}

void drag_router_window_gone(App& app, const std::string& label) {
  if (auto router = app.state<DragRouter>()) router->window_gone(app, label);
}

}  // namespace tavik

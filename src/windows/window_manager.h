// Window bookkeeping: the one-shot close allowance that `window_close` sets,
// the detached windows that receive a moved pane, and the editor pane each
// such window was opened for.
#pragma once

#include "pane_records.h"
#include "platform/app.h"

#include <optional>
#include <string>
#include <utility>

namespace tavik {

class Registry;

void allow_window_close(const std::string& label);
bool take_window_close_allowance(const std::string& label);

// A window's label, or the text of why it could not be opened.
struct OpenedWindow {
  std::optional<std::string> label;
  std::string error;
};

using ScreenPoint = std::pair<double, double>;  // logical screen pixels

// What a detached window is built with; `point` places it centred on the
// point, 20 pixels above it.
WindowOptions detached_window_options(const std::string& label, const std::optional<ScreenPoint>& point);

// Opens a window for the session and moves the session there (its old page
// view gets no more output); a failed build gives the session back.
OpenedWindow open_detached_terminal_window(App& app, Registry& registry, const std::string& session_id,
                                           const std::optional<ScreenPoint>& point);

// Opens a window for an editor pane and keeps the pane for that window's page.
OpenedWindow open_detached_editor_window(App& app, Registry& registry, EditorPaneDetachDto pane,
                                         const std::optional<ScreenPoint>& point);

// The editor pane kept for the window, as a copy; it stays kept.
std::optional<EditorPaneDetachDto> detached_editor_payload(const std::string& label);

// A window is gone: its sessions end and its kept editor pane is dropped.
void forget_detached_window(App& app, const std::string& label);

}  // namespace tavik

// Pointer, wheel and focus input of a native pane. Each event either goes to
// the program in the terminal (mouse reports, wheel reports or arrow keys,
// focus reports) or is handled by the pane itself (text selection through
// the engine's selection gesture, scrolling the viewport). The *_hop
// functions may be called from any thread and only post; everything else
// runs on the main thread.
#pragma once

#include "platform/app.h"
#include "vt/ghostty.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

enum class PointerAction { Press, Drag, Release };

struct PointerPhase {
  PointerAction action = PointerAction::Press;
  uint8_t clicks = 1;  // a press only: 1 single, 2 double, 3 triple click
};

// The page's phase word ("press", "drag", "release", exact bytes); none for
// any other word. A press takes `clicks` (1 when none).
std::optional<PointerPhase> parse_pointer_phase(std::string_view word, std::optional<uint8_t> clicks);

// Whole wheel lines for the page's deltaY: nearest whole number, halves away
// from zero, NaN 0, limited to -50..50.
int32_t wheel_lines(double dy);

// ---- any thread: post the work, never wait; a failed post is dropped ----

// `mods` is the page's ctrl, alt and meta bits (mods AND 7); shift apart.
void pane_mouse_hop(App& app, std::string pane_id, PointerPhase phase, uint8_t button, double x, double y, bool shift,
                    uint8_t mods);
void scroll_pane_hop(App& app, std::string pane_id, int32_t lines, double x, double y);  // nothing for 0 lines
void focus_pane_hop(App& app, std::string pane_id, bool gained);
void blur_all_panes(App& app, bool gained);

// ---- main thread ----

// A pointer event: a mouse report unless shift is held or the terminal does
// not track the mouse; a selection step otherwise.
void handle_pane_mouse(App& app, const std::string& pane_id, PointerPhase phase, uint8_t button, double x, double y,
                       bool shift, uint8_t mods);

// True when the terminal tracks the mouse and the event was encoded (even to
// no bytes); the bytes are typed into the session.
bool pane_mouse_report(App& app, const std::string& pane_id, PointerPhase phase, uint8_t button, double x, double y,
                       uint8_t mods);
// The report's bytes; none when the pane has no engine, does not track the
// mouse or the encoder fails.
std::optional<std::string> encode_pane_mouse(const std::string& pane_id, float cell_width, float cell_height,
                                             PointerPhase phase, uint8_t button, uint8_t mods, double x, double y);
// 4 for mode 1003, 3 for 1002, 2 for 1000, 1 for 9, else 0.
int mouse_tracking_mode(GhosttyTerminal terminal);
// Whether the program takes the scrolling keys (Shift+PageUp and the like):
// in the alternate screen with the mouse tracked or application keys on.
bool program_takes_scroll_keys(GhosttyTerminal terminal);

enum class ViewportJump { PageUp, PageDown, Top, Bottom };
// Scrolls the pane's view of its scrollback a page, or to its top or bottom,
// and draws it; nothing reaches the program.
void jump_pane_viewport(const std::string& pane_id, ViewportJump jump);

// One step of the pane's selection gesture, then a frame and the
// "native-pane/selection" event where the step decides one.
void pane_selection_gesture(App& app, const std::string& pane_id, PointerPhase phase, double x, double y);
// Runs the gesture event; true when it stored a new selection.
bool apply_selection_gesture(const std::string& pane_id, double x, float cell_width, double y, float cell_height,
                             PointerPhase phase);
// A selection made: its text becomes PRIMARY and the page is told.
void report_finished_selection(App& app, const std::string& pane_id);
// Selects the whole screen and scrollback, shown, as a finished selection.
void select_all_in_pane(App& app, const std::string& pane_id);
// The selected text (invalid UTF-8 replaced); empty with no selection or engine.
std::string pane_selection_text(std::string_view pane_id);

// Clears the terminal's selection; false when the pane has no engine.
bool clear_terminal_selection(const std::string& pane_id);
// Clears it and, for a pane with an engine, draws it and tells the page.
void clear_pane_selection(App& app, const std::string& pane_id);

// Where a wheel step goes when the program gets it.
struct PaneWheelRoute {
  uint16_t column = 1;  // 1-based
  uint16_t row = 1;     // 1-based
  bool tracking = false;
  bool sgr = false;
  bool cursor_keys_application = false;
  bool operator==(const PaneWheelRoute&) const = default;
};
// None: the wheel scrolls the pane's viewport (no engine, or neither mouse
// tracking nor the alternate screen is on).
std::optional<PaneWheelRoute> pane_wheel_route(const std::string& pane_id, double x, float cell_width, double y,
                                               float cell_height);
void scroll_pane_viewport(const std::string& pane_id, int32_t lines);
// Main thread: a scrolled-back view back at the newest rows.
void scroll_pane_to_bottom(const std::string& pane_id);
// At most 10 steps: wheel reports while tracking, arrow keys otherwise.
std::string pane_wheel_report(const PaneWheelRoute& route, int32_t lines);
void scroll_pane(App& app, const std::string& pane_id, int32_t lines, double x, double y);

// Mode 1004; off without an engine.
bool pane_focus_reporting(const std::string& pane_id);
void report_pane_focus(App& app, const std::string& pane_id, bool gained);
// A focus report for every pane with an engine, each as its own job.
void broadcast_pane_focus(App& app, bool gained);
// Main thread. The pane the page gave the keyboard (none: blurred), and
// whether a pane has it; until the page names one, every pane counts as
// having it, so a pane drawn before the page loads looks ready for keys.
void set_keyboard_pane(std::optional<std::string> pane_id);
bool pane_has_keyboard(std::string_view pane_id);
// The pane the page named; none before it named one and while blurred.
std::optional<std::string> keyboard_pane();

}  // namespace tavik

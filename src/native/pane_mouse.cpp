/*
 * Turns the page's pointer, wheel, scroll and focus commands into bytes for a pane's program,
 * changes to its selection or moves of its view. A command reads its arguments on the calling
 * thread and posts the work to the main thread, where the engine is looked up by pane id, so a
 * pane gone by then is passed over. A pointer event is offered to the program as a mouse report
 * first and becomes a selection gesture when no report is made or shift is held. The wheel goes to
 * the program under mouse tracking or on the alternate screen, and otherwise moves the view. Which
 * pane has the keyboard is kept in two variables here, which decide whose cursor is redrawn and
 * when a composition is dropped.
 */
#include "pane_mouse.h"

#include "core/commands.h"
#include "gl_overlay_win.h"
#include "pane_engine.h"
#include "pane_ime.h"
#include "platform/clipboard.h"
#include "render/sprite_font.h"
#include "sessions/pty.h"
#include "sessions/registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace tavik {

namespace {

// Float to integer: toward zero; negative and NaN give 0, too large the maximum.
template <class Int>
Int saturate(double v) {
  // Written as a negation so that NaN, which fails every comparison, leaves here too; `v <= 0`
  // would let it through to the cast, which is undefined for NaN.
  if (!(v > 0)) return 0;
  constexpr double top = static_cast<double>(std::numeric_limits<Int>::max());
  // Keeps the cast below in range, since converting a double too large for the integer is
  // undefined: 70000.5 as uint16_t gives 65535.
  if (v >= top) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// For DEC private modes. A failed query counts as off, so callers fall back to what they do for a
// program that asked for nothing.
bool mode_on(GhosttyTerminal terminal, uint16_t mode) {
  bool on = false;
  return ghostty_terminal_mode_get(terminal, GHOSTTY_MODE_DEC(mode), &on) == GHOSTTY_SUCCESS && on;
}

// Columns or rows; `fallback` when the query fails.
uint16_t grid_extent(GhosttyTerminal terminal, GhosttyTerminalData key, uint16_t fallback) {
  uint16_t n = 0;
  return ghostty_terminal_get(terminal, key, &n) == GHOSTTY_SUCCESS ? n : fallback;
}

// The cell under a CSS coordinate, limited to the grid.
template <class Int>
Int cell_index(double position, float cell, Int count) {
  // With cells 10 wide and 8 columns, x = 25 gives 2, x = 85 gives 8 and is cut to 7, and x = -3
  // gives 0, so a drag that leaves the pane stays on its edge cell. An empty grid gives 0.
  const Int n = saturate<Int>(std::floor(position / static_cast<double>(cell)));
  return std::min<Int>(n, count > 0 ? static_cast<Int>(count - 1) : Int{0});
}

using MouseEncoderPtr = std::unique_ptr<GhosttyMouseEncoderImpl, decltype(&ghostty_mouse_encoder_free)>;
using MouseEventPtr = std::unique_ptr<GhosttyMouseEventImpl, decltype(&ghostty_mouse_event_free)>;
using GestureEventPtr =
    std::unique_ptr<GhosttySelectionGestureEventImpl, decltype(&ghostty_selection_gesture_event_free)>;

// The page reports movement as a drag, so motion is what the encoder is told for it.
int mouse_action(PointerAction a) {
  switch (a) {
    case PointerAction::Press: return GHOSTTY_MOUSE_ACTION_PRESS;
    case PointerAction::Drag: return GHOSTTY_MOUSE_ACTION_MOTION;
    case PointerAction::Release: return GHOSTTY_MOUSE_ACTION_RELEASE;
  }
  // Reached just for a value outside the enum; the switch has no default, so a compiler can warn
  // when an action is added and not handled.
  return GHOSTTY_MOUSE_ACTION_PRESS;
}

// The page's DOM button: 1 middle, 2 right, anything else left.
int mouse_button(uint8_t dom) {
  if (dom == 1) return GHOSTTY_MOUSE_BUTTON_MIDDLE;
  if (dom == 2) return GHOSTTY_MOUSE_BUTTON_RIGHT;
  return GHOSTTY_MOUSE_BUTTON_LEFT;
}

// Two clicks or more let the gesture count a double or triple click against
// the previous press.
constexpr uint64_t kRepeatIntervalNs = 400000000;
// Limits how often one wheel event repeats its sequence to a program. Scrolling the pane's own
// view is not held to it and takes up to the 50 lines that wheel_lines allows.
constexpr int32_t kMaxWheelSteps = 10;

}  // namespace

// The click count matters for a press alone; a drag or release carries 1 whatever the page sent. A
// press without a count is a single click, and an unknown word gives none, which the command turns
// into a failure.
std::optional<PointerPhase> parse_pointer_phase(std::string_view word, std::optional<uint8_t> clicks) {
  if (word == "press") return PointerPhase{PointerAction::Press, clicks.value_or(1)};
  if (word == "drag") return PointerPhase{PointerAction::Drag, 1};
  if (word == "release") return PointerPhase{PointerAction::Release, 1};
  return std::nullopt;
}

// Rounds halves away from zero and limits the result: 0.4 gives 0, 0.5 gives 1, -120 gives -50.
// NaN has to go first, as clamp would pass it on to the cast.
int32_t wheel_lines(double dy) {
  if (std::isnan(dy)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(dy), -50.0, 50.0));
}

// ---- hops ----

void pane_mouse_hop(App& app, std::string pane_id, PointerPhase phase, uint8_t button, double x, double y, bool shift,
                    uint8_t mods) {
  // The task holds a bare pointer, so the app must outlive whatever is still posted to its main
  // thread. The id is moved into the task, as the caller's string may be gone when it runs.
  App* a = &app;
  (void)app.post_main([a, id = std::move(pane_id), phase, button, x, y, shift, mods] {
    handle_pane_mouse(*a, id, phase, button, x, y, shift, mods);
  });
}

void scroll_pane_hop(App& app, std::string pane_id, int32_t lines, double x, double y) {
  // A wheel movement that rounded to nothing would still redraw the pane if it were posted.
  if (lines == 0) return;
  App* a = &app;
  (void)app.post_main([a, id = std::move(pane_id), lines, x, y] { scroll_pane(*a, id, lines, x, y); });
}

void focus_pane_hop(App& app, std::string pane_id, bool gained) {
  App* a = &app;
  (void)app.post_main([a, id = std::move(pane_id), gained] { report_pane_focus(*a, id, gained); });
}

// Listing the engines is main-thread work, so the broadcast itself is posted; it then posts a
// further task for each pane it finds.
void blur_all_panes(App& app, bool gained) {
  App* a = &app;
  (void)app.post_main([a, gained] { broadcast_pane_focus(*a, gained); });
}

// ---- pointer ----

void handle_pane_mouse(App& app, const std::string& pane_id, PointerPhase phase, uint8_t button, double x, double y,
                       bool shift, uint8_t mods) {
  // The page measures in CSS pixels, the cells are device pixels.
  x *= font_scale();
  y *= font_scale();
  // Shift is tested first, so a shifted drag selects text even while the program tracks the mouse.
  // A report that was taken ends the event here, also when it produced no bytes.
  if (!shift && pane_mouse_report(app, pane_id, phase, button, x, y, mods)) return;
  pane_selection_gesture(app, pane_id, phase, x, y);
}

// Tells apart three outcomes of the encoder: none means the program is not listening or encoding
// failed, and the caller selects instead; an empty string means the event was taken but has
// nothing to send; bytes are written to the session.
bool pane_mouse_report(App& app, const std::string& pane_id, PointerPhase phase, uint8_t button, double x, double y,
                       uint8_t mods) {
  const CellMetrics m = current_cell_metrics();
  auto bytes = encode_pane_mouse(pane_id, m.cell_width, m.cell_height, phase, button, mods, x, y);
  if (!bytes) return false;
  if (!bytes->empty()) (void)write_session_input(app, pane_id, *bytes);
  return true;
}

// Asks for the widest mode first, because a program may leave several on: with 1000 and 1003 both
// set the answer is ANY, not NORMAL.
int mouse_tracking_mode(GhosttyTerminal terminal) {
  if (mode_on(terminal, 1003)) return GHOSTTY_MOUSE_TRACKING_ANY;
  if (mode_on(terminal, 1002)) return GHOSTTY_MOUSE_TRACKING_BUTTON;
  if (mode_on(terminal, 1000)) return GHOSTTY_MOUSE_TRACKING_NORMAL;
  if (mode_on(terminal, 9)) return GHOSTTY_MOUSE_TRACKING_X10;
  return GHOSTTY_MOUSE_TRACKING_NONE;
}

// Expects x and y in device pixels, as handle_pane_mouse scales them. The page's modifier bits
// move up one place to become the library's: ctrl 1 to 2, alt 2 to 4, meta 4 to 8, so ctrl with
// alt goes from 3 to 6.
std::optional<std::string> encode_pane_mouse(const std::string& pane_id, float cell_width, float cell_height,
                                             PointerPhase phase, uint8_t button, uint8_t mods, double x, double y) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine) return std::nullopt;
  GhosttyTerminal terminal = engine->terminal;

  // Made anew for each event, so nothing is remembered between events, and what the encoder needs
  // to know, such as a held button, has to be set again below.
  GhosttyMouseEncoder raw_encoder = nullptr;
  if (ghostty_mouse_encoder_new(nullptr, &raw_encoder) != GHOSTTY_SUCCESS) return std::nullopt;
  MouseEncoderPtr encoder(raw_encoder, ghostty_mouse_encoder_free);
  ghostty_mouse_encoder_setopt_from_terminal(encoder.get(), terminal);
  // Without tracking there is no report to make; returning none, not an empty string, is what lets
  // the pointer select text.
  if (mouse_tracking_mode(terminal) == GHOSTTY_MOUSE_TRACKING_NONE) return std::nullopt;

  const uint16_t cols = grid_extent(terminal, GHOSTTY_TERMINAL_DATA_COLS, 1);
  const uint16_t rows = grid_extent(terminal, GHOSTTY_TERMINAL_DATA_ROWS, 1);
  // Whole pixels and at least 1, so the encoder never gets a cell without extent: 0.4 is cut to 0
  // and raised to 1.
  const uint32_t cw = std::max<uint32_t>(saturate<uint32_t>(cell_width), 1);
  const uint32_t ch = std::max<uint32_t>(saturate<uint32_t>(cell_height), 1);
  GhosttyMouseEncoderSize size{};
  // The screen is the grid's own area: 80 columns of 9 pixels make 720. The fallback of 1 covers a
  // failed query, and the maximum here a grid that reports 0.
  size.screen_width = saturate<uint32_t>(static_cast<double>(std::max<uint16_t>(cols, 1)) * cw);
  size.screen_height = saturate<uint32_t>(static_cast<double>(std::max<uint16_t>(rows, 1)) * ch);
  size.cell_width = cw;
  size.cell_height = ch;
  ghostty_mouse_encoder_setopt(encoder.get(), GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &size);
  // A new encoder has seen no press, so it must be told that a drag is motion with a button down;
  // programs in mode 1002 want motion just then.
  const bool held = phase.action == PointerAction::Drag;
  ghostty_mouse_encoder_setopt(encoder.get(), GHOSTTY_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED, &held);

  GhosttyMouseEvent raw_event = nullptr;
  if (ghostty_mouse_event_new(nullptr, &raw_event) != GHOSTTY_SUCCESS) return std::nullopt;
  MouseEventPtr event(raw_event, ghostty_mouse_event_free);
  ghostty_mouse_event_set_action(event.get(), mouse_action(phase.action));
  ghostty_mouse_event_set_button(event.get(), mouse_button(button));
  // Shift never gets here: it selects instead.
  ghostty_mouse_event_set_mods(event.get(), static_cast<GhosttyMods>((mods & 7) << 1));
  ghostty_mouse_event_set_position(event.get(), GhosttyMousePosition{static_cast<float>(x), static_cast<float>(y)});

  std::vector<char> out(32);
  size_t written = 0;
  GhosttyResult r = ghostty_mouse_encoder_encode(encoder.get(), event.get(), out.data(), out.size(), &written);
  // When the buffer is too small the encoder puts the size it needs in `written`; one retry with
  // that size is enough, as neither encoder nor event has changed.
  if (r == GHOSTTY_OUT_OF_SPACE && written > out.size()) {
    out.resize(written);
    r = ghostty_mouse_encoder_encode(encoder.get(), event.get(), out.data(), out.size(), &written);
  }
  if (r != GHOSTTY_SUCCESS) return std::nullopt;
  return std::string(out.data(), written);
}

// ---- selection ----

void pane_selection_gesture(App& app, const std::string& pane_id, PointerPhase phase, double x, double y) {
  const CellMetrics m = current_cell_metrics();
  const bool changed = apply_selection_gesture(pane_id, x, m.cell_width, y, m.cell_height, phase);
  // Drawn whatever `changed` says: a single press removes the old selection and still returns
  // false.
  render_pane(pane_id);
  // The page hears of a selection while it grows, but the final word comes on release, which is
  // also when the text is copied. A plain click therefore tells the page on release that nothing
  // is selected.
  if (phase.action == PointerAction::Release)
    report_finished_selection(app, pane_id);
  else if (changed)
    emit_native_pane_selection(app, pane_id, true);
}

// The primary selection keeps its former text when nothing is selected, while the page is told
// either way so that it can drop its own state.
void report_finished_selection(App& app, const std::string& pane_id) {
  const std::string text = pane_selection_text(pane_id);
  // As in every X terminal: what is selected is what a middle click pastes.
  if (!text.empty()) system_clipboard().set_primary_text(text);
  emit_native_pane_selection(app, pane_id, !text.empty());
}

void select_all_in_pane(App& app, const std::string& pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine) return;
  GhosttySelection all{};
  // The library reads the size to know which layout of the struct the caller was built with, so it
  // must be set before the call.
  all.size = sizeof all;
  if (ghostty_terminal_select_all(engine->terminal, &all) != GHOSTTY_SUCCESS ||
      !store_selection(*engine, &all))
    return;
  render_pane(pane_id);
  report_finished_selection(app, pane_id);
}

// The answer is whether a selection was stored, not whether the picture changed. The gesture
// object lives in the engine and carries the press over to the drags and the release that follow;
// the event is made for one call.
bool apply_selection_gesture(const std::string& pane_id, double x, float cell_width, double y, float cell_height,
                             PointerPhase phase) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine || !engine->selection_gesture) return false;
  GhosttyTerminal terminal = engine->terminal;
  // The fallback is 0 here, so that a failed query ends the gesture below instead of selecting in
  // an invented one-column grid.
  const uint16_t cols = grid_extent(terminal, GHOSTTY_TERMINAL_DATA_COLS, 0);
  uint16_t rows = 0;
  if (ghostty_terminal_get(terminal, GHOSTTY_TERMINAL_DATA_ROWS, &rows) != GHOSTTY_SUCCESS) return false;
  if (cols == 0 || rows == 0) return false;

  GhosttyPoint point{};
  // Counted from the top row in view, so a click in a scrolled-back pane lands on the text that is
  // shown there.
  point.tag = GHOSTTY_POINT_VIEWPORT;
  point.value.coordinate.x = cell_index<uint16_t>(x, cell_width, cols);
  point.value.coordinate.y = cell_index<uint32_t>(y, cell_height, rows);
  GhosttyGridRef ref{};
  ref.size = sizeof ref;
  if (ghostty_terminal_grid_ref(terminal, point, &ref) != GHOSTTY_SUCCESS) return false;

  int kind = GHOSTTY_SELECTION_GESTURE_PRESS;
  if (phase.action == PointerAction::Drag) kind = GHOSTTY_SELECTION_GESTURE_DRAG;
  if (phase.action == PointerAction::Release) kind = GHOSTTY_SELECTION_GESTURE_RELEASE;
  GhosttySelectionGestureEvent raw_event = nullptr;
  if (ghostty_selection_gesture_event_new(nullptr, kind, &raw_event) != GHOSTTY_SUCCESS) return false;
  GestureEventPtr event(raw_event, ghostty_selection_gesture_event_free);

  const GhosttySelectionGesturePosition position{x, y};
  switch (phase.action) {
    case PointerAction::Press: {
      // The page's count decides: with a single click the interval is 0, leaving no time in which
      // the press could join an earlier one; from two clicks on it is 400 ms.
      const uint64_t interval = phase.clicks < 2 ? 0 : kRepeatIntervalNs;
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_POSITION, &position);
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_REPEAT_INTERVAL, &interval);
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GRID_REF, &ref);
      break;
    }
    case PointerAction::Drag: {
      // The height is multiplied before it is cut to whole pixels: 24 rows of 17.5 give 420, where
      // cutting first would give 408.
      const GhosttySelectionGestureGeometry geometry{
          cols, saturate<uint32_t>(cell_width), 0,
          saturate<uint32_t>(static_cast<double>(cell_height) * rows)};
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_POSITION, &position);
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GRID_REF, &ref);
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GEOMETRY, &geometry);
      break;
    }
    case PointerAction::Release:
      ghostty_selection_gesture_event_set(event.get(), GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GRID_REF, &ref);
      break;
  }

  GhosttySelection selection{};
  selection.size = sizeof selection;
  const GhosttyResult r = ghostty_selection_gesture_event(engine->selection_gesture, terminal, event.get(), &selection);
  event.reset();
  switch (phase.action) {
    case PointerAction::Press:
      // A press that yields a selection is a repeated one, which selects at once without waiting
      // for a drag.
      if (r == GHOSTTY_SUCCESS)
        return store_selection(*engine, &selection);
      // A single click: the old selection goes.
      (void)store_selection(*engine, nullptr);
      return false;
    case PointerAction::Drag:
      // A drag that yields nothing leaves the stored selection as it was; just a press clears it.
      return r == GHOSTTY_SUCCESS && store_selection(*engine, &selection);
    case PointerAction::Release:
      return false;
  }
  return false;
}

// Empty stands for no engine, no selection and a failed read alike. type_into_pane uses that to
// decide whether there is anything to clear.
std::string pane_selection_text(std::string_view pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  return engine ? terminal_selection_text(engine->terminal).value_or("") : std::string();
}

// True means that the pane has an engine, not that something was selected; clear_pane_selection
// thus redraws and tells the page even when nothing was.
bool clear_terminal_selection(const std::string& pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine) return false;
  (void)store_selection(*engine, nullptr);
  return true;
}

void clear_pane_selection(App& app, const std::string& pane_id) {
  if (!clear_terminal_selection(pane_id)) return;
  render_pane(pane_id);
  emit_native_pane_selection(app, pane_id, false);
}

// ---- wheel ----

std::optional<PaneWheelRoute> pane_wheel_route(const std::string& pane_id, double x, float cell_width, double y,
                                               float cell_height) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine) return std::nullopt;
  GhosttyTerminal terminal = engine->terminal;
  const bool tracking =
      mode_on(terminal, 9) || mode_on(terminal, 1000) || mode_on(terminal, 1002) || mode_on(terminal, 1003);
  // Programs switch to the alternate screen by any of three modes, 47, 1047 or 1049, so all have
  // to be asked.
  const bool alternate = mode_on(terminal, 1047) || mode_on(terminal, 1049) || mode_on(terminal, 47);
  // None tells scroll_pane to move the pane's own view.
  if (!tracking && !alternate) return std::nullopt;
  const uint16_t cols = std::max<uint16_t>(grid_extent(terminal, GHOSTTY_TERMINAL_DATA_COLS, 1), 1);
  const uint16_t rows = std::max<uint16_t>(grid_extent(terminal, GHOSTTY_TERMINAL_DATA_ROWS, 1), 1);
  PaneWheelRoute route;
  // Reports count cells from 1: x = 25 over cells 10 wide is index 2, column 3.
  route.column = static_cast<uint16_t>(cell_index<uint16_t>(x, cell_width, cols) + 1);
  route.row = static_cast<uint16_t>(cell_index<uint16_t>(y, cell_height, rows) + 1);
  route.tracking = tracking;
  route.sgr = mode_on(terminal, 1006);
  route.cursor_keys_application = mode_on(terminal, 1);
  return route;
}

bool program_takes_scroll_keys(GhosttyTerminal terminal) {
  const bool alternate = mode_on(terminal, 1047) || mode_on(terminal, 1049) || mode_on(terminal, 47);
  // The alternate screen alone is not enough: the program must also track the mouse or have set
  // application cursor keys (1) or the application keypad (66). The comparison with 0 relies on
  // that being the value for no tracking.
  return alternate && (mouse_tracking_mode(terminal) != 0 || mode_on(terminal, 1) || mode_on(terminal, 66));
}

void jump_pane_viewport(const std::string& pane_id, ViewportJump jump) {
  if (PaneEngine* engine = find_pane_engine(pane_id)) {
    GhosttyTerminalScrollViewport scroll{};
    if (jump == ViewportJump::Top || jump == ViewportJump::Bottom) {
      scroll.tag = jump == ViewportJump::Top ? GHOSTTY_SCROLL_VIEWPORT_TOP : GHOSTTY_SCROLL_VIEWPORT_BOTTOM;
    } else {
      // A page keeps one row of the last in view, as xterm.js's does.
      const int32_t page = std::max<int32_t>(grid_extent(engine->terminal, GHOSTTY_TERMINAL_DATA_ROWS, 1) - 1, 1);
      // Negative goes back into the history: 24 rows make a page of 23, so page up is -23. A grid
      // of one row still moves by 1, not 0.
      scroll.tag = GHOSTTY_SCROLL_VIEWPORT_DELTA;
      scroll.value.delta = jump == ViewportJump::PageUp ? -page : page;
    }
    (void)ghostty_terminal_scroll_viewport(engine->terminal, scroll);
  }
  render_pane(pane_id);
}

void scroll_pane_viewport(const std::string& pane_id, int32_t lines) {
  if (PaneEngine* engine = find_pane_engine(pane_id)) {
    GhosttyTerminalScrollViewport scroll{};
    scroll.tag = GHOSTTY_SCROLL_VIEWPORT_DELTA;
    scroll.value.delta = lines;
    (void)ghostty_terminal_scroll_viewport(engine->terminal, scroll);
  }
  render_pane(pane_id);
}

// Runs for every key typed, through type_into_pane, so an offset of 0 returns early and spares a
// redraw of a view that is already in place.
void scroll_pane_to_bottom(const std::string& pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  size_t offset = 0;
  if (!engine || ghostty_terminal_get(engine->terminal, GHOSTTY_TERMINAL_DATA_VIEWPORT_OFFSET, &offset) != GHOSTTY_SUCCESS ||
      offset == 0)
    return;
  GhosttyTerminalScrollViewport scroll{};
  scroll.tag = GHOSTTY_SCROLL_VIEWPORT_BOTTOM;
  (void)ghostty_terminal_scroll_viewport(engine->terminal, scroll);
  render_pane(pane_id);
}

// One step is built for the direction and repeated. Three lines down at column 5, row 2 under SGR
// give ESC [ < 65 ; 5 ; 2 M three times; zero lines give an empty string, which scroll_pane does
// not write.
std::string pane_wheel_report(const PaneWheelRoute& route, int32_t lines) {
  const bool down = lines > 0;
  const int b = down ? 65 : 64;
  std::string step;
  if (route.tracking && route.sgr) {
    step = "\x1b[<" + std::to_string(b) + ";" + std::to_string(route.column) + ";" + std::to_string(route.row) + "M";
  } else if (route.tracking) {
    // The older form puts each value in a single byte, raised by 32 to stay clear of control
    // characters. 223 is the last cell that fits, as 223 + 32 = 255; anything further is reported
    // there.
    step = "\x1b[M";
    step += static_cast<char>(b + 32);
    step += static_cast<char>(std::min<int>(route.column, 223) + 32);
    step += static_cast<char>(std::min<int>(route.row, 223) + 32);
  } else {
    // On the alternate screen without tracking the wheel acts as the up and down arrow keys, in
    // the form the program's cursor key mode expects.
    step = route.cursor_keys_application ? "\x1bO" : "\x1b[";
    step += down ? 'B' : 'A';
  }
  // Values from the scroll command lie within 50 either way, so the negation cannot overflow; 50
  // lines still send 10 steps.
  const int32_t count = std::min<int32_t>(lines < 0 ? -lines : lines, kMaxWheelSteps);
  std::string out;
  for (int32_t i = 0; i < count; ++i) out += step;
  return out;
}

void scroll_pane(App& app, const std::string& pane_id, int32_t lines, double x, double y) {
  const CellMetrics m = current_cell_metrics();
  // Same scaling from CSS to device pixels as for the pointer, so that wheel and click name the
  // same cell.
  const double s = font_scale();
  auto route = pane_wheel_route(pane_id, x * s, m.cell_width, y * s, m.cell_height);
  if (!route) {
    scroll_pane_viewport(pane_id, lines);
    return;
  }
  const std::string bytes = pane_wheel_report(*route, lines);
  if (!bytes.empty()) (void)write_session_input(app, pane_id, bytes);
}

// ---- focus ----

bool pane_focus_reporting(const std::string& pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  return engine && mode_on(engine->terminal, 1004);
}

void report_pane_focus(App& app, const std::string& pane_id, bool gained) {
  // A program that has not set mode 1004 would read the report as stray input. The mode is asked
  // when the task runs, so it is the current one that counts.
  if (!pane_focus_reporting(pane_id)) return;
  char buf[8];
  size_t written = 0;
  if (ghostty_focus_encode(gained ? GHOSTTY_FOCUS_GAINED : GHOSTTY_FOCUS_LOST, buf, sizeof buf, &written) !=
      GHOSTTY_SUCCESS)
    return;
  std::fprintf(stderr, "[vt] focus report id=%s %s\n", pane_id.c_str(), gained ? "gained" : "lost");
  (void)write_session_bytes(app, pane_id, std::string_view(buf, written));
}

// Goes to panes whether or not they had the focus; report_pane_focus drops it for those whose
// program did not ask.
void broadcast_pane_focus(App& app, bool gained) {
  for (auto& id : pane_engine_ids()) focus_pane_hop(app, std::move(id), gained);
}

namespace {
// Tells "nothing heard from the page yet" from "no pane has the keyboard", both of which leave
// g_keyboard_pane empty. Until the first call pane_has_keyboard answers true for any pane.
bool g_keyboard_told = false;
std::optional<std::string> g_keyboard_pane;
}  // namespace

void set_keyboard_pane(std::optional<std::string> pane_id) {
  const bool first = !g_keyboard_told;
  const std::optional<std::string> was = std::exchange(g_keyboard_pane, std::move(pane_id));
  g_keyboard_told = true;
  // Naming the same pane again must not get further, or a repeated focus command would drop the
  // composition under way. The first call goes on even with no pane, because it changes the answer
  // for panes that counted as focused until now.
  if (was == g_keyboard_pane && !first) return;
  // Called once the new pane is stored, so code asking for the keyboard's pane from there gets the
  // new one.
  pane_ime_keyboard_moved();
  // Their cursors change between a block and an outline.
  if (first) {
    // Before this call every pane counted as having the keyboard, so all may need another cursor;
    // later calls touch just the pane that lost it and the one that gained it.
    for (const auto& id : pane_engine_ids()) render_pane(id);
    return;
  }
  if (was) render_pane(*was);
  if (g_keyboard_pane) render_pane(*g_keyboard_pane);
}

bool pane_has_keyboard(std::string_view pane_id) { return !g_keyboard_told || g_keyboard_pane == pane_id; }

// Empty before the first set_keyboard_pane as well, when pane_has_keyboard still says true, so the
// two do not agree at that stage.
std::optional<std::string> keyboard_pane() { return g_keyboard_pane; }

// ---- commands ----

namespace {

Answer ghostty_pane_mouse(Invocation& inv) {
  std::string id = inv.str("id");
  std::string phase_word = inv.str("phase");
  const auto button = inv.integer<uint8_t>("button");
  const double x = inv.number("x");
  const double y = inv.number("y");
  const auto clicks = inv.opt_integer<uint8_t>("clicks");
  const auto mods = inv.integer<uint8_t>("mods");
  auto phase = parse_pointer_phase(phase_word, clicks);
  if (!phase) return Answer::fail("unknown pointer phase: " + phase_word);
  // Shift travels apart from the other modifiers because it chooses between report and selection:
  // mods 9 becomes shift with 1, ctrl.
  pane_mouse_hop(inv.app(), std::move(id), *phase, button, x, y, (mods & 8) != 0, static_cast<uint8_t>(mods & 7));
  return Answer::ok();
}

Answer ghostty_pane_scroll(Invocation& inv) {
  std::string id = inv.str("id");
  const double dy = inv.number("dy");
  // Without a position the wheel counts as over the first cell, reported as column 1, row 1.
  const double x = inv.opt_number("x").value_or(0);
  const double y = inv.opt_number("y").value_or(0);
  scroll_pane_hop(inv.app(), std::move(id), wheel_lines(dy), x, y);
  return Answer::ok();
}

Answer ghostty_pane_jump(Invocation& inv) {
  std::string id = inv.str("id");
  const std::string to = inv.str("to");
  // Left without a value because each branch below sets it or returns.
  ViewportJump jump;
  if (to == "pageUp") jump = ViewportJump::PageUp;
  else if (to == "pageDown") jump = ViewportJump::PageDown;
  else if (to == "top") jump = ViewportJump::Top;
  else if (to == "bottom") jump = ViewportJump::Bottom;
  else return Answer::fail("unknown scroll target: " + to);
  (void)inv.app().post_main([id = std::move(id), jump] { jump_pane_viewport(id, jump); });
  return Answer::ok();
}

Answer ghostty_pane_focus(Invocation& inv) {
  std::string id = inv.str("id");
  (void)inv.app().post_main([id] { set_keyboard_pane(id); });
  // The id is moved here, so this has to follow the post above, which takes its own copy.
  focus_pane_hop(inv.app(), std::move(id), true);
  return Answer::ok();
}

Answer ghostty_pane_blur_all(Invocation& inv) {
  (void)inv.app().post_main([] { set_keyboard_pane(std::nullopt); });
  // Sends the loss to every pane with an engine, while the post above clears the one that had the
  // keyboard.
  blur_all_panes(inv.app(), false);
  return Answer::ok();
}

Answer ghostty_pane_clear_selection(Invocation& inv) {
  // The id is read while the task is built, so the task does not touch the invocation, which may
  // be over when it runs.
  App* a = &inv.app();
  (void)a->post_main([a, id = inv.str("id")] { clear_pane_selection(*a, id); });
  return Answer::ok();
}

Answer ghostty_pane_select_all(Invocation& inv) {
  App* a = &inv.app();
  (void)a->post_main([a, id = inv.str("id")] { select_all_in_pane(*a, id); });
  return Answer::ok();
}

constexpr CommandDef kCommands[] = {
    {"ghostty_pane_mouse", Mode::Plain, ghostty_pane_mouse},
    {"ghostty_pane_scroll", Mode::Plain, ghostty_pane_scroll},
    {"ghostty_pane_jump", Mode::Plain, ghostty_pane_jump},
    {"ghostty_pane_focus", Mode::Plain, ghostty_pane_focus},
    {"ghostty_pane_blur_all", Mode::Plain, ghostty_pane_blur_all},
    {"ghostty_pane_clear_selection", Mode::Plain, ghostty_pane_clear_selection},
    {"ghostty_pane_select_all", Mode::Plain, ghostty_pane_select_all},
};

}  // namespace

// The span points into a table with static storage, so it stays valid for as long as the program
// runs.
std::span<const CommandDef> mouse_commands() { return kCommands; }

}  // namespace tavik

// The pane engines: one terminal of our VT engine per native pane, with the
// render state, selection gesture and key encoder that drawing and input of
// that pane need. The engine table and everything here but the output path
// live on the main thread; feed_pane_output may be called from any thread
// (the session's output reader, which holds the Registry lock while it
// calls), and the output is parsed on a writer thread of its own.
#pragma once

#include "platform/app.h"
#include "render/pane_frame.h"
#include "vt/ghostty.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// The native panes' theme as the page sends it.
struct PaneThemeDto {
  std::string background;
  std::string foreground;
  std::string cursor;
  std::string selection_background;
  std::vector<std::string> palette;
  std::string font_family;  // kept; native panes draw with the embedded faces
  double font_size = 0;
  bool operator==(const PaneThemeDto&) const = default;
};

// Reads the record in its object or array form; throws ReadError.
PaneThemeDto read_pane_theme(const Json& value);

// What the terminal's callbacks need. While `muted` is set (the replay of
// old output into a new engine) replies and clipboard writes are dropped, so
// old queries do not type answers into the live shell. Replies and clipboard
// writes wait here until the write that made them has returned.
struct PaneCallbacks {
  App* app = nullptr;
  std::string pane_id;
  bool muted = false;
  struct ClipboardWrite {
    uint32_t target = 0;
    std::vector<std::pair<std::string, std::string>> contents;  // mime, data
  };
  std::string replies;
  std::vector<ClipboardWrite> clipboard;
};

struct PaneEngine {
  GhosttyTerminal terminal = nullptr;
  std::unique_ptr<PaneCallbacks> callbacks;
  GhosttyRenderState render_state = nullptr;
  GhosttySelectionGesture selection_gesture = nullptr;
  GhosttyKeyEncoder key_encoder = nullptr;
  GhosttyKeyEvent key_event = nullptr;
  std::string key_text;  // the key event's UTF-8 text
  std::atomic<bool> program_scroll_keys{false};  // as last told to the page
  std::string keys_page;  // the window whose page was told; main thread
  // Counts the selection's stores: the writer tells a selection the user
  // changed during a write from one the output changed.
  std::atomic<uint64_t> selection_stores{0};

  PaneEngine() = default;
  PaneEngine(const PaneEngine&) = delete;
  PaneEngine& operator=(const PaneEngine&) = delete;
  ~PaneEngine();
};

struct GridSize {
  uint16_t cols = 1;
  uint16_t rows = 1;
  bool operator==(const GridSize&) const = default;
};

// Columns and rows of a pane of that CSS size at the current cell metrics.
GridSize grid_for_css_size(double width, double height);

// Every pane's grid for its size at the current cell metrics (queued while
// grids are held).
void regrid_all_panes(App& app);

// Creates the pane's engine (fed the session's replay) or re-attaches the
// existing one, then brings terminal and pty to the size. `window_label` is
// the window whose page placed the pane: the session follows it.
void ensure_pane_engine(App& app, const std::string& pane_id, uint16_t cols, uint16_t rows,
                        const std::string& window_label = "main");

// Main thread: the window's page is gone (reloaded, its web process ended);
// the next one is told again what its panes' programs take.
void forget_pane_pages(const std::string& window_label);

// Any thread: queues the text for the pane's engine and returns; the writer
// thread parses it and asks the main thread to draw the pane.
void feed_pane_output(App& app, const std::string& pane_id, const std::string& text);
// The reader's thread, outside any lock: returns once the pane has room in
// its queue again (at once unless the writer is far behind).
void wait_pane_output_room(const std::string& pane_id);
// Main thread: writes what is still queued for the pane into its engine now.
void flush_pane_output(const std::string& pane_id);
// Main thread: waits until the writer has taken everything queued so far
// (tests, diagnostics); the draws it asked for are posted to the app.
void wait_pane_output();

// Main thread: a key went to the pane. Its output goes into its engine
// ahead of the other panes' and its next frame ahead of theirs.
void note_pane_typed(const std::string& pane_id);
// Main thread: the pane's frame was drawn.
void pane_frame_drawn(std::string_view pane_id);

// Whether any pane's engine has taken output yet: the first frame after it
// shows a prompt. Any thread.
bool any_engine_output();

// Main thread: writes into the engine now, in order with queued output.
void apply_pane_output(const std::string& pane_id, std::string_view bytes);
void write_pane_vt(const std::string& pane_id, std::string_view bytes);

bool resize_pane_grid(const std::string& pane_id, uint16_t cols, uint16_t rows);
void set_grid_hold(App& app, bool held);
bool grid_hold();
std::optional<GridSize> pending_grid(const std::string& pane_id);

void apply_pane_palette(GhosttyTerminal terminal, const PaneThemeDto& theme);
void apply_pane_theme(App& app, const PaneThemeDto& theme);
void store_pane_theme(const PaneThemeDto& theme);
void apply_palette_to_all_panes(const PaneThemeDto& theme);
const std::optional<PaneThemeDto>& current_pane_theme();
void set_backdrop_color(const std::string& text);
void set_panes_dim(bool on);

void dispose_pane_engine(App& app, const std::string& pane_id);

// Lookups for drawing, input and diagnostics; the pointer is valid until the
// engine table changes.
PaneEngine* find_pane_engine(std::string_view pane_id);
// The terminal's selection as text, invalid UTF-8 replaced by U+FFFD; none
// without a selection or when formatting fails.
std::optional<std::string> terminal_selection_text(GhosttyTerminal terminal);
// Stores the pane's selection (null clears it). Every store goes through here.
bool store_selection(PaneEngine& engine, const GhosttySelection* selection);
std::vector<std::string> pane_engine_ids();

// The pane's frame at that viewport size (device pixels); none without an
// engine or when its state cannot be read.
std::optional<RenderSnapshot> pane_render_snapshot(std::string_view pane_id, float width, float height);

// Main thread: lets go of the pane's last frame (its cells as drawn), kept
// only to redraw what changed; a pane not shown needs none, and its next frame
// is made whole.
void release_pane_frame_state(std::string_view pane_id);

// Library result names for messages: "OutOfMemory", "OutOfSpace { required: n }", "InvalidValue".
std::string ghostty_error_name(int result, size_t required = 0);

// The pane's whole text, as gl_spike_dump answers it.
std::string dump_pane_text(GhosttyTerminal terminal);
std::string dump_pane_by_id(const std::string& pane_id);

// Drops every engine and all queued output (tests).
void reset_pane_engines();

}  // namespace tavik

// The first terminal pane of the main window drawn before its page loads.
//
// The page places the pre-started first shell at a rectangle that depends
// only on the window's size, its scale and the pane theme, which rarely
// change between starts. That placement is remembered in a small file; at
// the next start with the same window the shell's pane is drawn there as soon
// as the window is shown, and the page's own placement adopts it (the native
// pane id is the session id). A page that places another pane first, or none
// at all, takes the early pane away.
#pragma once

#include "pane_engine.h"
#include "platform/app.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

struct EarlyPaneState {
  double x = 0, y = 0, w = 0, h = 0;  // the pane, CSS pixels
  int window_width = 0, window_height = 0;  // logical pixels
  double scale = 1;
  PaneThemeDto theme;
};

// The file's text, and reading it back: bad content answers no state and
// the reason.
std::string encode_early_pane(const EarlyPaneState& state);
struct EarlyPaneRead {
  std::optional<EarlyPaneState> state;
  std::string error;  // empty when the file is simply not there
};
EarlyPaneRead decode_early_pane(std::string_view text);

// Whether the remembered placement holds for a window of that size and scale.
bool early_pane_fits(const EarlyPaneState& state, int window_width, int window_height, double scale);

// Before anything is remembered: where the page places the first shell in
// the main window of a first start, and the pane theme of its light or dark
// look.
EarlyPaneState default_early_pane(bool dark);

// "first-pane.json" in the program's folder.
std::string early_pane_path();
EarlyPaneRead load_early_pane(const std::string& path);
std::optional<std::string> save_early_pane(const std::string& path, const EarlyPaneState& state);

// Any thread: the window's pre-started shell `id` is running. Reads the file
// there and draws the pane on the main thread when the window fits; with no
// file, at the first start's placement.
void early_pane_shell_started(App& app, const std::string& window_label, const std::string& id);

// Main thread, at each of the page's placements before it is applied: the
// first one of the window decides the early pane's fate and is remembered
// when it is the shell's.
void early_pane_page_placement(App& app, const Window& window, const std::string& pane_id, double x, double y,
                               double w, double h);

// Main thread, right after the window was shown: its web view joins it once
// the early prompt is on the screen; right after the window's first frame
// when no early pane is coming; at the latest a moment after the window was
// shown (a shell slow to print its prompt does not hold the page back).
void join_web_view_after_prompt(App& app, const std::string& window_label);

// Main thread, inside the frame that first draws a shell's output.
void early_prompt_drawn();

// Main thread: the window's page has loaded. An early pane the page has not
// taken over a while later goes.
void early_pane_page_loaded(const std::string& window_label);

}  // namespace tavik

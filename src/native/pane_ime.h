// Text composed by the toolkit's input method for native panes: dead keys,
// Compose sequences and input-method editors. The web view takes every key
// and hands the page a dead key as a bare "Dead", so each window that shows
// native panes filters its key presses through a GtkIMContext first, while
// one of its panes has the keyboard. What the method composes is typed into
// that pane and its preedit drawn at the cursor; a key that composes nothing
// goes on to the page, which sends it as before. Main thread only.
#pragma once

#include "platform/app.h"
#include "render/pane_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// The text being composed and the place of the method's cursor in it, in
// characters.
struct Preedit {
  std::string text;  // UTF-8
  int cursor = 0;
  bool operator==(const Preedit&) const = default;
};

// Whether the method took a key press, from what it did with it: a plain
// key that it answered with its own character alone, starting no
// composition, is left to the page, which encodes it under the terminal's
// modes like every other key.
struct ImeOutcome {
  bool filtered = false;        // the method's filter answered true
  bool composing_before = false;
  bool composing_after = false;
  std::string committed;        // what it committed during the filter
};
bool ime_took_key(const ImeOutcome& outcome, uint32_t key_char);

// The preedit drawn over the snapshot at its cursor, underlined, on the
// default colours; the cursor moves to the method's cursor in it. Nothing
// for an empty preedit or a snapshot without a cursor.
void draw_preedit(RenderSnapshot& snapshot, const Preedit& preedit);

// Gives the window its input method (once; nothing for a window that is not
// a GTK one).
void attach_pane_ime(App& app, Window& window);
// The keyboard went to another pane, or to none: a composition under way
// is dropped.
void pane_ime_keyboard_moved();
// The preedit shown in the pane, when the pane has the keyboard and its
// window's method is composing.
std::optional<Preedit> pane_preedit(std::string_view pane_id);

}  // namespace tavik

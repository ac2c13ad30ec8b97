/*
 * Runs a GTK input method for each attached window, so that composed text reaches the pane that
 * has the keyboard. Key events are caught in the capture phase, given to the method, and either
 * stopped there or let through to the page. Committed text is typed into the pane, while text
 * still being composed is kept per window, handed out by pane_preedit and laid over a snapshot by
 * draw_preedit. The signal handlers share a WindowIme, whose in_filter flag decides whether a
 * commit is held for the running key event or typed at once.
 */
#include "pane_ime.h"

#include "core/utf8.h"
#include "gl_overlay_win.h"
#include "pane_engine.h"
#include "pane_input.h"
#include "pane_mouse.h"
#include "platform/gtk_app.h"
#include "render/sprite_font.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tavik {

// False lets the key go on to the page. A method may filter a plain key merely to commit its own
// character: 'a' committing "a" gives false, but 'a' committing "á" gives true. A filtered key
// that commits nothing also counts as taken.
bool ime_took_key(const ImeOutcome& o, uint32_t key_char) {
  if (!o.filtered) return false;
  if (o.composing_before || o.composing_after || key_char == 0) return true;
  char own[8];
  const int n = g_unichar_to_utf8(key_char, own);
  // g_unichar_to_utf8 writes no terminating null, so the view needs the returned length.
  return o.committed != std::string_view(own, static_cast<size_t>(n));
}

// Overwrites cells from the cursor rightwards in the snapshot, not in the terminal, and stops at
// the row's end without wrapping. In an 80-column row with the cursor at 78, one wide character
// fills 78 and 79, a second is dropped, and the cursor is clamped to 79.
void draw_preedit(RenderSnapshot& snap, const Preedit& preedit) {
  if (preedit.text.empty() || !snap.cursor || snap.cursor->row >= snap.rows.size()) return;
  auto& row = snap.rows[snap.cursor->row];
  uint16_t column = snap.cursor->column;
  std::optional<uint16_t> cursor_column;
  int index = 0;
  for (const char* p = preedit.text.c_str(); *p; p = g_utf8_next_char(p), ++index) {
    // preedit.cursor counts characters, not bytes or columns, so index also advances over
    // zero-width characters, which take no cell.
    if (index == preedit.cursor) cursor_column = column;
    const gunichar ch = g_utf8_get_char_validated(p, -1);
    // -1 and -2 mark invalid and incomplete UTF-8; stopping here also keeps g_utf8_next_char from
    // stepping past the end.
    if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) break;
    if (g_unichar_iszerowidth(ch)) continue;
    const bool wide = g_unichar_iswide(ch);
    if (column + (wide ? 2u : 1u) > row.size()) break;
    SnapshotCell cell;
    cell.codepoint = ch;
    cell.foreground = snap.default_foreground;
    cell.background = snap.default_background;
    cell.underline = 1;
    cell.wide = wide;
    row[column++] = cell;
    if (wide) {
      SnapshotCell spacer = cell;
      spacer.codepoint = 0;
      spacer.wide = false;
      row[column++] = spacer;
    }
  }
  // A cursor behind the last character is never met in the loop and goes to the column after the
  // text.
  if (!cursor_column) cursor_column = column;
  snap.cursor->column = std::min<uint16_t>(*cursor_column, static_cast<uint16_t>(row.empty() ? 0 : row.size() - 1));
}

namespace {

// One window's input method.
struct WindowIme {
  App* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // not owned: the state goes with it
  GtkIMContext* im = nullptr;
  Preedit preedit;
  bool in_filter = false;
  std::string held;  // committed during a filter call, sent once its outcome is known
};

// Signal handlers keep raw WindowIme pointers, so each state is allocated on its own and stays put
// when the vector grows.
std::vector<std::unique_ptr<WindowIme>>& windows() {
  static std::vector<std::unique_ptr<WindowIme>> list;
  return list;
}

// The pane of this window that has the keyboard and an engine to type into.
std::optional<std::string> composing_pane(const WindowIme& w) {
  auto pane = keyboard_pane();
  if (!pane || !find_pane_engine(*pane)) return std::nullopt;
  auto placed = pane_placement(*pane);
  if (!placed || placed->window_label != w.label) return std::nullopt;
  return pane;
}

// Where the method's candidate window goes: the pane's cursor cell, in the
// window's logical pixels.
void place_candidates(WindowIme& w, const std::string& pane_id) {
  PaneEngine* e = find_pane_engine(pane_id);
  auto placed = pane_placement(pane_id);
  if (!e || !placed) return;
  uint16_t x = 0, y = 0;
  if (ghostty_terminal_get(e->terminal, GHOSTTY_TERMINAL_DATA_CURSOR_X, &x) != GHOSTTY_SUCCESS ||
      ghostty_terminal_get(e->terminal, GHOSTTY_TERMINAL_DATA_CURSOR_Y, &y) != GHOSTTY_SUCCESS)
    return;
  const CellMetrics& m = current_cell_metrics();
  const double s = std::max(1.0, font_scale());
  // Cell metrics are in device pixels and are divided by the scale, while the placement is added
  // as it is. With cells 20 wide at scale 2, column 5 lies 50 to the right of placed->x.
  GdkRectangle r{static_cast<int>(std::lround(placed->x + x * m.cell_width / s)),
                 static_cast<int>(std::lround(placed->y + y * m.cell_height / s)),
                 static_cast<int>(std::lround(m.cell_width / s)), static_cast<int>(std::lround(m.cell_height / s))};
  gtk_im_context_set_cursor_location(w.im, &r);
}

void on_commit(GtkIMContext*, const char* text, gpointer data) {
  auto* w = static_cast<WindowIme*>(data);
  if (!text || !*text) return;
  if (w->in_filter) {
    w->held += text;
    return;
  }
  // An input-method editor answers later than the key.
  if (auto pane = composing_pane(*w)) type_into_pane(*w->app, *pane, text);
}

void on_preedit_changed(GtkIMContext* im, gpointer data) {
  auto* w = static_cast<WindowIme*>(data);
  char* text = nullptr;
  int cursor = 0;
  gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
  Preedit now{text ? text : "", cursor};
  g_free(text);
  // preedit-changed and preedit-end both come here, so a repeat of the same state must not draw
  // again.
  if (now == w->preedit) return;
  w->preedit = std::move(now);
  if (auto pane = composing_pane(*w)) render_pane(*pane);
}

void drop_composition(WindowIme& w) {
  // Read before the reset, which may emit preedit-changed and clear the text itself.
  const bool had = !w.preedit.text.empty();
  gtk_im_context_reset(w.im);
  if (had) {
    w.preedit = {};
    // The keyboard may already be elsewhere, so composing_pane can no longer name the pane that
    // shows the old text.
    repaint_all_panes();
  }
}

// TRUE stops the event before the page sees it.
gboolean on_window_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<WindowIme*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return FALSE;
  auto pane = composing_pane(*w);
  if (!pane) return FALSE;
  const bool composing = !w->preedit.text.empty();
  if (type == GDK_KEY_RELEASE) {
    // Releases matter to a method only while it composes.
    return composing && gtk_im_context_filter_keypress(w->im, event);
  }
  // Chords belong to the page's bindings and the terminal's key encoding.
  const auto chord = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  // During a composition even chords go to the method.
  if (!composing && (gdk_event_get_modifier_state(event) & chord)) return FALSE;
  place_candidates(*w, *pane);
  w->in_filter = true;
  w->held.clear();
  ImeOutcome outcome;
  outcome.composing_before = composing;
  outcome.filtered = gtk_im_context_filter_keypress(w->im, event);
  w->in_filter = false;
  outcome.composing_after = !w->preedit.text.empty();
  outcome.committed = std::exchange(w->held, {});
  const bool took = ime_took_key(outcome, gdk_keyval_to_unicode(gdk_key_event_get_keyval(event)));
  // A plain key's own character is the page's to send; anything else the
  // method committed is typed now, before the page's key if one follows.
  if ((took || !outcome.filtered) && !outcome.committed.empty()) type_into_pane(*w->app, *pane, outcome.committed);
  return took;
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowIme*>(data);
  if (gtk_window_is_active(GTK_WINDOW(window))) {
    gtk_im_context_focus_in(w->im);
  } else {
    drop_composition(*w);
    gtk_im_context_focus_out(w->im);
  }
}

void forget_window(gpointer data) {
  auto* w = static_cast<WindowIme*>(data);
  auto& list = windows();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == w; });
  if (it == list.end()) return;
  // The context may outlive this unref if something else holds it, so its handlers must go before
  // the state they point to. The erase frees w and has to come last.
  g_signal_handlers_disconnect_by_data(w->im, w);
  g_object_unref(w->im);
  list.erase(it);
}

}  // namespace

void attach_pane_ime(App& app, Window& window) {
  auto* host = dynamic_cast<HostWindow*>(&window);
  if (!host || !host->alive() || !host->gtk_window()) return;
  GtkWidget* top = GTK_WIDGET(host->gtk_window());
  // The data key marks a window that already has its state; a second call would otherwise filter
  // each key twice.
  if (g_object_get_data(G_OBJECT(top), "tavik-pane-ime")) return;
  auto owned = std::make_unique<WindowIme>();
  WindowIme* w = owned.get();
  w->app = &app;
  w->label = window.label();
  w->window = top;
  w->im = gtk_im_multicontext_new();
  gtk_im_context_set_client_widget(w->im, top);
  // Asks the method to leave drawing the composed text to us.
  gtk_im_context_set_use_preedit(w->im, TRUE);
  g_signal_connect(w->im, "commit", G_CALLBACK(on_commit), w);
  g_signal_connect(w->im, "preedit-changed", G_CALLBACK(on_preedit_changed), w);
  g_signal_connect(w->im, "preedit-end", G_CALLBACK(on_preedit_changed), w);
  GtkEventController* keys = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "event", G_CALLBACK(on_window_event), w);
  gtk_widget_add_controller(top, keys);
  g_signal_connect(top, "notify::is-active", G_CALLBACK(on_active_changed), w);
  // An already active window sends no notify for it, so the focus is given by hand.
  if (gtk_window_is_active(GTK_WINDOW(top))) gtk_im_context_focus_in(w->im);
  // The state lives as long as the window.
  g_object_set_data_full(G_OBJECT(top), "tavik-pane-ime", w, forget_window);
  windows().push_back(std::move(owned));
}

void pane_ime_keyboard_moved() {
  // A composition does not follow the keyboard to another pane; it is dropped in each window.
  for (auto& w : windows()) drop_composition(*w);
}

std::optional<Preedit> pane_preedit(std::string_view pane_id) {
  for (auto& w : windows()) {
    if (w->preedit.text.empty()) continue;
    auto pane = composing_pane(*w);
    if (pane && *pane == pane_id) return w->preedit;
  }
  return std::nullopt;
}

}  // namespace tavik

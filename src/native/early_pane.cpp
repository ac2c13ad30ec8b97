#include "early_pane.h"

#include "core/commands.h"
#include "core/startup_trace.h"
#include "core/user_data.h"
#include "gl_overlay_win.h"
#include "pane_input.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/gtk_app.h"
#include "sessions/pty.h"
#include "shell/app_context.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tavik {

namespace {

constexpr int kFileVersion = 1;
constexpr size_t kFileLimit = 16u << 10;
// How long a loaded page may take to place its first pane before the early
// one goes (it comes back from the replay if the page places it later).
constexpr unsigned kAdoptionWaitSeconds = 10;
// How long after the window is shown its web view waits for the prompt.
constexpr unsigned kPromptWaitMs = 300;

Json theme_json(const PaneThemeDto& t) {
  return Json{{"background", t.background},
              {"foreground", t.foreground},
              {"cursor", t.cursor},
              {"selectionBackground", t.selection_background},
              {"palette", t.palette},
              {"fontFamily", t.font_family},
              {"fontSize", t.font_size}};
}

double finite_number(const Json& object, const char* key, double min) {
  auto it = object.find(key);
  if (it == object.end()) throw ReadError{std::string("missing `") + key + "`"};
  if (!it->is_number()) throw ReadError{std::string("`") + key + "` is not a number"};
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < min) throw ReadError{std::string("`") + key + "` is out of range"};
  return v;
}

const Json& member_object(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) throw ReadError{std::string("`") + key + "` is not an object"};
  return *it;
}

// Main-thread state of the one window whose first shell may be drawn early.
struct Early {
  App* app = nullptr;
  std::string label;     // the window
  std::string shell_id;  // its pre-started shell
  std::optional<EarlyPaneState> remembered;
  std::optional<EarlyPaneState> shown;  // where and how the early pane was drawn
  bool drawn = false;        // the early pane is on the screen
  bool page_placed = false;  // the page has placed its first pane
  bool adopted = false;      // and that was the shell's
  bool placement_remembered = false;
  GtkEventController* keys = nullptr;  // type-ahead while the page is not there
  // The window's web view waiting for the prompt to be on the screen.
  struct Join {
    std::string label;
    GdkFrameClock* clock = nullptr;
    gulong painted = 0;   // its after-paint handler
    guint deadline = 0;   // the wait for the prompt, from the window shown
    bool first_frame = false;
    bool prompt = false;        // a frame with the shell's output was drawn
    bool no_early_pane = false;  // none will be drawn
  };
  std::optional<Join> join;
};

Early& early() {
  static Early e;
  return e;
}

// The window's size in logical pixels (the size asked for until it is
// allocated one) and its scale.
bool window_geometry(const Window& window, int* width, int* height, double* scale) {
  auto* host = dynamic_cast<const HostWindow*>(&window);
  if (!host || !host->alive() || !host->gtk_window()) return false;
  GtkWidget* widget = GTK_WIDGET(host->gtk_window());
  *width = gtk_widget_get_width(widget);
  *height = gtk_widget_get_height(widget);
  if (*width <= 0 || *height <= 0) gtk_window_get_default_size(host->gtk_window(), width, height);
  *scale = host->scale_factor();
  return *width > 0 && *height > 0;
}

void remember_in_background(EarlyPaneState state) {
  auto save = [state = std::move(state)] {
    const std::string path = early_pane_path();
    if (auto err = make_dirs(user_data_dir().dir)) std::fprintf(stderr, "[tavik] %s: %s\n", path.c_str(), err->c_str());
    else if (auto err = save_early_pane(path, state)) std::fprintf(stderr, "[tavik] %s: %s\n", path.c_str(), err->c_str());
  };
  try {
    std::thread(std::move(save)).detach();
  } catch (const std::system_error&) {
    std::fputs("[tavik] the first pane's placement is not remembered: no thread\n", stderr);
  }
}

// The key's W3C code for the keys type-ahead encodes through the terminal
// (letters for their modifiers, the rest for the terminal's modes); plain
// text is written as it is.
std::optional<std::string> typed_ahead_code(guint keyval, guint keycode) {
  const guint lower = gdk_keyval_to_lower(keyval);
  if (lower >= GDK_KEY_a && lower <= GDK_KEY_z) return std::string("Key") + static_cast<char>('A' + (lower - GDK_KEY_a));
  // A letter of another script (Russian, Greek): the letter of the key's
  // place on a US keyboard, by its X key code (evdev's plus 8).
  if (const gunichar ch = gdk_keyval_to_unicode(keyval); ch >= 0x80 && g_unichar_isalpha(ch)) {
    struct Row {
      guint first;
      std::string_view letters;
    };
    for (const Row& row : {Row{24, "qwertyuiop"}, Row{38, "asdfghjkl"}, Row{52, "zxcvbnm"}})
      if (keycode >= row.first && keycode < row.first + row.letters.size())
        return std::string("Key") + static_cast<char>(row.letters[keycode - row.first] - 'a' + 'A');
  }
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return "Enter";
    case GDK_KEY_BackSpace: return "Backspace";
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return "Tab";
    case GDK_KEY_Escape: return "Escape";
    case GDK_KEY_Left: return "ArrowLeft";
    case GDK_KEY_Right: return "ArrowRight";
    case GDK_KEY_Up: return "ArrowUp";
    case GDK_KEY_Down: return "ArrowDown";
    case GDK_KEY_Home: return "Home";
    case GDK_KEY_End: return "End";
    case GDK_KEY_Delete: return "Delete";
    default: return std::nullopt;
  }
}

void stop_type_ahead() {
  Early& e = early();
  if (!e.keys) return;
  GtkEventController* keys = e.keys;
  g_object_remove_weak_pointer(G_OBJECT(keys), reinterpret_cast<gpointer*>(&e.keys));
  e.keys = nullptr;
  if (GtkWidget* widget = gtk_event_controller_get_widget(keys)) gtk_widget_remove_controller(widget, keys);
}

// Keys typed at the early prompt go to its shell until the page takes over;
// the page's shortcuts (with Super or Ctrl+Shift) are left to the page.
gboolean on_type_ahead_key(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state, gpointer) {
  Early& e = early();
  if (!e.drawn || e.page_placed || !e.app) return FALSE;
  if ((state & GDK_SUPER_MASK) || ((state & GDK_CONTROL_MASK) && (state & GDK_SHIFT_MASK))) return FALSE;
  const bool ctrl = state & GDK_CONTROL_MASK, alt = state & GDK_ALT_MASK;
  const uint8_t mods = (ctrl ? 1 : 0) | (alt ? 2 : 0) | ((state & GDK_SHIFT_MASK) ? 8 : 0);
  std::optional<std::string> text;
  if (const gunichar ch = gdk_keyval_to_unicode(keyval); ch >= 0x20 && ch != 0x7f) {
    char utf8[8];
    text = std::string(utf8, static_cast<size_t>(g_unichar_to_utf8(ch, utf8)));
  }
  std::optional<std::string> bytes;
  if (text && !ctrl && !alt) bytes = text;
  else if (auto code = typed_ahead_code(keyval, keycode))
    if (auto key = map_key_code(*code)) bytes = encode_pane_key(e.shell_id, *key, mods, ctrl ? std::nullopt : text);
  if (!bytes || bytes->empty()) return FALSE;
  note_pane_typed(e.shell_id);
  if (auto err = write_session_input(*e.app, e.shell_id, *bytes))
    std::fprintf(stderr, "[native-pane] type-ahead to %s: %s\n", e.shell_id.c_str(), err->c_str());
  return TRUE;
}

void start_type_ahead(const Window& window) {
  auto* host = dynamic_cast<const HostWindow*>(&window);
  if (!host || !host->gtk_window() || early().keys) return;
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_type_ahead_key), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(host->gtk_window()), keys);
  early().keys = keys;
  // The window may go first, and its controllers with it.
  g_object_add_weak_pointer(G_OBJECT(keys), reinterpret_cast<gpointer*>(&early().keys));
}

// Runs once the frame being painted is on its way to the screen.
void join_web_view_now() {
  Early& e = early();
  if (!e.join) return;
  Early::Join join = std::move(*e.join);
  e.join.reset();
  if (join.painted) g_signal_handler_disconnect(join.clock, join.painted);
  if (join.clock) g_object_unref(join.clock);
  if (join.deadline) g_source_remove(join.deadline);
  g_idle_add_once(
      [](gpointer data) {
        std::unique_ptr<std::string> label(static_cast<std::string*>(data));
        WindowPtr window = early().app ? early().app->window(*label) : nullptr;
        if (auto* host = dynamic_cast<HostWindow*>(window.get()); host && host->alive()) host->join_web_view();
      },
      new std::string(std::move(join.label)));
}

void join_web_view_if_ready() {
  const Early& e = early();
  if (e.join && e.join->first_frame && (e.join->prompt || e.join->no_early_pane)) join_web_view_now();
}

void no_early_pane_coming() {
  if (early().join) early().join->no_early_pane = true;
  join_web_view_if_ready();
}

void take_early_pane_away(App& app) {
  Early& e = early();
  stop_type_ahead();
  if (!e.drawn) return;
  e.drawn = false;
  std::fprintf(stderr, "[native-pane] early pane %s not taken by the page\n", e.shell_id.c_str());
  dispose_native_pane(app, e.shell_id);
}

void show_early_pane(App& app, const std::string& label, const std::string& id, EarlyPaneRead read) {
  Early& e = early();
  struct Outcome {
    ~Outcome() {
      if (!early().drawn) no_early_pane_coming();
    }
  } outcome;
  // Only the first shell of the process, and only before its page placed anything.
  if (!e.shell_id.empty()) return;
  e.app = &app;
  e.label = label;
  e.shell_id = id;
  if (!read.error.empty()) std::fprintf(stderr, "[tavik] %s ignored: %s\n", early_pane_path().c_str(), read.error.c_str());
  if (e.page_placed) return;
  e.remembered = read.state;
  // Nothing remembered yet: a first start's page is predictable enough. Its
  // placement is still remembered once the page gives it.
  std::optional<EarlyPaneState> placement = read.state;
  if (!placement && read.error.empty()) placement = default_early_pane(desktop::prefers_dark());
  if (!placement) return;
  if (has_pane_window(id)) return;  // the page was first
  WindowPtr window = app.window(label);
  int width = 0, height = 0;
  double scale = 1;
  if (!window || !window_geometry(*window, &width, &height, &scale)) return;
  const EarlyPaneState& s = *placement;
  if (!early_pane_fits(s, width, height, scale)) {
    std::fprintf(stderr, "[native-pane] no early pane: the window is %dx%d@%g, %s %dx%d@%g\n", width, height, scale,
                 read.state ? "remembered" : "first start's", s.window_width, s.window_height, s.scale);
    return;
  }
  apply_pane_theme(app, s.theme);
  place_native_pane(app, window, id, s.x, s.y, s.w, s.h);
  e.drawn = has_pane_window(id);
  if (!e.drawn) return;
  e.shown = s;
  startup_mark("early-pane");
  start_type_ahead(*window);
}

}  // namespace

std::string encode_early_pane(const EarlyPaneState& s) {
  Json j{{"version", kFileVersion},
         {"window", {{"width", s.window_width}, {"height", s.window_height}, {"scale", s.scale}}},
         {"pane", {{"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h}}},
         {"theme", theme_json(s.theme)}};
  return j.dump(2) + "\n";
}

EarlyPaneRead decode_early_pane(std::string_view text) {
  EarlyPaneRead out;
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return {std::nullopt, "not JSON"};
  try {
    if (!j.is_object()) throw ReadError{"not an object"};
    auto version = j.find("version");
    if (version == j.end() || !version->is_number_integer() || version->get<int64_t>() != kFileVersion)
      throw ReadError{"unknown version"};
    EarlyPaneState s;
    const Json& window = member_object(j, "window");
    const double width = finite_number(window, "width", 1), height = finite_number(window, "height", 1);
    if (width != std::floor(width) || height != std::floor(height) || width > 1e6 || height > 1e6)
      throw ReadError{"the window size is not whole pixels"};
    s.window_width = static_cast<int>(width);
    s.window_height = static_cast<int>(height);
    s.scale = finite_number(window, "scale", 1);
    const Json& pane = member_object(j, "pane");
    s.x = finite_number(pane, "x", 0);
    s.y = finite_number(pane, "y", 0);
    s.w = finite_number(pane, "w", 1);
    s.h = finite_number(pane, "h", 1);
    if (s.x + s.w > width + 1 || s.y + s.h > height + 1) throw ReadError{"the pane lies outside the window"};
    s.theme = read_pane_theme(member_object(j, "theme"));
    if (!std::isfinite(s.theme.font_size) || s.theme.font_size <= 0) throw ReadError{"`fontSize` is out of range"};
    out.state = std::move(s);
  } catch (const ReadError& e) {
    out.error = e.reason;
  }
  return out;
}

bool early_pane_fits(const EarlyPaneState& s, int window_width, int window_height, double scale) {
  return s.window_width == window_width && s.window_height == window_height && s.scale == scale;
}

EarlyPaneState default_early_pane(bool dark) {
  EarlyPaneState s;
  s.window_width = kMainWindowWidth, s.window_height = kMainWindowHeight, s.scale = 1;
  // Right of the sidebar, between the title bar and the status bar.
  s.x = 241, s.y = 34, s.w = 759, s.h = 642;
  if (dark)
    s.theme = {"#171717", "#e0e0e0", "#ffffff", "#535353",
               {"#1e1e1e", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5",
                "#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#e5e5e5"},
               "JetBrainsMono Nerd Font Mono", 14};
  else
    s.theme = {"#ffffff", "#333333", "#000000", "#c2c2c2",
               {"#000000", "#cd3131", "#00bc00", "#949800", "#0451a5", "#bc05bc", "#0598bc", "#555555",
                "#666666", "#cd3131", "#14ce14", "#b5ba00", "#0451a5", "#bc05bc", "#0598bc", "#a5a5a5"},
               "JetBrainsMono Nerd Font Mono", 14};
  return s;
}

std::string early_pane_path() { return user_data_path(user_data_dir().dir, "first-pane.json"); }

EarlyPaneRead load_early_pane(const std::string& path) {
  FileRead r = read_regular_file(path, kFileLimit);
  switch (r.status) {
    case ReadStatus::Ok: return decode_early_pane(r.data);
    case ReadStatus::Missing: return {};
    case ReadStatus::TooLarge: return {std::nullopt, "larger than " + std::to_string(kFileLimit) + " bytes"};
    case ReadStatus::Error: break;
  }
  return {std::nullopt, r.error.empty() ? std::string("unreadable") : r.error};
}

std::optional<std::string> save_early_pane(const std::string& path, const EarlyPaneState& state) {
  return write_file_atomic(path, encode_early_pane(state));
}

namespace {

// Without native panes the page draws every terminal itself.
bool native_panes_off() {
  const char* mode = std::getenv("TAVIK_GHOSTTY");
  return mode && std::string_view(mode) == "off";
}

}  // namespace

void join_web_view_after_prompt(App& app, const std::string& window_label) {
  Early& e = early();
  WindowPtr window = app.window(window_label);
  auto* host = dynamic_cast<HostWindow*>(window.get());
  if (!host || !host->alive()) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(host->gtk_window()));
  if (!clock || e.join) {
    host->join_web_view();
    return;
  }
  e.app = &app;
  e.join = Early::Join{};
  e.join->label = window_label;
  e.join->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
  e.join->no_early_pane = native_panes_off() || (!e.shell_id.empty() && !e.drawn);
  e.join->painted = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                                       if (!early().join) return;
                                       early().join->first_frame = true;
                                       join_web_view_if_ready();
                                     }),
                                     nullptr);
  // A shell slow to print, or a window that is not painted (started
  // minimized), does not keep the page away.
  e.join->deadline = g_timeout_add_once(
      kPromptWaitMs,
      [](gpointer) {
        early().join->deadline = 0;
        join_web_view_now();
      },
      nullptr);
}

void early_prompt_drawn() {
  Early& e = early();
  if (e.join) e.join->prompt = true;  // joins after this frame's paint
}

void early_pane_shell_started(App& app, const std::string& window_label, const std::string& id) {
  if (native_panes_off()) return;
  EarlyPaneRead read = load_early_pane(early_pane_path());
  (void)app.post_main([&app, label = window_label, id, read = std::move(read)]() mutable {
    show_early_pane(app, label, id, std::move(read));
  });
}

void early_pane_page_placement(App& app, const Window& window, const std::string& pane_id, double x, double y,
                               double w, double h) {
  Early& e = early();
  if (e.shell_id.empty() || window.label() != e.label) return;
  if (!e.page_placed) {
    e.page_placed = true;
    e.adopted = pane_id == e.shell_id;
    stop_type_ahead();
    if (!e.adopted) take_early_pane_away(app);
    e.drawn = false;
  }
  // The shell's first placement of a real size is the one remembered; one
  // the page gives before its layout is done is not.
  if (!e.adopted || e.placement_remembered || pane_id != e.shell_id || w < 1 || h < 1) return;
  const auto& theme = current_pane_theme();
  EarlyPaneState now;
  if (!theme || !window_geometry(window, &now.window_width, &now.window_height, &now.scale)) return;
  if (x < 0 || y < 0 || x + w > now.window_width + 1 || y + h > now.window_height + 1) return;
  e.placement_remembered = true;
  now.x = x, now.y = y, now.w = w, now.h = h;
  now.theme = *theme;
  auto same = [&now](const EarlyPaneState& a) {
    return a.x == now.x && a.y == now.y && a.w == now.w && a.h == now.h &&
           early_pane_fits(a, now.window_width, now.window_height, now.scale) && a.theme == now.theme;
  };
  // A pane the page moves or recolours right after it was drawn is a visible jump.
  if (e.shown)
    std::fprintf(stderr, "[native-pane] early pane %s by the page\n",
                 same(*e.shown) ? "taken as drawn" : "moved or recoloured");
  const auto& was = e.remembered;
  if (was && same(*was)) return;
  e.remembered = now;
  remember_in_background(std::move(now));
}

void early_pane_page_loaded(const std::string& window_label) {
  Early& e = early();
  if (!e.drawn || e.page_placed || window_label != e.label) return;
  g_timeout_add_seconds(
      kAdoptionWaitSeconds,
      [](gpointer) -> gboolean {
        if (!early().page_placed) take_early_pane_away(*early().app);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace tavik

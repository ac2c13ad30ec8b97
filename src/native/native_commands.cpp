// Native pane commands: placement, visibility, disposal, theme, grid hold and
// dim; the probe's look into the panes; and the commands of the page's pane
// interface that have no effect on this platform. Every body only reads its
// arguments and hands the work to the main thread.
#include "core/commands.h"
#include "gl_overlay_win.h"
#include "pane_engine.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tavik {

// ---- the theme record ----

namespace {

// The order is a contract: a field's position here is its case number in read_theme_field and its
// place in the array form of a theme. Moving one means changing the switch as well.
constexpr std::string_view kThemeFields[] = {"background", "foreground",  "cursor",  "selectionBackground",
                                             "palette",    "fontFamily", "fontSize"};

// The index must come from kThemeFields. A value of the wrong type ends the whole read with a
// ReadError, so a caller never receives a half-filled theme.
void read_theme_field(PaneThemeDto& t, size_t index, const Json& v) {
  switch (index) {
    case 0: t.background = read_string(v); break;
    case 1: t.foreground = read_string(v); break;
    case 2: t.cursor = read_string(v); break;
    case 3: t.selection_background = read_string(v); break;
    case 4: {
      if (!v.is_array()) throw ReadError{invalid_type(v, "a sequence")};
      t.palette.clear();
      for (const auto& e : v) t.palette.push_back(read_string(e));
      break;
    }
    case 5: t.font_family = read_string(v); break;
    // Index 6, fontSize. Any JSON number will do, so the integer 14 is read as 14.0.
    default:
      if (!v.is_number()) throw ReadError{invalid_type(v, "f64")};
      t.font_size = v.get<double>();
      break;
  }
}

}  // namespace

// Accepts a theme as an object with named members or as an array in kThemeFields order. Both forms
// need all seven fields; they differ in how extras are treated, since an array that is too long is
// an error while unknown object members are skipped.
PaneThemeDto read_pane_theme(const Json& value) {
  PaneThemeDto theme;
  constexpr size_t kCount = std::size(kThemeFields);
  if (value.is_array()) {
    for (size_t i = 0; i < kCount; ++i) {
      // Fields are read as they come, so an array of three valid elements fails at the fourth with
      // "invalid length 3", while a wrong type among the first three is reported instead.
      if (i >= value.size())
        throw ReadError{"invalid length " + std::to_string(i) + ", expected struct PaneThemeDto with 7 elements"};
      read_theme_field(theme, i, value[i]);
    }
    if (value.size() > kCount)
      throw ReadError{"invalid length " + std::to_string(value.size()) + ", expected fewer elements in array"};
    return theme;
  }
  if (!value.is_object()) throw ReadError{invalid_type(value, "struct PaneThemeDto")};
  // Members are visited in ascending byte order of their keys; that decides
  // which of several wrong members is reported.
  std::vector<std::pair<std::string_view, const Json*>> members;
  // The views and pointers refer into value, which outlives this list, so nothing is copied.
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool seen[kCount] = {};
  for (const auto& [key, v] : members) {
    auto field = std::find(std::begin(kThemeFields), std::end(kThemeFields), key);
    // Unknown members are ignored, so a page may send more than is read here.
    if (field == std::end(kThemeFields)) continue;
    const size_t index = static_cast<size_t>(field - std::begin(kThemeFields));
    read_theme_field(theme, index, *v);
    seen[index] = true;
  }
  // Checked only after every member has been read: a wrong type is reported ahead of a missing
  // field, and of several missing fields the first in kThemeFields order is named.
  for (size_t i = 0; i < kCount; ++i)
    if (!seen[i]) throw ReadError{"missing field `" + std::string(kThemeFields[i]) + "`"};
  return theme;
}

namespace {

// Only the exact text "off" turns native panes off; an unset variable or "OFF" leaves them on. The
// environment is read again at each call.
bool native_mode_off() {
  const char* v = std::getenv("TAVIK_GHOSTTY");
  return v && std::string_view(v) == "off";
}

// The shortest plain decimal that reads back as the same value: 0, 0.5, 300.
std::string plain_decimal(double v) {
  // Large enough for any double in fixed form: the largest has 309 digits, and the smallest need a
  // little over 320 characters after the point.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(text, end);
}

// ---- placement and theme ----

Answer ghostty_native_mode(Invocation&) { return Answer::ok(!native_mode_off()); }

// The arguments are read before the mode is tested, so they are handled alike whether native panes
// are on or off. When off, the command answers success and posts nothing.
Answer ghostty_pane_upsert(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  const double x = inv.number("x"), y = inv.number("y"), w = inv.number("w"), h = inv.number("h");
  auto theme = inv.opt_record("theme", read_pane_theme);
  if (native_mode_off()) return Answer::ok();
  // Posted ahead of the placement. The closure owns its copy of the theme, since this call returns
  // without waiting for it to run.
  if (theme) (void)app.post_main([&app, t = std::move(*theme)] { apply_pane_theme(app, t); });
  // Only logged: the pane is placed anyway, and device_rect raises its width and height to at
  // least 1.
  if (w < 1 || h < 1)
    std::fprintf(stderr, "[ghostty-pane] upsert id=%s tiny rect %sx%s \xE2\x80\x94 still creating\n", id.c_str(),
                 plain_decimal(w).c_str(), plain_decimal(h).c_str());
  // The window may be null here; upsert_native_pane then falls back to the one labelled "main".
  post_pane_upsert(app, inv.opt_window(), std::move(id), x, y, w, h);
  return Answer::ok();
}

// Entries are judged one by one. One without a string id or with a missing or non-numeric
// coordinate is passed over, and the rest are still placed; the answer doesn't tell which were
// skipped.
Answer ghostty_pane_upsert_many(Invocation& inv) {
  App& app = inv.app();
  Json panes = inv.json_list("panes");
  WindowPtr window = inv.opt_window();
  for (const Json& p : panes) {
    if (!p.is_object()) continue;
    auto id = p.find("id");
    if (id == p.end() || !id->is_string()) continue;
    double v[4];
    bool complete = true;
    const char* keys[] = {"x", "y", "w", "h"};
    // Stops at the first bad coordinate and leaves the rest of v unset, so v may only be read once
    // complete has been tested. An entry with x, y and w but no h is skipped.
    for (int i = 0; i < 4 && complete; ++i) {
      auto it = p.find(keys[i]);
      complete = it != p.end() && it->is_number();
      if (complete) v[i] = it->get<double>();
    }
    if (!complete) continue;
    // One post per pane, each holding its own share of the window.
    post_pane_upsert(app, window, id->get<std::string>(), v[0], v[1], v[2], v[3]);
  }
  return Answer::ok();
}

Answer ghostty_pane_set_visible(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  const bool visible = inv.boolean("visible");
  // Takes effect for a pane that hasn't been placed yet as well: the value is kept and used at its
  // first placement.
  post_pane_visibility(app, std::move(id), visible);
  return Answer::ok();
}

Answer ghostty_pane_dispose(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  std::fprintf(stderr, "[ghostty-pane] dispose invoke id=%s\n", id.c_str());
  // Success means only that the request was accepted. The pane is taken down later on the main
  // thread, and an unknown id is merely logged there.
  post_pane_dispose(app, std::move(id));
  return Answer::ok();
}

Answer ghostty_panes_set_theme(Invocation& inv) {
  App& app = inv.app();
  // The theme is required here, while ghostty_pane_upsert takes it as optional.
  PaneThemeDto theme = inv.record("theme", read_pane_theme);
  (void)app.post_main([&app, t = std::move(theme)] { apply_pane_theme(app, t); });
  return Answer::ok();
}

Answer ghostty_panes_grid_hold(Invocation& inv) {
  App& app = inv.app();
  const bool held = inv.boolean("held");
  if (native_mode_off()) return Answer::ok();
  // A failed post is reported to the caller here, whereas the placement and theme commands ignore
  // it.
  if (!app.post_main([&app, held] { set_grid_hold(app, held); }))
    return Answer::fail("runtime error: failed to send message to the webview");
  return Answer::ok();
}

Answer ghostty_panes_dim(Invocation& inv) {
  App& app = inv.app();
  const bool on = inv.boolean("on");
  (void)app.post_main([on] { set_panes_dim(on); });
  return Answer::ok();
}

// ---- diagnostics ----

Answer gl_spike_feed(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  std::string text = inv.str("text");
  // Text is fed into a pane only when TAVIK_PROBE is exactly "1"; otherwise the command fails
  // without touching it.
  const char* probe = std::getenv("TAVIK_PROBE");
  if (!probe || std::string_view(probe) != "1") return Answer::fail("gl_spike_feed is probe-only");
  // Called straight from the command, without the post_main step that the pane commands above use.
  feed_pane_output(app, id, text);
  return Answer::ok();
}

Answer gl_spike_dump(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  // Blocks for up to three seconds. The id is captured by value because the work may still run
  // after the wait has timed out. A time-out or failed post comes back as text in a successful
  // answer.
  return Answer::ok(main_thread_call(app, [id] { return dump_pane_by_id(id); }, 3000));
}

Answer gl_spike_describe(Invocation& inv) {
  // Waits up to two seconds for the list of panes, with the same text answers on failure.
  return Answer::ok(main_thread_call(inv.app(), [] { return describe_native_panes(); }, 2000));
}

// ---- accepted and without effect here ----

Answer ghostty_pane_key(Invocation& inv) {
  // The values are read and dropped. What remains of the command is whatever the readers do with a
  // missing or mistyped argument, so the reads should match what the page sends.
  inv.str("id");
  inv.integer<uint16_t>("keycode");
  inv.str("chars");
  inv.integer<uint32_t>("mods");
  inv.opt_str("unmodChars");
  inv.opt_str("via");
  return Answer::ok();
}

Answer ghostty_pane_flags(Invocation& inv) {
  inv.str("id");
  inv.integer<uint16_t>("keycode");
  inv.integer<uint32_t>("mods");
  inv.opt_str("via");
  return Answer::ok();
}

Answer ghostty_pane_ime(Invocation& inv) {
  inv.str("id");
  inv.str("op");
  inv.str("text");
  return Answer::ok();
}

Answer ghostty_pane_post_live_resize(Invocation& inv) {
  inv.boolean("start");
  return Answer::ok();
}

Answer ghostty_panes_passthrough(Invocation& inv) {
  inv.boolean("on");
  return Answer::ok();
}

Answer ghostty_panes_overlay(Invocation& inv) {
  inv.boolean("on");
  return Answer::ok();
}

// The rectangles are read as a list only; the entries aren't looked at.
Answer ghostty_panes_cutouts(Invocation& inv) {
  inv.json_list("rects");
  return Answer::ok();
}

Answer ghostty_set_key_equivalents(Invocation& inv) {
  inv.strings("bindings");
  return Answer::ok();
}

// Answers an empty text rather than an empty answer, so the caller still receives a string.
Answer ghostty_pane_marked(Invocation& inv) {
  inv.str("id");
  return Answer::ok("");
}

Answer ghostty_pane_mask(Invocation& inv) {
  inv.str("id");
  return Answer::ok("");
}

Answer ghostty_pane_menu_action(Invocation& inv) {
  inv.str("action");
  return Answer::ok("");
}

Answer ghostty_pane_binding_action(Invocation& inv) {
  inv.str("id");
  inv.str("action");
  return Answer::ok("");
}

// The answer is empty for every point, so no pane is ever reported as hit.
Answer ghostty_pane_hit_test(Invocation& inv) {
  inv.number("x");
  inv.number("y");
  return Answer::ok("");
}

Answer ghostty_pane_key_owner(Invocation&) { return Answer::ok(""); }

Answer ghostty_pane_alpha(Invocation& inv) {
  inv.str("id");
  // The same for every id, and outside the 0 to 1 range of a real opacity, so it can't be mistaken
  // for one.
  return Answer::ok(-1.0);
}

// Ties the name of each command to its handler. A handler that isn't listed here can't be reached
// through native_commands().
constexpr CommandDef kCommands[] = {
    {"ghostty_native_mode", Mode::Plain, ghostty_native_mode},
    {"ghostty_pane_upsert", Mode::Plain, ghostty_pane_upsert},
    {"ghostty_pane_upsert_many", Mode::Plain, ghostty_pane_upsert_many},
    {"ghostty_pane_set_visible", Mode::Plain, ghostty_pane_set_visible},
    {"ghostty_pane_dispose", Mode::Plain, ghostty_pane_dispose},
    {"ghostty_panes_set_theme", Mode::Plain, ghostty_panes_set_theme},
    {"ghostty_panes_grid_hold", Mode::Plain, ghostty_panes_grid_hold},
    {"ghostty_panes_dim", Mode::Plain, ghostty_panes_dim},
    {"gl_spike_feed", Mode::Plain, gl_spike_feed},
    {"gl_spike_dump", Mode::Plain, gl_spike_dump},
    {"gl_spike_describe", Mode::Plain, gl_spike_describe},
    {"ghostty_pane_key", Mode::Plain, ghostty_pane_key},
    {"ghostty_pane_flags", Mode::Plain, ghostty_pane_flags},
    {"ghostty_pane_ime", Mode::Plain, ghostty_pane_ime},
    {"ghostty_pane_post_live_resize", Mode::Plain, ghostty_pane_post_live_resize},
    {"ghostty_panes_passthrough", Mode::Plain, ghostty_panes_passthrough},
    {"ghostty_panes_overlay", Mode::Plain, ghostty_panes_overlay},
    {"ghostty_panes_cutouts", Mode::Plain, ghostty_panes_cutouts},
    {"ghostty_set_key_equivalents", Mode::Plain, ghostty_set_key_equivalents},
    {"ghostty_pane_marked", Mode::Plain, ghostty_pane_marked},
    {"ghostty_pane_mask", Mode::Plain, ghostty_pane_mask},
    {"ghostty_pane_menu_action", Mode::Plain, ghostty_pane_menu_action},
    {"ghostty_pane_binding_action", Mode::Plain, ghostty_pane_binding_action},
    {"ghostty_pane_hit_test", Mode::Plain, ghostty_pane_hit_test},
    {"ghostty_pane_key_owner", Mode::Plain, ghostty_pane_key_owner},
    {"ghostty_pane_alpha", Mode::Plain, ghostty_pane_alpha},
};

// set_window_appearance sends its background to the backdrop while native
// panes are on.
[[maybe_unused]] const bool kBackdropInstalled = [] {
  // Runs during static initialization, for its side effect alone; the constant only gives the
  // lambda something to initialize. The handler captures nothing, so it can be called for as long
  // as the program runs.
  set_backdrop_color_handler([](const std::string& text) { set_backdrop_color(text); });
  return true;
}();

}  // namespace

// The span refers to a table with static storage, so callers may keep it.
std::span<const CommandDef> native_commands() { return kCommands; }

}  // namespace tavik

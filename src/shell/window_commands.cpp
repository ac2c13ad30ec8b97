// Window, application and user-settings commands.
#include "core/commands.h"
#include "core/user_data.h"
#include "core/utf8.h"
#include "native_theme.h"
#include "platform/desktop.h"
#include "platform/file_io.h"
#include "windows/window_manager.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace tavik {

namespace {

// Bounds both reading and saving. The error texts spell the number out, so they have to change
// with it.
constexpr size_t kKeybindingsLimit = 262144;

// Guards g_backdrop, which set_backdrop_color_handler replaces and set_window_appearance copies.
std::mutex g_backdrop_mutex;
// Owned here; null while no handler is set.
std::function<void(const std::string&)>* g_backdrop = nullptr;

Answer window_count(Invocation& inv) { return Answer::ok(inv.app().windows().size()); }

Answer window_close(Invocation& inv) {
  auto w = inv.window();
  // The permission is given by label before close() is called, so it is already in place when the
  // close is handled.
  allow_window_close(w->label());
  w->close();
  return Answer::ok();
}

Answer window_minimize(Invocation& inv) {
  inv.window()->minimize();
  return Answer::ok();
}

Answer window_is_maximized(Invocation& inv) { return Answer::ok(inv.window()->is_maximized()); }

Answer window_toggle_maximize(Invocation& inv) {
  inv.window()->toggle_maximize();
  return Answer::ok();
}

Answer window_button_layout(Invocation&) { return Answer::ok(desktop::button_layout()); }

Answer open_dev_tools(Invocation& inv) {
  inv.window()->open_dev_tools();
  return Answer::ok();
}

Answer app_quit(Invocation& inv) {
  inv.app().exit(0);
  return Answer::ok();
}

// An unknown appearance fails before anything changes. A background, when given, takes one of two
// ways: with TAVIK_GHOSTTY exactly "off" it is parsed and set on the window here, otherwise its
// text goes unparsed to the backdrop handler.
Answer set_window_appearance(Invocation& inv) {
  auto w = inv.window();
  std::string appearance = inv.str("appearance");
  auto background = inv.opt_str("background");
  Appearance a;
  if (appearance == "light") a = Appearance::Light;
  else if (appearance == "dark") a = Appearance::Dark;
  else if (appearance == "auto") a = Appearance::Auto;
  else return Answer::fail("unknown appearance: " + appearance);
  w->set_appearance(a);
  if (!background) return Answer::ok();
  const char* ghostty = std::getenv("TAVIK_GHOSTTY");
  if (ghostty && std::string_view(ghostty) == "off") {
    // Bytes become fractions of 1: "#ff000080" gives 1.0, 0, 0 and 128 / 255, about 0.5. A text
    // that does not parse leaves the background as it was, and the command still answers ok.
    if (auto c = parse_window_color(*background)) w->set_background(c->at(0) / 255.0, c->at(1) / 255.0,
                                                                    c->at(2) / 255.0, c->at(3) / 255.0);
    return Answer::ok();
  }
  std::function<void(const std::string&)> paint;
  {
    // The handler is copied under the lock and called later without it, so a replacement that
    // deletes the stored one cannot pull it away from a paint already posted.
    std::lock_guard lock(g_backdrop_mutex);
    if (g_backdrop) paint = *g_backdrop;
  }
  if (paint) inv.app().post_main([paint, text = *background] { paint(text); });
  return Answer::ok();
}

Answer get_app_profile(Invocation&) {
  auto d = user_data_dir();
  return Answer::ok(Json{{"debug", d.debug}, {"userDir", d.dir}});
}

Answer has_store_identity(Invocation&) { return Answer::ok(false); }

// LC_ALL goes before LANG, and the text is cut at the first "_" or ".": "de_AT.UTF-8" gives "de".
// Nothing left means "en".
Answer get_locale(Invocation&) {
  std::string v;
  if (!env_text("LC_ALL", &v) && !env_text("LANG", &v)) v.clear();
  v = v.substr(0, v.find_first_of("_."));
  if (v.empty()) v = "en";
  return Answer::ok(v);
}

std::string keybindings_path() { return user_data_path(user_data_dir().dir, "keybindings.json"); }

Answer get_user_keybindings(Invocation&) {
  std::string path = keybindings_path();
  struct stat st;
  // A file that cannot be found is no error: the page gets null and can tell it from an empty
  // file.
  if (::stat(path.c_str(), &st) != 0) return Answer::ok(Json{{"json", nullptr}});
  // This refuses an oversized file without reading it. The read below carries the same limit
  // because the file may grow between the two calls.
  if (static_cast<uint64_t>(st.st_size) > kKeybindingsLimit)
    return Answer::fail("getUserKeybindings: exceeds 262144 bytes");
  FileRead r = read_regular_file(path, kKeybindingsLimit);
  if (r.status == ReadStatus::TooLarge) return Answer::fail("getUserKeybindings: exceeds 262144 bytes");
  if (r.status != ReadStatus::Ok) return Answer::fail(r.error);
  // The text travels inside a JSON answer, which has to be UTF-8.
  if (!utf8::valid(r.data)) return Answer::fail("stream did not contain valid UTF-8");
  return Answer::ok(Json{{"json", r.data}});
}

// Only the size is checked; the text is stored as it comes, without being parsed. The folder is
// made first, since the first save may come before it exists.
Answer set_user_keybindings(Invocation& inv) {
  std::string json = inv.str("json");
  if (json.size() > kKeybindingsLimit) return Answer::fail("setUserKeybindings: exceeds 262144 bytes");
  auto dir = user_data_dir().dir;
  if (auto err = make_dirs(dir)) return Answer::fail(*err);
  if (auto err = write_file_atomic(user_data_path(dir, "keybindings.json"), json)) return Answer::fail(*err);
  return Answer::ok();
}

Answer open_user_keybindings(Invocation&) {
  auto dir = user_data_dir().dir;
  std::string path = user_data_path(dir, "keybindings.json");
  struct stat st;
  // A missing file is created as an empty list so the desktop has something to open; an existing
  // one is left as it is.
  if (::stat(path.c_str(), &st) != 0) {
    if (auto err = make_dirs(dir)) return Answer::fail(*err);
    if (auto err = write_file_atomic(path, "[]")) return Answer::fail(*err);
  }
  if (auto err = desktop::open_uri(desktop::file_uri(path))) return Answer::fail(*err);
  return Answer::ok();
}

Answer open_url(Invocation& inv) {
  std::string url = inv.str("url");
  if (!url.starts_with("http://") && !url.starts_with("https://")) return Answer::fail("only http(s) urls");
  if (auto err = desktop::open_uri(url)) return Answer::fail(*err);
  return Answer::ok();
}

Answer reveal_path(Invocation& inv) {
  std::string path = inv.str("path");
  // A relative path would depend on the process's working folder.
  if (path.empty() || path.front() != '/') return Answer::fail("reveal_path: absolute paths only");
  if (auto err = desktop::reveal(path)) return Answer::fail(*err);
  return Answer::ok();
}

// A command function is reachable only through its row here; window_commands hands out a view of
// this table, which lives as long as the program.
constexpr CommandDef kCommands[] = {
    {"window_count", Mode::Plain, window_count},
    {"window_close", Mode::Plain, window_close},
    {"window_minimize", Mode::Plain, window_minimize},
    {"window_is_maximized", Mode::Plain, window_is_maximized},
    {"window_toggle_maximize", Mode::Plain, window_toggle_maximize},
    {"window_button_layout", Mode::Plain, window_button_layout},
    {"open_dev_tools", Mode::Plain, open_dev_tools},
    {"app_quit", Mode::Plain, app_quit},
    {"set_window_appearance", Mode::Plain, set_window_appearance},
    {"get_app_profile", Mode::Plain, get_app_profile},
    {"has_store_identity", Mode::Plain, has_store_identity},
    {"get_locale", Mode::Plain, get_locale},
    {"get_user_keybindings", Mode::Plain, get_user_keybindings},
    {"set_user_keybindings", Mode::Plain, set_user_keybindings},
    {"open_user_keybindings", Mode::Plain, open_user_keybindings},
    {"open_url", Mode::Plain, open_url},
    {"reveal_path", Mode::Plain, reveal_path},
};

}  // namespace

// An empty handler removes the current one. Copies already taken by set_window_appearance stay
// usable after the delete.
void set_backdrop_color_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(g_backdrop_mutex);
  delete g_backdrop;
  g_backdrop = handler ? new std::function<void(const std::string&)>(std::move(handler)) : nullptr;
}

std::span<const CommandDef> window_commands() { return kCommands; }

}  // namespace tavik

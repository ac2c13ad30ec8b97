// The command palette, Go to File and the application menu with real keys
// over native panes: what they list, what they run, and that nothing typed
// into them reaches the shell beneath.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

// Runs a backend command from the page and gives back what it resolves to. The name is quoted with
// js_string, while the arguments go in as dumped JSON, which is already a valid JavaScript
// expression. The await matters: without it the script would hand back a promise instead of the
// answer.
std::string invoke(const std::string& cmd, const json& args = json::object()) {
  return unquote(eval("return await window.__TAVIK__.invoke(" + js_string(cmd) + ", " + args.dump() + ")"));
}

// String() turns a missing id into the text "undefined" or "null", so an empty result is no test
// for "no pane".
std::string focused_pane() { return unquote(eval("return String(window.__tavik.layout.focusedPaneId)")); }
// Puts bytes straight into the terminal, whatever has the keyboard. Tests use it for setup and
// keep real keys for what they check; a command needs its own "\r" to run.
void pty_write(const std::string& id, const std::string& data) { invoke("pty_write", {{"id", id}, {"data", data}}); }
std::string dump(const std::string& id) { return invoke("gl_spike_dump", {{"id", id}}); }

std::string js(const std::string& body) { return unquote(eval(body)); }
// Go to File's element carries the palette class too, so this is also true while that one is open.
const std::string kPaletteOpen = "return String(!!document.querySelector('.palette'))";
const std::string kThemeId = "return document.documentElement.dataset.themeId";

std::string bytes_seen(const std::string& id, const std::string& tag) { return bytes_after_tag(dump(id), tag); }

// GoogleTest builds a new fixture object for each test, so the display, the program and its home
// are static and shared. Panes and settings therefore carry over from one test to the next.
class PaletteE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavik-palette-e2e-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    start();
  }
  static void TearDownTestSuite() {
    // The program goes before the display it was started on. The error_code overload keeps a
    // failed removal from throwing during teardown.
    delete app_;
    delete display_;
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  // The program on the suite's own home, so that what it saves survives a restart.
  static void start() {
    // A program that does not come up (a web process dying as it starts was
    // seen under heavy load) gets a fresh display and another try.
    for (int attempt = 0; attempt < 3 && !(app_ && ready_); ++attempt) {
      delete app_;
      app_ = nullptr;
      // A first attempt reuses a display that is already there, as in the restart test, where only
      // the program is replaced. Later attempts replace both, and the program has been deleted
      // above by then.
      if (attempt > 0 || !display_) {
        delete display_;
        display_ = new Display();
      }
      app_ = new Tavik(*display_, {{"TAVIK_GHOSTTY", "<unset>"}, {"HOME", home_.string()}});
      ready_ = app_->wait_ready() && page_started();
    }
    // xdotool's keys go to whichever X window has the focus, so the program's window is given it
    // before a test types.
    if (ready_) {
      auto windows = x_windows(*display_, *app_);
      if (!windows.empty()) focus_window(*display_, windows[0]);
    }
  }
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a program
  // that did not start.
  void SetUp() override { ASSERT_TRUE(ready_) << app_->stderr_text(); }
  // Escape is sent only when a palette is up; otherwise the key would go to whatever holds the
  // keyboard, such as the shell.
  void TearDown() override {
    // Whatever a test left open closes, so the next one starts from the panes.
    if (js(kPaletteOpen) == "true") keys("Escape");
  }

  // Takes xdotool key names separated by spaces and pressed in order, with chords joined by a plus
  // sign: "Down Down Down" is three presses. Literal text goes through type instead.
  static void keys(const std::string& keys) { display_->x("xdotool key --delay 40 " + keys); }
  static void type(const std::string& text) { display_->x("xdotool type --delay 40 " + text); }
  static void click(const std::string& at) { display_->x("xdotool mousemove " + at + " click 1"); }
  // Once the page's frames have reached the screen (slow under load).
  static void shot(const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    display_->screenshot(screenshot_path(name + ".png"));
  }

  static Display* display_;
  static Tavik* app_;
  static bool ready_;
  static std::filesystem::path home_;
};

Display* PaletteE2E::display_ = nullptr;
Tavik* PaletteE2E::app_ = nullptr;
bool PaletteE2E::ready_ = false;
std::filesystem::path PaletteE2E::home_;

}  // namespace

TEST_F(PaletteE2E, PaletteListsCommandsNarrowsPreviewsThemesAndKeepsThePickAfterARestart) {
  const std::string before = js(kThemeId);
  keys("ctrl+shift+p");
  ASSERT_EQ(wait_for(kPaletteOpen, "true"), "true");
  EXPECT_EQ(js(text_of(".palette-row[data-id=\"workspace.new\"] .palette-key")), "Ctrl+T");
  EXPECT_EQ(js(text_of(".palette-row[data-id=\"palette.toggle\"] .palette-key")), "Ctrl+Shift+P");
  // Counted before anything is typed, while the list is unfiltered. The bound is a loose minimum,
  // so adding commands does not break it.
  const int all = std::stoi(js("return String(document.querySelectorAll('.palette-row').length)"));
  EXPECT_GT(all, 30);
  shot("palette_commands");

  type("tema");
  // every() is true for an empty list, so the length check is what keeps a palette with no rows
  // from passing.
  const std::string only_themes =
      "const r = [...document.querySelectorAll('.palette-row')]; "
      "return String(r.length > 10 && r.every((e) => e.dataset.id.startsWith('theme.set.')))";
  ASSERT_EQ(wait_for(only_themes, "true"), "true");
  // The fourth row is a theme unlike the one shown: moving onto it shows it.
  keys("Down Down Down");
  // Three Downs from the first row land on index 3. slice(10) drops the ten characters of
  // "theme.set.", so "theme.set.nord" gives "nord", the form the page keeps in its themeId.
  const std::string second = js("return document.querySelectorAll('.palette-row')[3].dataset.id.slice(10)");
  // Were this the theme already shown, the next check would pass without any preview happening.
  ASSERT_NE(second, before);
  EXPECT_EQ(wait_for(kThemeId, second), second);
  shot("palette_theme_preview");
  keys("Escape");
  EXPECT_EQ(wait_for(kPaletteOpen, "false"), "false");
  EXPECT_EQ(wait_for(kThemeId, before), before);

  keys("ctrl+shift+p");
  ASSERT_EQ(wait_for(kPaletteOpen, "true"), "true");
  type("nord");
  // Typing alone previews the best match. Waiting for it also makes sure that Return falls on the
  // filtered list and not on the row selected before.
  EXPECT_EQ(wait_for(kThemeId, "nord"), "nord");
  keys("Return");
  EXPECT_EQ(wait_for(kPaletteOpen, "false"), "false");
  EXPECT_EQ(js("return localStorage.getItem('tavik.themePreference')"), "nord");

  // Local storage is written behind the page's back: give it a moment.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The quit is not awaited: the script answers at once instead of depending on a page that is
  // about to go away.
  eval("window.__TAVIK__.invoke('app_quit'); return 1");
  EXPECT_EQ(app_->wait_exit(std::chrono::seconds(10)), 0);
  // start() loops only while the program is missing or not ready. app_ still points to the program
  // that has exited, so without this reset nothing would be started.
  ready_ = false;
  start();
  ASSERT_TRUE(ready_) << app_->stderr_text();
  EXPECT_EQ(wait_for(kThemeId, "nord"), "nord");
  eval("window.__tavik.commands.execute('theme.set.auto'); return 1");
}

TEST_F(PaletteE2E, KeysTypedIntoThePaletteOrAConfirmationNeverReachTheShellAndTheFocusReportsFollow) {
  const std::string id = focused_pane();
  pty_write(id, kByteLoop);
  // Focus reports on: the pane says when it loses and gets the keyboard.
  pty_write(id, "bytes '\\033[?1004h' '\\033[?1004l' F1\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "F1").empty(); })) << dump(id);
  type("ab");
  // Shows that real keys do reach this pane, without which the absence of the palette's text
  // further down would prove nothing.
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "F1") == "ab"; })) << printable(bytes_seen(id, "F1"));

  keys("ctrl+shift+p");
  ASSERT_EQ(wait_for(kPaletteOpen, "true"), "true");
  type("xyz");
  EXPECT_EQ(wait_for("return document.querySelector('.palette-input').value", "xyz"), "xyz");
  keys("Escape");
  ASSERT_EQ(wait_for(kPaletteOpen, "false"), "false");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "F1") == "ab\x1b[O\x1b[I"; }))
      << printable(bytes_seen(id, "F1"));

  // A confirmation: closing the busy pane asks first (a second pane lets it close).
  eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  ASSERT_TRUE(eventually([&] { return js("return String(Object.keys(window.__tavik.layout.panes).length)") == "2"; }));
  eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(id) + "}); return 1");
  ASSERT_TRUE(eventually([&] { return focused_pane() == id; }));
  // Settle the focus moves of the split, then count from here.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // How many focus reports the split causes is left open; the checks below only append to this
  // baseline.
  const std::string settled = bytes_seen(id, "F1");
  keys("ctrl+w");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.confirm-dialog'))", "true"), "true");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "F1") == settled + "\x1b[O"; }))
      << printable(bytes_seen(id, "F1"));
  shot("confirm_over_native_pane");
  type("y");
  keys("Escape");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.confirm-dialog'))", "false"), "false");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "F1") == settled + "\x1b[O\x1b[I"; }))
      << printable(bytes_seen(id, "F1"));
  // A report of regained focus is not yet a working keyboard, so one more real key has to arrive.
  type("c");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "F1") == settled + "\x1b[O\x1b[Ic"; }))
      << printable(bytes_seen(id, "F1"));
  // Ends the byte loop, so that the pane is back at its shell for the tests that follow. Both
  // panes still being there shows that the "y" did not confirm the close.
  type("q");
  EXPECT_EQ(js("return String(Object.keys(window.__tavik.layout.panes).length)"), "2");
}

TEST_F(PaletteE2E, GoToFileSearchesBothWorktreesWithBadgesAndOpensThePick) {
  const std::string repo = (home_ / "repo").string();
  // The steps are chained with &&, so any failure shows in the exit status. The commit comes
  // before the worktree is added, which is why the same file exists in both. The identity is
  // passed on the command line, so the commit needs none configured.
  const std::string setup = "mkdir -p " + repo + "/src/deep && cd " + repo +
                            " && git init -q -b main && printf 'x\\n' > src/deep/alpha_widget.ts"
                            " && printf 'y\\n' > README.md && git add -A"
                            " && git -c user.email=e2e@tavik -c user.name=e2e commit -qm init"
                            " && git worktree add -q ../repo-feat -b feat";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  const std::string id = focused_pane();
  // Every terminal in the repository: its folder is the one folder tab.
  for (const auto& pane : json::parse(js("return JSON.stringify(Object.keys(window.__tavik.layout.panes))")))
    pty_write(pane.get<std::string>(), "cd " + repo + "\r");
  // Yields 0 while the pane's git context is still unknown, so it can be polled from the moment of
  // the cd. The main checkout counts too, hence 2 with the added one.
  const std::string worktrees = "const c = window.__tavik.contexts.get(" + js_string(id) +
                                "); return String(c && c.git && c.git.worktrees ? c.git.worktrees.length : 0)";
  ASSERT_EQ(wait_for(worktrees, "2", std::chrono::seconds(20)), "2");

  keys("ctrl+p");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette.file-find'))", "true"), "true");
  EXPECT_EQ(wait_for(text_of(".palette-scope"), "Searching 2 worktrees"), "Searching 2 worktrees");
  // Not a substring of the file name: "al" comes from "alpha" and "wid" from "widget", so only a
  // fuzzy match finds it.
  type("alwid");
  const std::string rows =
      "return JSON.stringify([...document.querySelectorAll('.file-row')].map((r) => "
      "[r.querySelector('.palette-label').textContent, r.querySelector('.palette-badge').textContent]))";
  const std::string want = "[[\"alpha_widget.ts\",\"main · repo\"],[\"alpha_widget.ts\",\"feat · repo-feat\"]]";
  const std::string got = wait_for(rows, want);
  // Both rows match equally well, so either order is accepted.
  EXPECT_TRUE(got == want || got == "[[\"alpha_widget.ts\",\"feat · repo-feat\"],[\"alpha_widget.ts\",\"main · repo\"]]")
      << got;
  shot("go_to_file");
  // Pick the row of the worktree the terminal is in, with the right sidebar
  // showing it: the file opens in an editor and the tree shows it.
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
  // rfind with position 0 tests for a prefix. If the first badge reads "feat · repo-feat", the
  // result is not 0 and Down moves to the other row.
  if (js("return document.querySelector('.file-row .palette-badge').textContent").rfind("main", 0) != 0) keys("Down");
  keys("Return");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.palette'))", "false"), "false");
  // Names the path in the main checkout, so opening the other worktree's copy of the file would
  // fail here.
  const std::string opened = "return String(Object.values(window.__tavik.layout.panes).some((p) => p.kind === 'editor' && "
                 "p.activePath === " + js_string(repo + "/src/deep/alpha_widget.ts") + "))";
  EXPECT_EQ(wait_for(opened, "true", std::chrono::seconds(20)), "true");
  EXPECT_EQ(wait_for(text_of(".tree-row.is-selected .tree-name"), "alpha_widget.ts"), "alpha_widget.ts");
  shot("go_to_file_opened");
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
}

TEST_F(PaletteE2E, TheMenuButtonOpensTheMenuAndItsItemsRunTheirCommands) {
  // The widest terminal, which has room for the split at the end.
  eval("const l = window.__tavik.layout; const width = (k) => document.querySelector(`[data-pane-id=\"${k}\"]`)"
       "?.getBoundingClientRect().width ?? 0;"
       "const id = Object.keys(l.panes).filter((k) => l.panes[k].kind === 'terminal').sort((a, b) => width(b) - width(a))[0];"
       "window.__tavik.dispatch({type: 'focusPane', id}); return 1");
  ASSERT_NE(centre_on_screen(".app-menu-button"), "");
  click(centre_on_screen(".app-menu-button"));
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.app-menu-panel'))", "true"), "true");
  // The child combinators keep to the top-level rows; entries of an opened submenu would otherwise
  // join the list.
  const std::string top =
      "return [...document.querySelectorAll('.app-menu-panel > .app-menu-sub > .app-menu-row')].map((e) => "
      "e.textContent).join(',')";
  EXPECT_EQ(js(top), "File,View,Edit,Window");
  // Hovering is enough to open a submenu. The second child is View, by the order just checked.
  display_->x("xdotool mousemove " + centre_on_screen(".app-menu-sub:nth-child(2) > .app-menu-row"));
  ASSERT_EQ(wait_for("return String(!!document.querySelector('[data-command=\"palette.toggle\"]'))", "true"), "true");
  EXPECT_EQ(js(text_of("[data-command=\"palette.toggle\"] .app-menu-accel")), "Ctrl+Shift+P");
  shot("app_menu_view");
  click(centre_on_screen("[data-command=\"palette.toggle\"]"));
  EXPECT_EQ(wait_for(kPaletteOpen, "true"), "true");
  EXPECT_EQ(js("return String(!!document.querySelector('.app-menu-panel'))"), "false");
  keys("Escape");
  ASSERT_EQ(wait_for(kPaletteOpen, "false"), "false");

  const std::string panes = "return String(Object.keys(window.__tavik.layout.panes).length)";
  // Earlier tests leave panes behind, so the split is checked as one more than this count and not
  // as a fixed number.
  const int before = std::stoi(js(panes));
  click(centre_on_screen(".app-menu-button"));
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.app-menu-panel'))", "true"), "true");
  display_->x("xdotool mousemove " + centre_on_screen(".app-menu-sub:nth-child(1) > .app-menu-row"));
  ASSERT_EQ(wait_for("return String(!!document.querySelector('[data-command=\"pane.splitRight\"]'))", "true"), "true");
  shot("app_menu_file");
  click(centre_on_screen("[data-command=\"pane.splitRight\"]"));
  EXPECT_EQ(wait_for(panes, std::to_string(before + 1)), std::to_string(before + 1));
}

// The page as a user drives it: terminals drawn by the page, a real shell,
// and keys typed with xdotool into the focused window.
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

std::string focused_pane() { return eval("return String(window.__tavik.layout.focusedPaneId)"); }

size_t pane_count() {
  return static_cast<size_t>(std::stoul(eval("return String(Object.keys(window.__tavik.layout.panes).length)")));
}

// The last number a shell printed after `tag`, or -1.
int last_number_after(const std::string& text, const std::string& tag) {
  std::regex re(tag + "([0-9]+)");
  int n = -1;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    n = std::stoi((*it)[1]);
  return n;
}

// The laid-out rectangles of the active workspace's panes, in page order.
json pane_rects() {
  return json::parse(eval("return JSON.stringify([...document.querySelectorAll('main.workspace section.pane')].map(e => {"
                          "const r = e.getBoundingClientRect();"
                          "return {id: e.dataset.paneId, x: r.x, y: r.y, w: r.width, h: r.height}; }))"),
                     nullptr, false);
}

// A shell that has drawn its prompt.
bool shows_prompt(const std::string& id) {
  return eventually([&] { return screen_text("main", id).find_first_not_of(" \n") != std::string::npos; });
}

// The host's font size, the focused view's and the page's, as "14|14|14px".
const std::string kFontSizes =
    "const t = window.__tavik; const v = t.host.get(t.layout.focusedPaneId);"
    "return t.host.fontSize + '|' + v.term.options.fontSize + '|' +"
    " document.documentElement.style.getPropertyValue('--mono-font-size')";

class PageE2E : public OneWindowSuite<PageE2E> {
 public:
  // The toolkit's own input method, whatever input-method frameworks the
  // machine has installed.
  static std::map<std::string, std::string> environment() {
    return {{"TAVIK_GHOSTTY", "off"}, {"GTK_IM_MODULE", "gtk-im-context-simple"}};
  }

 protected:
  // Nothing the user did may leave an error behind in the page.
  void TearDown() override { EXPECT_EQ(eval("return JSON.stringify(window.__tavikErrors)"), "[]"); }

  static void keys(const std::string& chords) { display_->x("xdotool key --delay 40 " + chords); }
  // Gives the widest pane the keyboard with a click, so a split has room
  // however many panes earlier tests left.
  static void focus_widest_pane() {
    const std::string id = eval(
        "const width = (k) => document.querySelector(`.workspace [data-pane-id=\"${k}\"]`)?.getBoundingClientRect().width ?? 0;"
        "return Object.keys(window.__tavik.layout.panes).sort((a, b) => width(b) - width(a))[0]");
    display_->x("xdotool mousemove " + centre_on_screen("[data-pane-id=\"" + id + "\"] .pane-slot") + " click 1");
    eventually([&] { return focused_pane() == id; });
  }
  static void shoot(const std::string& theme, const std::string& name) {
    eval("window.__tavik.commands.execute('theme.set." + theme + "'); return 1");
    ASSERT_EQ(wait_for("return document.documentElement.dataset.themeId", theme), theme);
    // One more frame after the switch so the terminals are repainted.
    eval("await new Promise(r => setTimeout(r, 800)); return 1");
    ASSERT_TRUE(display_->screenshot(screenshot_path(name)));
  }
};

}  // namespace

TEST_F(PageE2E, TheWindowShowsOneLiveShellThatAnswersTypedText) {
  ASSERT_EQ(pane_count(), 1u);
  std::string id = focused_pane();
  EXPECT_EQ(eval("return window.__tavik.layout.panes[window.__tavik.layout.focusedPaneId].kind"), "terminal");
  ASSERT_TRUE(shows_prompt(id));
  type_line("echo hi");
  EXPECT_TRUE(eventually([&] { return has_line(screen_text("main", id), "hi"); })) << screen_text("main", id);
}

TEST_F(PageE2E, SplitKeysLayOutHalfAndQuartersThenSplitDown) {
  ASSERT_EQ(pane_count(), 1u);
  std::string first = focused_pane();
  keys("ctrl+d");
  ASSERT_TRUE(eventually([] { return pane_count() == 2; }));
  std::string second = focused_pane();
  EXPECT_NE(second, first);
  keys("ctrl+d");
  ASSERT_TRUE(eventually([] { return pane_count() == 3; }));
  std::string third = focused_pane();
  json r;
  ASSERT_TRUE(eventually([&] {
    r = pane_rects();
    return r.is_array() && r.size() == 3 && r[2]["id"] == third;
  })) << r.dump();
  double w0 = r[0]["w"], w1 = r[1]["w"], w2 = r[2]["w"];
  double total = w0 + w1 + w2;
  EXPECT_NEAR(w0 / total, 0.5, 0.01) << r.dump();
  EXPECT_NEAR(w1 / total, 0.25, 0.01) << r.dump();
  EXPECT_NEAR(w2 / total, 0.25, 0.01) << r.dump();
  EXPECT_EQ(r[0]["y"], r[2]["y"]);
  EXPECT_EQ(r[0]["h"], r[2]["h"]);

  // The screenshots are taken wider, so that the right-hand quarter keeps
  // its title beside the window's own controls; each shell then sees the
  // width its pane shows.
  display_->x("xdotool windowsize " + window_ + " 1600 900");
  ASSERT_TRUE(eventually([] { return bounds()["width"] == 1600.0; }));
  std::vector<std::string> ids = {first, second, third};
  for (const auto& id : ids) {
    ASSERT_TRUE(shows_prompt(id));
    std::string shown, seen;
    EXPECT_TRUE(eventually([&] {
      eval("await window.__tavik.runtime.commands.ptyWrite({id: " + js_string(id) +
           ", data: 'echo cols=$(tput cols)\\r'}); return 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      shown = eval("return String(window.__tavik.host.get(" + js_string(id) + ").cols)");
      seen = std::to_string(last_number_after(screen_text("main", id), "cols="));
      return shown == seen;
    })) << id << ": the view has " << shown << " columns, the shell sees " << seen;
  }

  // Something to look at in each pane, then the three in a dark and a light theme.
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string line = "clear; printf '\\033[1mpane " + std::to_string(i + 1) +
                       "\\033[0m  \\033[31mred\\033[0m \\033[32mgreen\\033[0m \\033[34mblue\\033[0m\\n'; ls -a /\r";
    eval("await window.__tavik.runtime.commands.ptyWrite({id: " + js_string(ids[i]) + ", data: " + js_string(line) +
         "}); return 1");
    EXPECT_TRUE(eventually([&] { return screen_text("main", ids[i]).find("green") != std::string::npos; }));
  }
  shoot("dark-plus", "page-three-panes-dark.png");
  shoot("light-plus", "page-three-panes-light.png");
  eval("window.__tavik.commands.execute('theme.set.auto'); return 1");
  display_->x("xdotool windowsize " + window_ + " 1000 700");
  ASSERT_TRUE(eventually([] { return bounds()["width"] == 1000.0; }));

  keys("ctrl+shift+d");
  ASSERT_TRUE(eventually([] { return pane_count() == 4; }));
  std::string below = focused_pane();
  ASSERT_TRUE(eventually([&] {
    r = pane_rects();
    return r.is_array() && r.size() == 4;
  }));
  json upper, lower;
  for (auto& p : r) {
    if (p["id"] == third) upper = p;
    if (p["id"] == below) lower = p;
  }
  ASSERT_TRUE(upper.is_object() && lower.is_object()) << r.dump();
  EXPECT_EQ(below, eval("return window.__tavik.layout.focusedPaneId")) << "the new pane keeps the focus";
  EXPECT_EQ(upper["x"], lower["x"]) << r.dump();
  EXPECT_EQ(upper["w"], lower["w"]) << r.dump();
  EXPECT_GT(static_cast<double>(lower["y"]), static_cast<double>(upper["y"])) << r.dump();
  double hu = upper["h"], hl = lower["h"];
  EXPECT_NEAR(hu / (hu + hl), 0.5, 0.01) << r.dump();
}

TEST_F(PageE2E, NewWorkspaceAndCyclingBackKeepsTheScrollback) {
  std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  type_line("echo keep-$((6*7))");
  ASSERT_TRUE(eventually([&] { return has_line(screen_text("main", id), "keep-42"); })) << screen_text("main", id);
  const std::string active = "return String(window.__tavik.workspaces.get().activeId)";
  const std::string count = "return String(window.__tavik.workspaces.get().workspaces.length)";
  std::string before = eval(active);
  ASSERT_EQ(eval(count), "1");
  keys("ctrl+t");
  ASSERT_EQ(wait_for(count, "2"), "2");
  EXPECT_NE(eval(active), before);
  std::string fresh = focused_pane();
  EXPECT_NE(fresh, id);
  EXPECT_TRUE(shows_prompt(fresh));
  EXPECT_EQ(eval("return String(!!document.querySelector('section.pane[data-pane-id=" + js_string(id) + "]'))"),
            "false");
  keys("ctrl+Next");
  EXPECT_EQ(wait_for(active, before), before);
  EXPECT_EQ(focused_pane(), id);
  EXPECT_EQ(wait_for("return String(!!document.querySelector('section.pane[data-pane-id=" + js_string(id) + "]'))",
                     "true"),
            "true");
  EXPECT_TRUE(has_line(screen_text("main", id), "keep-42")) << screen_text("main", id);
  // The shell behind it is the same live one.
  type_line("echo again-$((6*7))");
  EXPECT_TRUE(eventually([&] { return has_line(screen_text("main", id), "again-42"); })) << screen_text("main", id);
}

TEST_F(PageE2E, ResizingTheWindowChangesTheColumnsTheShellSees) {
  std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  type_line("echo cols=$(tput cols)");
  int before = -1;
  ASSERT_TRUE(eventually([&] { return (before = last_number_after(screen_text("main", id), "cols=")) > 0; }))
      << screen_text("main", id);
  display_->x("xdotool windowsize " + window_ + " 1600 800");
  ASSERT_TRUE(eventually([] { return bounds()["width"] == 1600.0; }))
      << probe("{\"bounds\":\"main\"}");
  // The view refits after the window has settled; ask again until the shell
  // sees the new width.
  int after = before;
  EXPECT_TRUE(eventually(
      [&] {
        type_line("echo cols=$(tput cols)");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        after = last_number_after(screen_text("main", id), "cols=");
        return after > before;
      },
      std::chrono::seconds(40)))
      << before << " -> " << after;
  EXPECT_EQ(eval("return String(window.__tavik.host.get(" + js_string(id) + ").cols)"), std::to_string(after));
  display_->x("xdotool windowsize " + window_ + " 1000 700");
  EXPECT_TRUE(eventually([] { return bounds()["width"] == 1000.0; }));
}

TEST_F(PageE2E, ZoomKeysChangeTheFontSizeWithinTenToTwentyFour) {
  ASSERT_EQ(eval(kFontSizes), "14|14|14px");
  keys("ctrl+equal");
  EXPECT_EQ(wait_for("return String(window.__tavik.host.fontSize)", "15"), "15");
  // Eleven more steps up end at 24, so the one step down after them shows 23.
  keys("ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal ctrl+equal "
       "ctrl+equal ctrl+equal ctrl+minus");
  EXPECT_EQ(wait_for(kFontSizes, "23|23|23px"), "23|23|23px");
  std::string down;
  for (int i = 0; i < 16; ++i) down += "ctrl+minus ";
  keys(down + "ctrl+equal");
  EXPECT_EQ(wait_for(kFontSizes, "11|11|11px"), "11|11|11px");
  keys("ctrl+0");
  EXPECT_EQ(wait_for(kFontSizes, "14|14|14px"), "14|14|14px");
}

TEST_F(PageE2E, AnUnbindingInTheKeybindingsFileTakesEffectOnRefocus) {
  std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  // Bound by default: Ctrl+K clears the terminal.
  type_line("echo gone-$((6*7))");
  ASSERT_TRUE(eventually([&] { return has_line(screen_text("main", id), "gone-42"); }));
  keys("ctrl+k");
  EXPECT_TRUE(eventually([&] { return !has_line(screen_text("main", id), "gone-42"); })) << screen_text("main", id);

  std::filesystem::create_directories(app_->home() + "/.tavik");
  std::ofstream(app_->home() + "/.tavik/keybindings.json") << R"([{"key":"ctrl+k","command":"-"}])";
  eval("window.__focus = {in: 0, out: 0}; window.addEventListener('focus', () => window.__focus.in++);"
       "window.addEventListener('blur', () => window.__focus.out++); return 1");
  // Away to another program's window and, once the page has seen the focus
  // go, back.
  std::string other = display_->x("xmessage -geometry +1400+900 away >/dev/null 2>&1 & echo $!");
  std::string other_window = display_->x("timeout 20 xdotool search --sync --onlyvisible --class Xmessage | head -1");
  ASSERT_FALSE(other_window.empty());
  focus_window(*display_, other_window);
  bool away = eventually([] { return eval("return String(window.__focus.out)") != "0"; });
  focus_window(*display_, window_);
  if (!other.empty()) ::kill(std::stoi(other), SIGTERM);
  ASSERT_TRUE(away);
  ASSERT_TRUE(eventually([] { return eval("return String(window.__focus.in)") != "0"; }));
  // Let the page read the file it was told about.
  eval("await new Promise(r => setTimeout(r, 500)); return 1");

  type_line("echo kept-$((6*7))");
  ASSERT_TRUE(eventually([&] { return has_line(screen_text("main", id), "kept-42"); }));
  keys("ctrl+k");
  // Keys go out in order: once the next line shows, Ctrl+K has been handled.
  type_line("echo after-$((6*7))");
  ASSERT_TRUE(eventually([&] { return has_line(screen_text("main", id), "after-42"); })) << screen_text("main", id);
  EXPECT_TRUE(has_line(screen_text("main", id), "kept-42")) << screen_text("main", id);
}

TEST_F(PageE2E, ExitClosesThePane) {
  focus_widest_pane();
  size_t n = pane_count();
  std::string kept = focused_pane();
  keys("ctrl+d");
  ASSERT_TRUE(eventually([&] { return pane_count() == n + 1; }));
  std::string id = focused_pane();
  ASSERT_NE(id, kept);
  ASSERT_TRUE(shows_prompt(id));
  type_line("exit");
  EXPECT_TRUE(eventually([&] { return pane_count() == n; }));
  EXPECT_EQ(eval("return String(" + js_string(id) + " in window.__tavik.layout.panes)"), "false");
  EXPECT_EQ(eval("const l = window.__tavik.layout; return String(l.focusedPaneId in l.panes)"), "true");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('section.pane[data-pane-id=" + js_string(id) + "]'))",
                     "false"),
            "false");
}

// A closed pane's terminal stops its cursor blink: a timer left running would
// hold the whole terminal (scrollback, drawing context) for as long as the
// page lives, one more with every pane closed.
TEST_F(PageE2E, AClosedPaneLeavesNoCursorBlinkTimerBehind) {
  // The page's intervals, counted from here on.
  eval("if (!window.__liveIntervals) { const live = new Set(); const set = window.setInterval.bind(window);"
       " const clear = window.clearInterval.bind(window);"
       " window.setInterval = (...a) => { const id = set(...a); live.add(id); return id; };"
       " window.clearInterval = (id) => { live.delete(id); clear(id); }; window.__liveIntervals = live; } return 1");
  eval("window.__intervalsBefore = new Set(window.__liveIntervals); return 1");
  const std::string since = "return JSON.stringify([...window.__liveIntervals].filter(i => !window.__intervalsBefore.has(i)))";
  focus_widest_pane();
  const size_t n = pane_count();
  keys("ctrl+d");
  ASSERT_TRUE(eventually([&] { return pane_count() == n + 1; }));
  const std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  // The new pane has the keyboard, so its cursor blinks.
  json blinking;
  ASSERT_TRUE(eventually([&] { return !(blinking = json::parse(eval(since))).empty(); }));
  keys("ctrl+w");
  ASSERT_TRUE(eventually([&] { return pane_count() == n; }));
  json left;
  EXPECT_TRUE(eventually(
      [&] {
        left = json::parse(eval(since));
        return std::none_of(blinking.begin(), blinking.end(),
                            [&](const json& i) { return std::find(left.begin(), left.end(), i) != left.end(); });
      },
      std::chrono::seconds(5)))
      << "still running: " << left.dump() << " of " << blinking.dump();
}

namespace {

// The last rows of the page's view of a session, scrollback included.
std::string last_rows(const std::string& id) {
  return eval("const v = window.__tavik.host.get(" + js_string(id) + "); const b = v.term.buffer.active; let s = '';"
              "for (let i = Math.max(0, b.length - 6); i < b.length; i++) s += b.getLine(i).translateToString(true) + '\\n';"
              "return s");
}

// What the view has written to xterm.js and not yet seen parsed.
size_t page_backlog(const std::string& id) {
  const std::string n = eval("return String(window.__tavik.host.get(" + js_string(id) + ").flow.pendingChars)");
  return n.empty() || !std::isdigit(static_cast<unsigned char>(n[0])) ? 0 : std::stoul(n);
}

}  // namespace

// Far more than xterm.js keeps unparsed (it throws away what comes past 50
// million characters): the program waits for the page, and all of it shows.
TEST_F(PageE2E, AFloodLargerThanThePageHoldsShowsToItsEnd) {
  std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  type_line("clear; yes flood-0123456789-abcdefghijklmnopqrstuvwxyz | head -c 100000000; echo; echo FLOOD-$((6*7))-END");
  size_t peak = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually(
      [&] {
        peak = std::max(peak, page_backlog(id));
        return has_line(last_rows(id), "FLOOD-42-END");
      },
      std::chrono::seconds(240)))
      << last_rows(id);
  std::printf("the flood took %.1f s; the page held at most %zu characters unparsed\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), peak);
  // Bounded by the flow control, far below what xterm.js would drop.
  EXPECT_LT(peak, 20'000'000u);
  type_line("echo after-$((6*7))");
  EXPECT_TRUE(eventually([&] { return has_line(last_rows(id), "after-42"); })) << last_rows(id);
}

// A key typed into an endless flood is answered once the little the page
// holds is drawn, not after everything the program wrote before it.
TEST_F(PageE2E, CtrlCStopsAnEndlessFloodPromptly) {
  // Wide enough that no line of the flood wraps.
  focus_widest_pane();
  std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  type_line("clear; yes endless-0123456789");
  ASSERT_TRUE(eventually([&] { return has_line(last_rows(id), "endless-0123456789"); }));
  // Long enough for a page without flow control to fall far behind.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  keys("ctrl+c");
  type_line("echo stopped-$((6*7))");
  EXPECT_TRUE(eventually([&] { return has_line(last_rows(id), "stopped-42"); }, std::chrono::seconds(30)))
      << last_rows(id);
}

TEST(PageE2ESpanish, TheSpanishLocaleShowsTheSpanishTexts) {
  Display display;
  Tavik app(display, {{"TAVIK_GHOSTTY", "off"}, {"LANG", "es_ES.UTF-8"}, {"LC_ALL", "<unset>"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  auto attr = [](const std::string& selector, const std::string& name) {
    return eval("const e = document.querySelector(" + js_string(selector) + "); return e ? e.getAttribute(" +
                js_string(name) + ") : 'none'");
  };
  EXPECT_EQ(attr(".chrome-leading .icon-btn", "aria-label"), "Mostrar u ocultar la barra lateral");
  EXPECT_EQ(attr(".chrome-trailing .icon-btn", "aria-label"), "Mostrar u ocultar la barra lateral derecha");
  EXPECT_EQ(eval("return [...document.querySelectorAll('.window-caption-btn')].map(b => b.title).join('|')"),
            "Minimizar|Maximizar|Cerrar la ventana");
  // A confirmation, in Spanish from title to buttons.
  std::string id = eval("return window.__tavik.layout.focusedPaneId");
  eval("await window.__tavik.runtime.commands.ptyWrite({id: " + js_string(id) + ", data: 'sleep 100\\r'}); return 1");
  ASSERT_EQ(wait_for("return String((await window.__TAVIK__.invoke('list_busy_terminals', {all: null})).length)", "1"),
            "1");
  eval("document.querySelector('.window-caption-btn.is-close').click(); return 1");
  EXPECT_EQ(wait_for("const e = document.querySelector('.confirm-title'); return e ? e.textContent : 'none'",
                     "¿Cerrar esta ventana?"),
            "¿Cerrar esta ventana?");
  EXPECT_EQ(eval("return document.querySelector('.confirm-body').textContent"),
            "Estos procesos siguen en ejecución: sleep. Al cerrar esta ventana se terminarán.");
  EXPECT_EQ(eval("return [...document.querySelectorAll('.confirm-buttons button')].map(b => b.textContent).join('|')"),
            "Cancelar|Cerrar");
  EXPECT_EQ(eval("return JSON.stringify(window.__tavikErrors)"), "[]");
}

// A dead key's mark is typed and the Enter after it arrives; the size
// reports in pixels (text area, cell) are answered.
TEST_F(PageE2E, DeadKeysAndPixelSizeReportsReachTheShell) {
  focus_widest_pane();
  const std::string id = focused_pane();
  ASSERT_TRUE(shows_prompt(id));
  const auto type_into = [&](const std::string& line) {
    eval("await window.__tavik.runtime.commands.ptyWrite({id: " + js_string(id) + ", data: " + js_string(line) +
         "}); return 1");
  };
  display_->x("setxkbmap de");
  type_into("clear; IFS= read -r x; echo \"got[$x]\"\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  keys("dead_circumflex space Return");
  EXPECT_TRUE(eventually([&] { return screen_text("main", id).find("got[^]") != std::string::npos; }))
      << screen_text("main", id);
  keys("ctrl+c");
  display_->x("setxkbmap us");

  type_into("clear; printf '\\033[16t\\033[14t'; IFS= read -rs -t 3 -d t a; IFS= read -rs -t 3 -d t b;"
            " echo \"px[${a#?}|${b#?}]\"\r");
  std::smatch m;
  const std::regex reply("px\\[\\[6;(\\d+);(\\d+)\\|\\[4;(\\d+);(\\d+)\\]");
  std::string text;
  ASSERT_TRUE(eventually([&] {
    text = screen_text("main", id);
    return std::regex_search(text, m, reply);
  })) << text;
  const int cell_h = std::stoi(m[1]), cell_w = std::stoi(m[2]);
  EXPECT_GT(cell_h, 0);
  EXPECT_GT(cell_w, 0);
  const int rows = std::stoi(eval("return String(window.__tavik.host.get(" + js_string(id) + ").rows)"));
  const int cols = std::stoi(eval("return String(window.__tavik.host.get(" + js_string(id) + ").cols)"));
  // The page's cells may be fractions of a pixel, each report rounded.
  EXPECT_NEAR(std::stoi(m[3]), rows * cell_h, rows) << text;
  EXPECT_NEAR(std::stoi(m[4]), cols * cell_w, cols) << text;
}

// Window controls with the pointer and keyboard: the caption buttons and a
// header drag under a window manager, the quit confirmation with two windows,
// and what agent states in three panes look like in a dark and a light theme.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

// The centre of the first element matching `selector`, in window coordinates.
std::pair<int, int> centre_of(const std::string& selector) {
  json c = json::parse(eval("const e = document.querySelector(" + js_string(selector) + "); if (!e) return 'null';"
                            "const r = e.getBoundingClientRect();"
                            "return JSON.stringify([Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)])"),
                       nullptr, false);
  if (!c.is_array()) return {-1, -1};
  return {c[0].get<int>(), c[1].get<int>()};
}

void click(const Display& display, const std::string& window, std::pair<int, int> at) {
  display.x("xdotool mousemove --window " + window + " " + std::to_string(at.first) + " " + std::to_string(at.second) +
            " click 1");
}

std::string wm_state(const Display& display, const std::string& window) {
  return display.x("xprop -id " + window + " WM_STATE | grep 'window state'");
}

}  // namespace

TEST(ControlsE2E, CaptionButtonsMinimizeMaximizeAndCloseAndAHeaderDragMovesTheWindow) {
  Display display;
  WindowManager wm(display);
  Tavik app(display, {{"TAVIK_GHOSTTY", "off"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  std::string win = the_window(display, app);
  ASSERT_FALSE(win.empty());
  ASSERT_EQ(wait_for("return [...document.querySelectorAll('.window-caption-btn')].map(b => b.title).join('|')",
                     "Minimize|Maximize|Close Window"),
            "Minimize|Maximize|Close Window");
  json start;
  ASSERT_TRUE(eventually([&] { return (start = bounds()).is_object() && start["width"] == 1000.0; })) << start.dump();

  // A press on the header where no control is, then the pointer moves: the
  // window follows it.
  json spot = json::parse(
      eval("const h = document.querySelector('.pane-header'); const r = h.getBoundingClientRect();"
           "const y = Math.round(r.y + r.height / 2);"
           "for (let x = Math.round(r.x) + 4; x < r.right; x += 4) {"
           "  const e = document.elementFromPoint(x, y);"
           "  if (e && e.closest('[data-tavik-drag-region]') && !e.closest('button, [data-tavik-no-drag]'))"
           "    return JSON.stringify([x, y]); }"
           "return 'null'"),
      nullptr, false);
  ASSERT_TRUE(spot.is_array()) << spot.dump();
  display.x("xdotool mousemove --window " + win + " " + std::to_string(spot[0].get<int>()) + " " +
            std::to_string(spot[1].get<int>()) + " mousedown 1");
  // The move starts once the press has gone through the page to the window
  // manager; until then the pointer moves in small steps.
  auto dx = [&](const json& b) { return static_cast<double>(b["x"]) - static_cast<double>(start["x"]); };
  auto dy = [&](const json& b) { return static_cast<double>(b["y"]) - static_cast<double>(start["y"]); };
  json moved = start;
  for (int i = 0; i < 100 && dx(moved) < 120; ++i) {
    display.x("xdotool mousemove_relative -- " + std::string(dx(moved) > 0 ? "20 10" : "2 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    json b = bounds();
    if (b.is_object()) moved = b;
  }
  display.x("xdotool mouseup 1");
  EXPECT_TRUE(eventually([&] {
    json b = bounds();
    if (b.is_object()) moved = b;
    return dx(moved) > 120 && dy(moved) > 60;
  })) << start.dump() << " -> " << moved.dump();
  EXPECT_EQ(moved["width"], 1000.0);
  // Released: the pointer moves on its own again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  json left = bounds();
  display.x("xdotool mousemove_relative -- 30 30");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(bounds(), left);
  // A click there is over before the page asks for the move: no move starts,
  // or the window manager would carry the window until the next click.
  display.x("xdotool mousemove --window " + win + " " + std::to_string(spot[0].get<int>()) + " " +
            std::to_string(spot[1].get<int>()) + " click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  display.x("xdotool mousemove_relative -- 60 40");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(bounds(), left);

  // Maximize fills the screen; the button then restores.
  const std::string maximized = "return String(await window.__TAVIK__.invoke('window_is_maximized', {}))";
  click(display, win, centre_of(".window-caption-btn[title='Maximize']"));
  EXPECT_EQ(wait_for(maximized, "true"), "true");
  EXPECT_TRUE(eventually([] { return bounds()["width"] == 1920.0; })) << bounds().dump();
  EXPECT_EQ(wait_for("return String(!!document.querySelector(\".window-caption-btn[title='Restore']\"))", "true"), "true");
  click(display, win, centre_of(".window-caption-btn[title='Restore']"));
  EXPECT_EQ(wait_for(maximized, "false"), "false");
  EXPECT_TRUE(eventually([] { return bounds()["width"] == 1000.0; })) << bounds().dump();

  // Minimize hides the window until it is activated again.
  ASSERT_NE(wm_state(display, win).find("Normal"), std::string::npos) << wm_state(display, win);
  click(display, win, centre_of(".window-caption-btn[title='Minimize']"));
  EXPECT_TRUE(eventually([&] { return wm_state(display, win).find("Iconic") != std::string::npos; }))
      << wm_state(display, win);
  display.x("xdotool windowactivate --sync " + win);
  EXPECT_TRUE(eventually([&] { return wm_state(display, win).find("Normal") != std::string::npos; }))
      << wm_state(display, win);

  // With nothing running, close ends the program.
  EXPECT_EQ(eval("return JSON.stringify(window.__tavikErrors)"), "[]");
  click(display, win, centre_of(".window-caption-btn.is-close"));
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), 0) << app.stderr_text();
}

TEST(ControlsE2E, QuittingWithTwoWindowsOpenSaysSo) {
  Display display;
  Tavik app(display, {{"TAVIK_GHOSTTY", "off"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  std::string main_window = the_window(display, app);
  ASSERT_FALSE(main_window.empty());
  // A second terminal moved out into a window of its own.
  eval("await window.__tavik.commands.get('terminal.new').run(); return 1");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "2"), "2");
  eval("await window.__tavik.commands.get('pane.detach').run(); return 1");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}") == "[{\"label\":\"main\"},{\"label\":\"detach-1\"}]"; }));
  ASSERT_TRUE(eventually([&] { return app.stderr_text().find("page-load Finished detach-1") != std::string::npos; }));

  focus_window(display, main_window);
  display.x("xdotool key ctrl+q");
  EXPECT_EQ(wait_for(text_of(".confirm-title"), "Quit Tavik?"), "Quit Tavik?");
  EXPECT_EQ(eval(text_of(".confirm-body")), "2 windows are open.");
  EXPECT_EQ(eval("return [...document.querySelectorAll('.confirm-buttons button')].map(b => b.textContent).join('|')"),
            "Cancel|Quit");
  display.x("xdotool key Escape");
  EXPECT_EQ(wait_for(text_of(".confirm-dialog"), "none"), "none");
  EXPECT_EQ(probe("{\"windows\":1}"), "[{\"label\":\"main\"},{\"label\":\"detach-1\"}]");
  EXPECT_TRUE(app.running());

  display.x("xdotool key ctrl+q");
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Quit Tavik?"), "Quit Tavik?");
  // The dialog's own button has the focus: Enter quits.
  ASSERT_EQ(wait_for("return document.activeElement.textContent", "Quit"), "Quit");
  display.x("xdotool key Return");
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), 0) << app.stderr_text();
}

TEST(ControlsE2E, ThreePanesInThreeAgentStatesInADarkAndALightTheme) {
  Display display;
  Tavik app(display, {{"TAVIK_GHOSTTY", "off"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  eval("await window.__tavik.commands.get('pane.splitRight').run(); return 1");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "2"), "2");
  eval("await window.__tavik.commands.get('pane.splitRight').run(); return 1");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "3"), "3");
  std::vector<std::string> ids =
      json::parse(eval("return JSON.stringify([...document.querySelectorAll('section.pane')].map(e => e.dataset.paneId))"));
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(eval("return window.__tavik.layout.focusedPaneId"), ids[2]);
  struct Agent {
    std::string signals, glyph;
  };
  const std::string osc = "printf '\\033]777;notify;tavik://agent;";
  // "done" lasts until the session's next output, so nothing is printed after
  // it; it shows as such only in the focused pane, the last one opened.
  const Agent agents[] = {
      {osc + "working|kind=claude|title=Refactor the parser\\007'", "Agent working"},
      {osc + "working|kind=codex|title=Fix the flaky test\\007'; " + osc + "awaiting|reason=permission\\007'",
       "Agent needs your permission"},
      {osc + "working|kind=claude|title=Write the notes\\007'; sleep 2; " + osc + "done\\007'", "Agent finished"},
  };
  // What the program said of each agent, for a failure's message.
  eval("window.__agentLog = []; window.__tavik.runtime.bus.subscribe('agent/state', (p) => "
       "window.__agentLog.push(JSON.stringify(p))); return 1");
  for (size_t i = 0; i < 3; ++i) {
    for (int tries = 0; tries < 100 && screen_text("main", ids[i]).find_first_not_of(" \n") == std::string::npos; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string line = "clear; echo 'pane " + std::to_string(i + 1) + "'; " + agents[i].signals + "; sleep 600\r";
    eval("await window.__tavik.runtime.commands.ptyWrite({id: " + js_string(ids[i]) + ", data: " + js_string(line) +
         "}); return 1");
  }
  for (size_t i = 0; i < 3; ++i) {
    std::string glyph = "const e = document.querySelector('section.pane[data-pane-id=" + js_string(ids[i]) +
                        "] .pane-header .agent-glyph'); return e ? e.getAttribute('title') : 'none'";
    EXPECT_EQ(wait_for(glyph, agents[i].glyph, std::chrono::seconds(20)), agents[i].glyph)
        << i << "\n" << eval("return window.__agentLog.join('\\n')") << "\n" << screen_text("main", ids[i]);
  }
  // Wide enough that the right-hand quarter keeps its title beside the
  // window's own controls.
  std::string win = the_window(display, app);
  ASSERT_FALSE(win.empty());
  display.x("xdotool windowsize " + win + " 1600 900");
  ASSERT_TRUE(eventually([] { return bounds()["width"] == 1600.0; })) << bounds().dump();
  if (eval("return String(!!document.querySelector('.sidebar-row'))") != "true")
    eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.sidebar-row'))", "true"), "true");
  for (const std::string theme : {"dark-plus", "light-plus"}) {
    eval("window.__tavik.commands.execute('theme.set." + theme + "'); return 1");
    ASSERT_EQ(wait_for("return document.documentElement.dataset.themeId", theme), theme);
    eval("await new Promise(r => setTimeout(r, 800)); return 1");
    EXPECT_TRUE(display.screenshot(screenshot_path("agents-three-panes-" + theme + ".png")));
  }
  EXPECT_EQ(eval("return JSON.stringify(window.__tavikErrors)"), "[]");
}

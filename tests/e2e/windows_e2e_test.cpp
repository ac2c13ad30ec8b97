// Panes leaving their window in the real program: detached windows under
// Xvfb, the session following its pane, a drag from one window over another,
// and a drop on empty screen.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

// Calls a command from a window's page; the answer as JSON text, or
// "rejected: " and the error.
std::string invoke(const std::string& label, const std::string& cmd, const std::string& args) {
  return eval("try { return JSON.stringify(await window.__TAVIK__.invoke('" + cmd + "', " + args +
                  ")); } catch (e) { return 'rejected: ' + e; }",
              label);
}

bool app_window_listed(const std::string& label) {
  return probe("{\"windows\":1}").find("\"" + label + "\"") != std::string::npos;
}

// Starts a shell in `label`'s page and attaches a view that keeps its output
// in window.__out[id].
std::string new_terminal(const std::string& label) {
  std::string id = eval(
      "const T = window.__TAVIK__; const {id} = await T.invoke('pty_create', {cols: 80, rows: 24});"
      "window.__out = window.__out || {}; window.__out[id] = '';"
      "const ch = new T.Channel(); ch.onmessage = m => { window.__out[id] += m.chunk; };"
      "await T.invoke('pty_attach', {id, cols: 80, rows: 24, onOutput: ch}); return id;",
      label);
  return id;
}

std::string attach(const std::string& label, const std::string& id) {
  return eval(
      "const T = window.__TAVIK__; window.__out = window.__out || {}; window.__out['" + id + "'] = '';"
      "const ch = new T.Channel(); ch.onmessage = m => { window.__out['" + id + "'] += m.chunk; };"
      "await T.invoke('pty_attach', {id: '" + id + "', cols: 80, rows: 24, onOutput: ch}); return 'ok';",
      label);
}

std::string output(const std::string& label, const std::string& id) {
  return eval("return (window.__out || {})['" + id + "'] || ''", label);
}

// The terminal ids of a window's page once its start-up is over: its panes
// are laid out and window_hello lists each of them. Empty on time-out.
std::vector<std::string> page_terminals(const std::string& label) {
  std::vector<std::string> ids;
  bool settled = eventually([&] {
    json shown = json::parse(
        eval("const t = window.__tavik; if (!t) return 'null';"
             "return JSON.stringify(Object.values(t.layout.panes).filter(p => p.kind === 'terminal').map(p => p.id))",
             label),
        nullptr, false);
    if (!shown.is_array() || shown.empty()) return false;
    json hello = json::parse(invoke(label, "window_hello", "{}"), nullptr, false);
    if (!hello.is_object()) return false;
    for (const auto& id : shown) {
      bool listed = false;
      for (const auto& t : hello["terminals"]) listed = listed || t["id"] == id;
      if (!listed) return false;
    }
    ids = shown.get<std::vector<std::string>>();
    return true;
  });
  return settled ? ids : std::vector<std::string>{};
}

// Runs one of the page's own commands, as its key binding would; the
// command's answer as text.
std::string run_page_command(const std::string& label, const std::string& command) {
  return eval("return String(await window.__tavik.commands.get('" + command + "').run())", label);
}

// The ids window_hello lists for a window.
std::vector<std::string> hello_ids(const std::string& label) {
  std::vector<std::string> ids;
  json hello = json::parse(invoke(label, "window_hello", "{}"), nullptr, false);
  if (hello.is_object())
    for (const auto& t : hello["terminals"]) ids.push_back(t["id"]);
  return ids;
}

bool page_shows(const std::string& label, const std::string& id) {
  return eval("const t = window.__tavik; return !!(t && t.layout.panes['" + id + "'] && t.host.get('" + id + "'))",
              label) == "true";
}

// Records the drag events a window receives in window.__dnd.
void record_drag_events(const std::string& label) {
  eval("window.__dnd = []; const T = window.__TAVIK__;"
       "for (const n of ['dnd/enter', 'dnd/over', 'dnd/leave', 'dnd/drop'])"
       "  await T.event.listen(n, e => window.__dnd.push([n, e.payload]));"
       "return 1",
       label);
}

json drag_events(const std::string& label) {
  return json::parse(eval("return JSON.stringify(window.__dnd || [])", label), nullptr, false);
}

class WindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pages draw the terminals here, so the tests can read what they show.
    app = std::make_unique<Tavik>(display, std::map<std::string, std::string>{{"TAVIK_GHOSTTY", "off"}});
    ASSERT_TRUE(app->wait_ready()) << app->stderr_text();
    ASSERT_TRUE(page_ready("main"));
    // The page opens a terminal of its own at start; a session made before
    // that could be taken for one of its own.
    main_terminals = page_terminals("main");
    ASSERT_EQ(main_terminals.size(), 1u) << app->stderr_text();
  }
  // A script sent before the page has loaded would wait out the probe's
  // time limit, so the load is awaited first.
  bool page_ready(const std::string& label) {
    std::string line = "[tavik] page-load Finished " + label + " ";
    return eventually([&] { return app->stderr_text().find(line) != std::string::npos; }) &&
           eval("return 1", label) == "1";
  }

  Display display;
  std::unique_ptr<Tavik> app;
  std::vector<std::string> main_terminals;
};

TEST_F(WindowsE2E, DetachingATerminalOpensAWindowThatHoldsItsSession) {
  // A second terminal, opened and then detached by the page's own commands.
  std::string id = run_page_command("main", "terminal.new");
  ASSERT_EQ(id.rfind("t", 0), 0u) << id;
  ASSERT_TRUE(eventually([&] { return page_terminals("main").size() == 2; }));
  // A view of the test's own stands for the old one in main.
  ASSERT_EQ(attach("main", id), "ok");
  EXPECT_EQ(run_page_command("main", "pane.detach"), "undefined");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
  ASSERT_TRUE(page_ready("detach-1")) << app->stderr_text();
  EXPECT_FALSE(page_shows("main", id));
  json b = bounds("detach-1");
  EXPECT_EQ(b["width"], 900.0) << b.dump();
  EXPECT_EQ(b["height"], 620.0) << b.dump();

  json hello = json::parse(invoke("detach-1", "window_hello", "{}"));
  EXPECT_EQ(hello["windowId"], "detach-1");
  EXPECT_EQ(hello["isMain"], false);
  ASSERT_EQ(hello["terminals"].size(), 1u) << hello.dump();
  EXPECT_EQ(hello["terminals"][0]["id"], id);
  EXPECT_EQ(hello["editorPanes"], json::array());
  EXPECT_EQ(hello_ids("main"), main_terminals);

  // The new window's page shows the session and gets its output from now
  // on; the old view nothing.
  ASSERT_TRUE(eventually([&] { return page_terminals("detach-1") == std::vector<std::string>{id}; }));
  invoke("detach-1", "pty_write", "{id: '" + id + "', data: 'echo moved-$((6*7))\\r'}");
  EXPECT_TRUE(eventually([&] { return screen_text("detach-1", id).find("moved-42") != std::string::npos; }))
      << screen_text("detach-1", id);
  EXPECT_EQ(output("main", id).find("moved-42"), std::string::npos);
  EXPECT_EQ(hello_ids("detach-1"), std::vector<std::string>{id});

  // So do the session's context events.
  eval("window.__ctx = []; await window.__TAVIK__.event.listen('pty/context', e => window.__ctx.push(e.payload));"
       "return 1",
       "detach-1");
  eval("window.__ctx = []; await window.__TAVIK__.event.listen('pty/context', e => window.__ctx.push(e.payload));"
       "return 1",
       "main");
  EXPECT_EQ(invoke("detach-1", "pty_write", "{id: '" + id + "', data: 'cd /tmp\\r'}"), "null");
  EXPECT_TRUE(eventually([&] {
    return eval("return window.__ctx.some(c => c.id === '" + id + "' && c.context.cwd === '/tmp')", "detach-1") ==
           "true";
  })) << eval("return JSON.stringify(window.__ctx)", "detach-1");
  EXPECT_EQ(eval("return window.__ctx.length", "main"), "0");

  EXPECT_EQ(invoke("main", "pane_detach", "{payload: {kind: 'terminal', id: 't999'}}"), "rejected: unknown terminal");
  EXPECT_EQ(probe("{\"windows\":1}"), "[{\"label\":\"main\"},{\"label\":\"detach-1\"}]");
  EXPECT_EQ(invoke("main", "pane_detach", "{payload: {kind: 'terminal'}}"),
            "rejected: invalid args `payload` for command `pane_detach`: missing field `id`");
}

TEST_F(WindowsE2E, EditorPaneAndClosingAWindowEndsOnlyItsSessions) {
  std::string pane =
      "{id: 'e1', cwd: '/w', files: [{path: '/w/a.rs'}], activePath: '/w/a.rs', dirty: [{path: '/w/a.rs', text: "
      "'new', savedText: 'old'}]}";
  EXPECT_EQ(invoke("main", "pane_detach", "{payload: {pane: " + pane + ", kind: 'editor'}}"), "null");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
  ASSERT_TRUE(page_ready("detach-1"));
  const std::string expected =
      R"({"windowId":"detach-1","isMain":false,"terminals":[],"editorPanes":[{"id":"e1","cwd":"/w","files":[{"path":"/w/a.rs"}],"activePath":"/w/a.rs","dirty":[{"path":"/w/a.rs","text":"new","savedText":"old"}]}]})";
  EXPECT_EQ(invoke("detach-1", "window_hello", "{}"), expected);
  EXPECT_EQ(invoke("detach-1", "window_hello", "{}"), expected);

  // A session moved into the editor's window ends with it; one in main stays.
  std::string moved = new_terminal("main");
  std::string stays = new_terminal("main");
  ASSERT_EQ(invoke("main", "pane_detach", "{payload: {kind: 'terminal', id: '" + moved + "'}}"), "null");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-2") != std::string::npos; }));
  ASSERT_TRUE(page_ready("detach-2"));
  eval("setTimeout(() => window.__TAVIK__.invoke('window_close'), 50); return 1", "detach-2");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-2") == std::string::npos; }));
  EXPECT_EQ(invoke("main", "pty_write", "{id: '" + moved + "', data: 'x'}"), "rejected: unknown terminal");
  EXPECT_EQ(invoke("main", "pty_write", "{id: '" + stays + "', data: 'x'}"), "null");
  EXPECT_EQ(invoke("detach-1", "window_hello", "{}"), expected);
}

TEST_F(WindowsE2E, ADragOverAnotherWindowAndDrops) {
  json mb = bounds("main");
  ASSERT_TRUE(mb.is_object());
  double mx = mb["x"], my = mb["y"], mw = mb["width"];
  // The dragged pane is one the page opened; its first terminal stays.
  std::string id = run_page_command("main", "terminal.new");
  ASSERT_TRUE(eventually([&] { return page_terminals("main").size() == 2; }));
  auto start = [&] {
    return invoke("main", "pane_drag_start", "{meta: {kind: 'terminal', paneId: '" + id + "', title: 'Shell'}}");
  };
  auto move = [&](double cx, double cy) {
    return invoke("main", "pane_drag_move", "{clientX: " + std::to_string(cx) + ", clientY: " + std::to_string(cy) + "}");
  };
  auto drop = [&](double cx, double cy) {
    return invoke("main", "pane_drag_drop",
                  "{clientX: " + std::to_string(cx) + ", clientY: " + std::to_string(cy) + ", payload: {kind: 'terminal', id: '" +
                      id + "', title: 'Shell', cwd: '/'}}");
  };

  // Dropped right of the main window, on empty screen: a new window centred
  // on the pointer, 20 pixels above it.
  double sx = mx + mw + 450, sy = my + 300;
  ASSERT_EQ(start(), "null");
  EXPECT_EQ(drop(sx - mx, sy - my), R"({"outcome":"newWindow","windowId":"detach-1"})");
  ASSERT_TRUE(page_ready("detach-1"));
  json db;
  EXPECT_TRUE(eventually([&] {
    db = bounds("detach-1");
    return db.is_object() && db["x"] == sx - 450 && db["y"] == sy - 20;
  })) << db.dump();
  json hello = json::parse(invoke("detach-1", "window_hello", "{}"));
  ASSERT_EQ(hello["terminals"].size(), 1u);
  EXPECT_EQ(hello["terminals"][0]["id"], id);
  // The source page lets go of the pane without ending its session.
  eval("window.__tavik.dispatch({type: 'closePane', id: '" + id + "'}); window.__tavik.host.detachView('" + id +
       "'); return 1");
  ASSERT_TRUE(eventually([&] { return page_terminals("detach-1") == std::vector<std::string>{id}; }));
  EXPECT_EQ(hello_ids("main"), main_terminals);

  // Back to main by a drag from detach-1, which is the source now.
  record_drag_events("main");
  record_drag_events("detach-1");
  double dx = db["x"], dy = db["y"];
  auto from_detached = [&](const std::string& cmd, double screen_x, double screen_y, const std::string& extra) {
    return invoke("detach-1", cmd,
                  "{clientX: " + std::to_string(screen_x - dx) + ", clientY: " + std::to_string(screen_y - dy) + extra +
                      "}");
  };
  ASSERT_EQ(invoke("detach-1", "pane_drag_start", "{meta: ['terminal', '" + id + "', 'Shell']}"), "null");
  EXPECT_EQ(from_detached("pane_drag_move", mx + 100, my + 50, ""), "null");
  EXPECT_EQ(from_detached("pane_drag_move", mx + 110, my + 60, ""), "null");
  EXPECT_EQ(from_detached("pane_drag_move", dx + 300, dy + 300, ""), "null");  // over itself: no target
  EXPECT_EQ(from_detached("pane_drag_move", mx + 120, my + 70, ""), "null");
  EXPECT_EQ(move(1, 1), "rejected: pane_drag_move: caller is not the drag source");
  std::string payload = ", payload: {kind: 'terminal', id: '" + id + "', title: 'Shell', cwd: '/'}";
  EXPECT_EQ(from_detached("pane_drag_drop", mx + 130, my + 80, payload),
            R"({"outcome":"movedToWindow","windowId":"main"})");
  json events;
  ASSERT_TRUE(eventually([&] {
    events = drag_events("main");
    return events.size() >= 5;
  })) << events.dump();
  auto name = [&](size_t i) { return events[i][0].get<std::string>(); };
  EXPECT_EQ(name(0), "dnd/enter");
  EXPECT_EQ(events[0][1]["clientX"], 100.0);
  EXPECT_EQ(events[0][1]["clientY"], 50.0);
  EXPECT_EQ(events[0][1]["meta"], (json{{"kind", "terminal"}, {"paneId", id}, {"title", "Shell"}}));
  EXPECT_EQ(name(1), "dnd/over");
  EXPECT_EQ(events[1][1]["clientX"], 110.0);
  EXPECT_EQ(name(2), "dnd/leave");
  EXPECT_EQ(name(3), "dnd/enter");
  EXPECT_EQ(name(4), "dnd/drop");
  EXPECT_EQ(events[4][1]["clientX"], 130.0);
  EXPECT_EQ(events[4][1]["payload"], (json{{"kind", "terminal"}, {"id", id}, {"title", "Shell"}, {"cwd", "/"}}));
  EXPECT_EQ(drag_events("detach-1"), json::array()) << "the source window is never shown its own drag";
  // Main's page takes the dropped pane in and shows the session live.
  ASSERT_TRUE(eventually([&] { return page_shows("main", id); }));
  std::vector<std::string> in_main = hello_ids("main");
  EXPECT_NE(std::find(in_main.begin(), in_main.end(), id), in_main.end());
  EXPECT_EQ(in_main.size(), 2u);
  EXPECT_EQ(hello_ids("detach-1"), std::vector<std::string>{});
  EXPECT_TRUE(eventually([&] {
    auto now = page_terminals("main");
    return std::find(now.begin(), now.end(), id) != now.end();
  }));
  invoke("main", "pty_write", "{id: '" + id + "', data: 'echo back-$((6*7))\\r'}");
  EXPECT_TRUE(eventually([&] { return screen_text("main", id).find("back-42") != std::string::npos; }))
      << screen_text("main", id);

  // A drop with no drag, and a cancel with none.
  EXPECT_EQ(drop(10, 10), "rejected: pane_drag_drop: no drag in progress");
  EXPECT_EQ(invoke("main", "pane_drag_cancel", "{}"), "null");
}

// With a window manager a window can be minimized; a minimized window is
// never the target of a drop, even where it lies.
TEST(WindowsE2EManaged, AMinimizedWindowIsNoDropTarget) {
  Display display;
  WindowManager wm(display);
  {
    Tavik app(display);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_EQ(page_terminals("main").size(), 1u) << app.stderr_text();
    json mb = bounds("main");
    ASSERT_TRUE(mb.is_object());
    double mx = mb["x"], my = mb["y"], mw = mb["width"];
    std::string id = eval("const {id} = await window.__TAVIK__.invoke('pty_create', {cols: 80, rows: 24});"
                          "await window.__TAVIK__.invoke('pty_attach', {id, cols: 80, rows: 24, onOutput: new "
                          "window.__TAVIK__.Channel()}); return id;");
    auto drop_at = [&](double sx, double sy) {
      invoke("main", "pane_drag_start", "{meta: ['terminal', '" + id + "', 'Shell']}");
      return invoke("main", "pane_drag_drop",
                    "{clientX: " + std::to_string(sx - mx) + ", clientY: " + std::to_string(sy - my) +
                        ", payload: ['terminal', '" + id + "', 'Shell', '/']}");
    };
    double sx = mx + mw + 460, sy = my + 200;
    ASSERT_EQ(drop_at(sx, sy), R"({"outcome":"newWindow","windowId":"detach-1"})");
    ASSERT_TRUE(eventually([] { return app_window_listed("detach-1"); }));
    std::string line = "[tavik] page-load Finished detach-1 ";
    ASSERT_TRUE(eventually([&] { return app.stderr_text().find(line) != std::string::npos; }));
    // Centred on the point, 20 pixels above it, and on the 1920x1080 screen.
    const double want_x = std::min(sx - 450, 1920.0 - 900), want_y = std::min(sy - 20, 1080.0 - 620);
    json db;
    ASSERT_TRUE(eventually([&] {
      db = bounds("detach-1");
      return db.is_object() && db["width"] == 900.0 && db["x"] == want_x && db["y"] == want_y;
    })) << "placed by its corner under a window manager too: " << db.dump();
    // Hand the session back to main, which the drop below starts from.
    eval("await window.__TAVIK__.invoke('pty_attach', {id: '" + id +
             "', cols: 80, rows: 24, onOutput: new window.__TAVIK__.Channel()}); return 1",
         "main");
    double tx = static_cast<double>(db["x"]) + 450, ty = static_cast<double>(db["y"]) + 300;
    invoke("detach-1", "window_minimize", "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(drop_at(tx, ty), R"({"outcome":"newWindow","windowId":"detach-2"})");
  }
}

}  // namespace

// One theme choice holds in every window: with an editor in a second window,
// a theme picked in the main window colours the main window's native
// terminals and the other window's editor, and a later choice made in the
// other window replaces it in both.
TEST(ThemeAcrossWindowsE2E, OneChoiceColoursEveryWindowsTerminalsAndEditors) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const auto loaded = [&](const std::string& label) {
    return eventually([&] { return app.stderr_text().find("[tavik] page-load Finished " + label + " ") != std::string::npos; }) &&
           eval("return 1", label) == "1";
  };
  ASSERT_TRUE(loaded("main"));
  ASSERT_TRUE(eventually([] { return eval("return String(!!document.querySelector('.pane-slot'))") == "true"; }));
  char tmpl[] = "/tmp/tavik-theme-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string file = dir + "/notes.txt";
  std::ofstream(file) << "saved\n";
  const std::string pane = "{id: 'e1', cwd: '" + dir + "', files: [{path: '" + file + "'}], activePath: '" + file + "', dirty: []}";
  ASSERT_EQ(invoke("main", "pane_detach", "{payload: {pane: " + pane + ", kind: 'editor'}}"), "null");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
  ASSERT_TRUE(loaded("detach-1"));
  const std::string editor_bg =
      "const e = document.querySelector('.cm-editor'); return e ? getComputedStyle(e).backgroundColor : 'none'";
  ASSERT_TRUE(eventually([&] { return eval(editor_bg, "detach-1").rfind("rgb", 0) == 0; })) << eval(editor_bg, "detach-1");

  // A point of the main window's terminal that the other window does not cover.
  const auto terminal_point = [&]() -> std::optional<std::pair<int, int>> {
    const json r = json::parse(eval("const b = document.querySelector('.pane-slot').getBoundingClientRect();"
                                    "return JSON.stringify([b.left, b.top, b.right, b.bottom])"),
                               nullptr, false);
    const json m = bounds("main"), d = bounds("detach-1");
    if (!r.is_array() || !m.is_object() || !d.is_object()) return std::nullopt;
    const int ox = static_cast<int>(m["x"].get<double>()), oy = static_cast<int>(m["y"].get<double>());
    for (const auto& [px, py] : {std::pair{r[0].get<double>() + 6, r[3].get<double>() - 6},
                                 std::pair{r[2].get<double>() - 6, r[3].get<double>() - 6},
                                 std::pair{r[2].get<double>() - 6, r[1].get<double>() + 40}}) {
      const int x = ox + static_cast<int>(px), y = oy + static_cast<int>(py);
      const bool covered = x >= d["x"].get<double>() && x < d["x"].get<double>() + d["width"].get<double>() &&
                           y >= d["y"].get<double>() && y < d["y"].get<double>() + d["height"].get<double>();
      if (!covered) return std::pair{x, y};
    }
    return std::nullopt;
  };
  const auto terminal_colour = [&](const std::string& shot) -> std::string {
    const auto at = terminal_point();
    const std::string png = screenshot_path(shot + ".png");
    if (!at || !display.screenshot(png)) return "no point";
    char spec[64];
    std::snprintf(spec, sizeof spec, "%%[pixel:p{%d,%d}]", at->first, at->second);
    FILE* p = ::popen(("convert " + png + " -format '" + spec + "' info:- 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[128];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  };
  const struct {
    const char* window;
    const char* command;
    const char* id;
    const char* pixel;  // the theme's surface as ImageMagick names a pixel
    const char* css;
  } choices[] = {{"main", "theme.set.nord", "nord", "srgb(46,52,64)", "rgb(46, 52, 64)"},
                 {"detach-1", "theme.set.quiet-light", "quiet-light", "srgb(245,245,245)", "rgb(245, 245, 245)"}};
  for (const auto& c : choices) {
    eval("window.__tavik.commands.execute('" + std::string(c.command) + "'); return 1", c.window);
    for (const char* label : {"main", "detach-1"})
      EXPECT_EQ(wait_for("return document.documentElement.dataset.themeId", c.id, std::chrono::seconds(10), label), c.id)
          << c.command << " in " << c.window << ", seen in " << label;
    EXPECT_EQ(wait_for(editor_bg, c.css, std::chrono::seconds(10), "detach-1"), c.css) << c.command;
    // The other window's answer to the appearance change comes a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string seen;
    EXPECT_TRUE(eventually([&] { return (seen = terminal_colour(std::string("theme_") + c.id)) == c.pixel; },
                           std::chrono::seconds(10)))
        << c.command << ": the main window's terminal shows " << seen;
  }
  std::filesystem::remove_all(dir);
}

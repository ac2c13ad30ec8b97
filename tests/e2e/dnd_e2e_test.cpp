// Panes dragged with the real pointer under a window manager: onto a pane's
// edge, onto sidebar rows and the sidebar footer, cancelled with Escape, and
// out of one window into another or onto the desktop, the live session
// going with the pane.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

struct Pt {
  int x, y;
};

std::string str(Pt p) { return std::to_string(p.x) + " " + std::to_string(p.y); }

// The screen point at fractions (fx, fy) of the first element matching
// `selector` in a window's page; (-1, -1) when there is none.
Pt at(const std::string& label, const std::string& selector, double fx, double fy) {
  json b = bounds(label);
  json r = json::parse(eval("const e = document.querySelector(" + js_string(selector) +
                                "); if (!e) return 'null'; const r = e.getBoundingClientRect();"
                                "return JSON.stringify([r.x, r.y, r.width, r.height])",
                            label),
                       nullptr, false);
  if (!b.is_object() || !r.is_array()) return {-1, -1};
  return {static_cast<int>(std::lround(b["x"].get<double>() + r[0].get<double>() + r[2].get<double>() * fx)),
          static_cast<int>(std::lround(b["y"].get<double>() + r[1].get<double>() + r[3].get<double>() * fy))};
}

std::string pill(const std::string& id) { return "[data-pane-id=\"" + id + "\"] .pane-title"; }
std::string pane(const std::string& id) { return ".workspace [data-pane-id=\"" + id + "\"]"; }

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Presses the primary button at `from` and moves to `to` in steps, as a hand would.
void press_and_move(const Display& d, Pt from, Pt to, int steps = 10) {
  d.x("xdotool mousemove " + str(from) + " mousedown 1");
  pause(120);
  for (int i = 1; i <= steps; ++i) {
    Pt p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    d.x("xdotool mousemove " + str(p));
    pause(60);
  }
  // A hand rests a moment at the end, never quite still.
  for (int dx : {1, -1, 1, -1}) {
    pause(150);
    d.x("xdotool mousemove_relative -- " + std::to_string(dx) + " 0");
  }
  pause(250);
}

void release(const Display& d) {
  d.x("xdotool mouseup 1");
  pause(300);
}

const char* const kDragState =
    "const s = window.__tavik.dnd.store.get(); return JSON.stringify(s.active ? {mode: s.mode, target: s.target} : {})";

std::string drag_state(const std::string& label) { return eval(kDragState, label); }

// The drag state once it is `want`, or the last one seen; the page hears the
// pointer a little after the X server moved it.
std::string drag_state_becomes(const std::string& label, const std::string& want) {
  return wait_for(kDragState, want, std::chrono::seconds(10), label);
}

std::string run_page_command(const std::string& label, const std::string& command) {
  return eval("return String(await window.__tavik.commands.get('" + command + "').run())", label);
}

std::string layout_json(const std::string& label) {
  return eval("return JSON.stringify(window.__tavik.workspaces.get())", label);
}

bool page_loaded(const Tavik& app, const std::string& label) {
  std::string line = "[tavik] page-load Finished " + label + " ";
  return eventually([&] { return app.stderr_text().find(line) != std::string::npos; }) &&
         page_started(label, std::chrono::seconds(45));
}

std::string terminal_ids(const std::string& label) {
  return eval("return Object.values(window.__tavik.workspaces.get().workspaces).flatMap(w => Object.keys(w.layout.panes)).sort().join(',')",
              label);
}

void type_into(const std::string& label, const std::string& id, const std::string& text) {
  eval("await window.__TAVIK__.invoke('pty_write', {id: " + js_string(id) + ", data: " + js_string(text) +
           "}); return 1",
       label);
}

// What runs in the session, as the close question would name it; empty when idle.
std::string busy_name(const std::string& id) {
  return eval("return String((await window.__TAVIK__.invoke('list_busy_terminals', {all: true}))"
              ".filter(b => b.id === " + js_string(id) + ").map(b => b.name).join(','))");
}

// Where the page last saw the pointer and what lies there, for a failure's message.
std::string pointer_seen(const std::string& label) {
  return eval("const s = window.__tavik.dnd.store.get(); if (!s.active) return 'idle';"
              "const e = document.elementFromPoint(s.ghost.x, s.ghost.y);"
              "return JSON.stringify([s.ghost.x, s.ghost.y, e ? e.className : null, innerWidth, innerHeight])",
              label);
}

#define EXPECT_DRAG(label, want) EXPECT_EQ(drag_state_becomes(label, want), want) << pointer_seen(label)

// Opens a file as the file tree would, in a window's page.
void open_file(const std::string& label, const std::string& path, const std::string& cwd) {
  eval("await window.__tavik.commands.get('file.open').run({path: " + js_string(path) + ", cwd: " + js_string(cwd) +
           "}); return 1",
       label);
}

// The editor pane of a window that lists `path`; empty when none does.
std::string editor_of(const std::string& label, const std::string& path) {
  return eval("const s = window.__tavik.workspaces.get(); for (const w of s.workspaces) for (const p of Object.values(w.layout.panes))"
              "  if (p.kind === 'editor' && p.files.some(f => f.path === " + js_string(path) + ")) return p.id; return ''",
              label);
}

// What a window holds of a file: its text and "dirty" or "clean"; "none" when no pane holds it.
std::string held(const std::string& label, const std::string& path) {
  return eval("const id = (() => { const s = window.__tavik.workspaces.get(); for (const w of s.workspaces)"
              "  for (const p of Object.values(w.layout.panes)) if (p.kind === 'editor' && p.files.some(f => f.path === " +
                  js_string(path) + ")) return p.id; })();"
              "const pe = id && window.__tavik.editor.core.host.get(id); const path = " + js_string(path) + ";"
              "return pe && pe.has(path) ? pe.textOf(path) + '|' + (pe.isDirty(path) ? 'dirty' : 'clean') : 'none'",
              label);
}

std::string tab(const std::string& path) { return "[data-editor-tab=\"" + path + "\"]"; }

std::string slurp_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool window_listed(const std::string& label) {
  return probe("{\"windows\":1}").find("\"" + label + "\"") != std::string::npos;
}

// What a window shows of a terminal pane: its header's agent glyph and title,
// its status bar, its sidebar row, and the session record they are drawn from.
std::string pane_view(const std::string& label, const std::string& id) {
  return eval("const id = " + js_string(id) + "; const p = document.querySelector(`.workspace [data-pane-id=\"${id}\"]`);"
              "if (!p) return 'no pane';"
              "const s = window.__tavik.workspaces.get(); const w = s.workspaces.find(w => w.layout.panes[id]);"
              "const leaves = []; const walk = n => { if (!n) return; if (n.paneId) leaves.push(n.paneId); else (n.children || []).forEach(walk); };"
              "walk(w.layout.root); const given = (w.paneOrder ?? []).filter(x => leaves.includes(x));"
              "const order = [...given, ...leaves.filter(x => !given.includes(x))];"
              "const row = document.querySelector(`.group-slot[data-workspace-id=\"${w.id}\"] .row-slot[data-row-index=\"${order.indexOf(id)}\"]`);"
              "const text = (root, sel) => root?.querySelector(sel)?.textContent ?? null;"
              "const kind = (root, sel) => { const e = root?.querySelector(sel); return e ? e.getAttribute('class') + ':' + (e.getAttribute('title') ?? '') : null; };"
              "const r = window.__tavik.sessions.get().get(id);"
              "return JSON.stringify({glyph: kind(p, '.pane-status > *'), title: text(p, '.pane-title'),"
              "  folder: text(p, '.status-folder'), branch: text(p, '.status-branch'), pr: !!p.querySelector('.status-pr'),"
              "  diff: text(p, '.pane-statusbar .diff-counts'), row: {icon: kind(row, '.row-icon > *'), label: text(row, '.row-label'),"
              "  meta: text(row, '.row-meta'), status: kind(row, '.row-status > *')},"
              "  record: r ? {title: r.title, agentKind: r.agentKind, agent: r.agent?.state.kind ?? null, command: r.command,"
              "  cwd: r.cwd, branch: r.git?.label ?? null} : null})",
              label);
}

// The open confirmation's title and body; empty when none is open.
std::string question(const std::string& label) {
  return eval("const d = document.querySelector('.confirm-dialog'); return d ? d.textContent : ''", label);
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class DndE2E : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> env) {
    wm = std::make_unique<WindowManager>(display);
    app = std::make_unique<Tavik>(display, std::move(env));
    ASSERT_TRUE(app->wait_ready()) << app->stderr_text();
    ASSERT_TRUE(page_loaded(*app, "main")) << app->stderr_text();
    eventually([&] { return (windows = x_windows(display, *app)).size() == 1; });
    ASSERT_EQ(windows.size(), 1u);
    // A known place and size, so the desktop beside it is free.
    display.x("xdotool windowsize --sync " + windows[0] + " 1000 640 windowmove --sync " + windows[0] + " 20 40");
    pause(500);
  }

  void TearDown() override {
    if (!HasFailure() || !app) return;
    // Whether the native side still answers when a page does not.
    std::fprintf(stderr, "--- windows: %s\n--- the program's standard error ---\n%s\n", probe("{\"windows\":1}").c_str(),
                 app->stderr_text().c_str());
  }

  // Types `text` at the end of `path`'s text in its editor pane, with real keys.
  void type_at_end(const std::string& label, const std::string& path, const std::string& text) {
    std::string id = editor_of(label, path);
    display.x("xdotool mousemove " + str(at(label, tab(path), 0.5, 0.5)) + " click 1");
    pause(300);
    display.x("xdotool mousemove " + str(at(label, pane(id) + " .cm-content", 0.5, 0.3)) + " click 1");
    pause(200);
    display.x("xdotool key ctrl+End type --delay 40 " + js_string(text));
    pause(300);
  }

  Display display;
  std::unique_ptr<WindowManager> wm;
  std::unique_ptr<Tavik> app;
  std::vector<std::string> windows;
};

TEST_F(DndE2E, InsideAWindowPanesSplitAtEdgesRowsReorderTheFooterMakesAWorkspaceAndEscapeCancels) {
  start({{"TAVIK_GHOSTTY", "off"}});
  if (HasFatalFailure()) return;
  std::string first = eval("return window.__tavik.layout.focusedPaneId");
  std::string second = run_page_command("main", "terminal.new");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "2"), "2");
  pause(400);

  // Sidebar rows: the second row dropped on the upper half of the first.
  press_and_move(display, at("main", ".row-slot[data-row-index=\"1\"]", 0.5, 0.5),
                 at("main", ".row-slot[data-row-index=\"0\"]", 0.5, 0.3));
  EXPECT_DRAG("main", R"({"mode":"local","target":{"kind":"sidebarRow","workspaceId":")" +
                eval("return window.__tavik.workspaces.get().activeId") + R"(","index":0}})");
  release(display);
  EXPECT_EQ(eval("return window.__tavik.workspaces.get().workspaces[0].paneOrder.join(',')"), second + "," + first);
  EXPECT_EQ(eval("return window.__tavik.layout.root.orientation"), "row") << "rows reorder, the panes stay put";

  // The second pane's title pill onto the bottom edge of the first: a split
  // there. The screenshot shows the ghost and the highlighted half.
  press_and_move(display, at("main", pill(second), 0.3, 0.5), at("main", pane(first), 0.5, 0.9));
  EXPECT_DRAG("main", R"({"mode":"local","target":{"kind":"paneZone","paneId":")" + first +
                                    R"(","zone":"bottom"}})");
  EXPECT_EQ(eval("return String(!!document.querySelector('.drag-ghost .pane-title') && "
                 "!!document.querySelector('" + pane(first) + " .pane-drop-zone.zone-bottom'))"),
            "true");
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-split-drag.png")));
  release(display);
  EXPECT_EQ(eval("const r = window.__tavik.layout.root; return r.orientation + ':' + r.children.map(c => c.paneId).join(',')"),
            "column:" + first + "," + second);
  EXPECT_DRAG("main", "{}");

  // Escape in the middle of a drag: nothing changes, nothing is dropped.
  focus_window(display, windows[0]);
  std::string before = layout_json("main");
  press_and_move(display, at("main", pill(second), 0.3, 0.5), at("main", pane(first), 0.1, 0.5));
  EXPECT_TRUE(eventually([] { return drag_state("main") != "{}"; })) << drag_state("main");
  display.x("xdotool key Escape");
  pause(200);
  EXPECT_DRAG("main", "{}");
  release(display);
  EXPECT_EQ(layout_json("main"), before);

  // Onto the sidebar footer: a new workspace holding the pane.
  press_and_move(display, at("main", pill(second), 0.3, 0.5), at("main", ".sidebar-footer", 0.5, 0.5));
  EXPECT_DRAG("main", R"({"mode":"local","target":{"kind":"sidebarNew"}})");
  EXPECT_EQ(eval("return document.querySelector('.sidebar-footer').textContent"), "Drop to create a workspace");
  release(display);
  EXPECT_EQ(eval("const s = window.__tavik.workspaces.get(); return s.workspaces.map(w => Object.keys(w.layout.panes).join('+')).join(' ')"),
            first + " " + second);
  EXPECT_EQ(eval("const s = window.__tavik.workspaces.get(); return String(s.activeId === s.workspaces[1].id)"), "true");
}

TEST_F(DndE2E, APaneDraggedIntoAnotherWindowTakesItsLiveSessionAndOntoTheDesktopOpensAWindow) {
  start({{"TAVIK_GHOSTTY", "off"}});
  if (HasFatalFailure()) return;
  std::string first = eval("return window.__tavik.layout.focusedPaneId");
  std::string moving = run_page_command("main", "terminal.new");
  std::string detached = run_page_command("main", "terminal.new");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "3"), "3") << terminal_ids("main");

  // A second window, for the third terminal.
  eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(detached) + "}); return 1");
  EXPECT_EQ(run_page_command("main", "pane.detach"), "undefined");
  ASSERT_TRUE(page_loaded(*app, "detach-1")) << app->stderr_text();
  ASSERT_TRUE(eventually([&] { return (windows = x_windows(display, *app)).size() == 2; }));
  display.x("xdotool windowmove --sync " + windows[1] + " 1080 60");
  ASSERT_EQ(wait_for("return String(window.innerWidth > 0)", "true", std::chrono::seconds(45), "detach-1"), "true");
  ASSERT_EQ(terminal_ids("detach-1"), detached);

  // Scrollback, then a running top, in the pane that will move.
  type_into("main", moving, "for i in $(seq 1 150); do echo scroll-$i; done; top -d 2\r");
  ASSERT_TRUE(eventually([&] { return screen_text("main", moving).find("PID USER") != std::string::npos; }))
      << screen_text("main", moving);
  std::string busy = busy_name(moving);

  // Out of main and over detach-1's pane: its indicator shows, main's does not.
  press_and_move(display, at("main", pill(moving), 0.3, 0.5), at("detach-1", pane(detached), 0.1, 0.5), 16);
  EXPECT_DRAG("detach-1", R"({"mode":"remote","target":{"kind":"paneZone","paneId":")" + detached +
                                        R"(","zone":"left"}})");
  EXPECT_EQ(eval("return String(!!document.querySelector('.drag-ghost.is-label') && "
                 "!!document.querySelector('.pane-drop-zone.zone-left'))", "detach-1"),
            "true");
  pause(800);
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-cross-window-drag.png")));
  release(display);

  // The pane now lives in detach-1, left of the one there, with its session.
  ASSERT_TRUE(eventually([&] { return terminal_ids("detach-1") == std::min(moving, detached) + "," + std::max(moving, detached); }))
      << terminal_ids("detach-1") << app->stderr_text();
  EXPECT_EQ(eval("return window.__tavik.layout.root.children.map(c => c.paneId).join(',')", "detach-1"),
            moving + "," + detached);
  EXPECT_EQ(terminal_ids("main"), first);
  EXPECT_DRAG("detach-1", "{}");
  ASSERT_TRUE(eventually([&] { return screen_text("detach-1", moving).find("PID USER") != std::string::npos; }))
      << screen_text("detach-1", moving);
  // top goes on drawing there: its clock line changes.
  std::string seen = screen_text("detach-1", moving);
  EXPECT_TRUE(eventually([&] { return screen_text("detach-1", moving) != seen; }));
  EXPECT_EQ(busy_name(moving), busy);
  // Its scrollback came along (top's clearing took the last screenful, here as there).
  std::string text = screen_text("detach-1", moving);
  EXPECT_NE(text.find("\nscroll-1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nscroll-100\n"), std::string::npos) << text;
  type_into("detach-1", moving, "q");
  EXPECT_TRUE(eventually([&] { return busy_name(moving).empty(); }));
  type_into("detach-1", moving, "echo after-$((6*7))\r");
  EXPECT_TRUE(eventually([&] { return screen_text("detach-1", moving).find("after-42") != std::string::npos; }))
      << screen_text("detach-1", moving);

  // Main's only pane dragged out onto the desktop stays where it is.
  press_and_move(display, at("main", pill(first), 0.3, 0.5), Pt{700, 900}, 12);
  release(display);
  pause(500);
  EXPECT_EQ(terminal_ids("main"), first);
  EXPECT_EQ(probe("{\"windows\":1}"), R"([{"label":"main"},{"label":"detach-1"}])");

  // Out of detach-1 onto the desktop: a new window holds it.
  eval("const T = window.__TAVIK__; const orig = T.invoke.bind(T); window.__calls = [];"
       "T.invoke = (c, a) => { if (c.startsWith('pane_drag')) window.__calls.push(c + ' ' + JSON.stringify(a));"
       "return orig(c, a).then(v => { window.__calls.push('ok ' + c + JSON.stringify(v)); return v; }, e => { window.__calls.push('err ' + c + e); throw e; }); };"
       "for (const n of ['pointerdown','pointerup','blur','pointercancel']) window.addEventListener(n, e => window.__calls.push(n + ' ' + e.clientX + ',' + e.clientY), true);"
       "window.__tavik.dnd.store.subscribe(s => window.__calls.push('state ' + s.active + ' ' + JSON.stringify(s.target)));"
       "return 1", "detach-1");
  press_and_move(display, at("detach-1", pill(moving), 0.3, 0.5), Pt{1400, 900}, 12);
  release(display);
  ASSERT_TRUE(page_loaded(*app, "detach-2")) << eval("return JSON.stringify(window.__calls)", "detach-1") << probe("{\"windows\":1}");
  EXPECT_EQ(terminal_ids("detach-2"), moving);
  EXPECT_EQ(terminal_ids("detach-1"), detached);
  type_into("detach-2", moving, "echo still-$((6*7))\r");
  EXPECT_TRUE(eventually([&] { return screen_text("detach-2", moving).find("still-42") != std::string::npos; },
                         std::chrono::seconds(45)))
      << screen_text("detach-2", moving);
}

// Editor tabs with unsaved text dragged with the real pointer: from a pane on
// the window's top row (its tabs drag panes, never the window) to another
// pane's edge, onto the sidebar's "new workspace" row, and into another
// window's editor pane, which holds the text before this one lets go of it; a
// file open there with other unsaved text is the user's question.
TEST_F(DndE2E, EditorTabsKeepTheirUnsavedTextAcrossPanesWorkspacesAndWindows) {
  start({{"TAVIK_GHOSTTY", "off"}});
  if (HasFatalFailure()) return;
  const std::string proj = app->home() + "/proj";
  ASSERT_EQ(std::system(("mkdir -p " + proj).c_str()), 0);
  for (const char* f : {"a.ts", "b.ts", "c.ts"}) write_file(proj + "/" + f, std::string("// ") + f + "\n");
  const std::string a = proj + "/a.ts", b = proj + "/b.ts", c = proj + "/c.ts";
  std::string term = eval("return window.__tavik.layout.focusedPaneId");
  open_file("main", a, proj);
  open_file("main", b, proj);
  std::string ed = editor_of("main", b);
  ASSERT_FALSE(ed.empty());
  ASSERT_EQ(editor_of("main", a), ed);
  ASSERT_EQ(wait_for("return String(!!document.querySelector('" + pane(ed) + " .cm-content'))", "true"), "true");
  focus_window(display, windows[0]);
  type_at_end("main", b, "// draft");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true"), "true");
  const std::string draft = "// b.ts\n// draft|dirty";
  ASSERT_EQ(held("main", b), draft);
  json where = bounds("main");

  // b.ts's tab, on the top row, onto the terminal's left edge: a pane of its own there.
  press_and_move(display, at("main", tab(b), 0.5, 0.5), at("main", pane(term), 0.08, 0.5));
  EXPECT_DRAG("main", R"({"mode":"local","target":{"kind":"paneZone","paneId":")" + term + R"(","zone":"left"}})");
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-top-row-tab.png")));
  release(display);
  EXPECT_EQ(bounds("main"), where) << "a press on a tab never moves the window";
  std::string split = editor_of("main", b);
  EXPECT_NE(split, ed);
  EXPECT_EQ(eval("return window.__tavik.layout.root.children.map(c => c.paneId).join(',')"), split + "," + term + "," + ed);
  EXPECT_EQ(held("main", b), draft);
  EXPECT_EQ(editor_of("main", a), ed);

  // A tab of a pane with two onto the sidebar's "new workspace" row: the new
  // workspace holds it, unsaved text and all.
  open_file("main", c, proj);
  std::string with_c = editor_of("main", c);
  ASSERT_FALSE(with_c.empty());
  focus_window(display, windows[0]);
  type_at_end("main", c, "// more");
  ASSERT_EQ(held("main", c), "// c.ts\n// more|dirty");
  press_and_move(display, at("main", tab(c), 0.5, 0.5), at("main", ".sidebar-footer", 0.5, 0.5));
  EXPECT_DRAG("main", R"({"mode":"local","target":{"kind":"sidebarNew"}})");
  release(display);
  EXPECT_EQ(bounds("main"), where);
  EXPECT_EQ(eval("const s = window.__tavik.workspaces.get(); return String(s.workspaces.length) + ' ' +"
                 "String(Object.values(s.workspaces[1].layout.panes).map(p => p.files.map(f => f.path.split('/').pop()).join('+')))"),
            "2 c.ts");
  EXPECT_EQ(held("main", c), "// c.ts\n// more|dirty");
  EXPECT_NE(editor_of("main", c), with_c);
  EXPECT_EQ(held("main", b), draft);
  pause(500);
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-tab-new-workspace.png")));

  // A second window, for a terminal of main's first workspace.
  eval("window.__tavik.dispatch({type: 'activateWorkspace', id: window.__tavik.workspaces.get().workspaces[0].id}); return 1");
  std::string other = run_page_command("main", "terminal.new");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "4"), "4");
  eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(other) + "}); return 1");
  EXPECT_EQ(run_page_command("main", "pane.detach"), "undefined");
  ASSERT_TRUE(page_loaded(*app, "detach-1")) << app->stderr_text();
  ASSERT_TRUE(eventually([&] { return (windows = x_windows(display, *app)).size() == 2; }));
  display.x("xdotool windowsize --sync " + windows[1] + " 560 640 windowmove --sync " + windows[1] + " 1030 40");
  ASSERT_EQ(wait_for("return String(window.innerWidth > 0 && !!window.__tavik.layout.focusedPaneId)", "true",
                     std::chrono::seconds(45), "detach-1"),
            "true");
  open_file("detach-1", c, proj);
  std::string there = editor_of("detach-1", c);
  ASSERT_FALSE(there.empty());

  // b.ts's pane (one file: its tab drags the whole pane) onto the middle of
  // detach-1's editor pane: b.ts lands there with its text.
  ASSERT_EQ(held("main", b), draft);
  press_and_move(display, at("main", tab(b), 0.5, 0.5), at("detach-1", pane(there), 0.5, 0.5), 16);
  EXPECT_DRAG("detach-1", R"({"mode":"remote","target":{"kind":"paneZone","paneId":")" + there + R"(","zone":"center"}})");
  release(display);
  EXPECT_TRUE(eventually([&] { return held("detach-1", b) == draft; })) << held("detach-1", b);
  EXPECT_EQ(editor_of("detach-1", b), there);
  EXPECT_TRUE(eventually([&] { return editor_of("main", b).empty(); })) << held("main", b);
  EXPECT_EQ(eval("return String(!!window.__tavik.layout.panes[" + js_string(split) + "])"), "false");
  const std::string here = ed;
  pause(500);
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-tab-other-window.png")));

  // The question's button that reads `text`, as a selector.
  auto answer = [](const std::string& text) {
    eval("for (const b of document.querySelectorAll('.confirm-dialog button'))"
         "  if (b.textContent === " + js_string(text) + ") b.setAttribute('data-e2e-answer', " + js_string(text) + "); return 1",
         "detach-1");
    return "[data-e2e-answer=\"" + text + "\"]";
  };

  // b.ts again in main, as a tab beside a.ts, with other unsaved text, dropped
  // on detach-1 where its draft waits: detach-1 asks. Keeping its text leaves
  // main's where it was.
  open_file("main", b, proj);
  ASSERT_EQ(editor_of("main", b), here);
  focus_window(display, windows[0]);
  type_at_end("main", b, "// mine");
  const std::string mine = "// b.ts\n// mine|dirty";
  ASSERT_EQ(held("main", b), mine);
  // Main's b.ts dropped on detach-1's pane, which holds other unsaved text: detach-1 asks.
  const auto drop_b_and_see_the_question = [&] {
    press_and_move(display, at("main", tab(b), 0.5, 0.5), at("detach-1", pane(there), 0.5, 0.5), 16);
    release(display);
    return wait_for("return document.querySelector('.confirm-title')?.textContent ?? ''", "Replace the unsaved changes here?",
                    std::chrono::seconds(15), "detach-1");
  };
  ASSERT_EQ(drop_b_and_see_the_question(), "Replace the unsaved changes here?");
  EXPECT_EQ(held("main", b), mine) << "main holds its text while detach-1 asks";
  pause(300);
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-tab-other-window-question.png")));
  display.x("xdotool mousemove " + str(at("detach-1", answer("Keep these"), 0.5, 0.5)) + " click 1");
  EXPECT_EQ(wait_for("return document.querySelector('.toast-title')?.textContent ?? ''", "The file stayed where it was"),
            "The file stayed where it was");
  EXPECT_NE(eval("return document.querySelector('.toast-body')?.textContent ?? ''").find("\"b.ts\" has other unsaved changes"),
            std::string::npos);
  EXPECT_EQ(held("main", b), mine);
  EXPECT_EQ(editor_of("main", b), here);
  EXPECT_EQ(held("detach-1", b), draft);

  // Replacing them takes main's text there, and main lets go of it.
  ASSERT_EQ(drop_b_and_see_the_question(), "Replace the unsaved changes here?");
  display.x("xdotool mousemove " + str(at("detach-1", answer("Replace"), 0.5, 0.5)) + " click 1");
  EXPECT_TRUE(eventually([&] { return held("detach-1", b) == mine; })) << held("detach-1", b);
  EXPECT_TRUE(eventually([&] { return editor_of("main", b).empty(); })) << held("main", b);
  EXPECT_EQ(held("main", a), "// a.ts\n|clean");
}

// A pane moved to another window by each way there is ("Detach to new
// window", a drag onto another window, a drag onto the desktop) shows there
// what it showed before, and that window knows what runs in it: its close
// question names it, and closing it never ends the program. A window made at
// the screen's edge opens on the screen; a shell killed under its agent takes
// the agent's state with it.
TEST_F(DndE2E, MovedPanesKeepTheirSessionsRecordInEveryWindow) {
  start({});
  if (HasFatalFailure()) return;
  const std::string repo = app->home() + "/repo";
  ASSERT_EQ(std::system(("git init -q -b feature '" + repo + "' && cd '" + repo +
                         "' && printf 'one\\n' > a.txt && git add a.txt && git -c user.name=t -c user.email=t@t commit -qm one"
                         " && printf 'two\\n' > a.txt")
                            .c_str()),
            0);
  std::string first = eval("return window.__tavik.layout.focusedPaneId");
  std::string agent = run_page_command("main", "terminal.new");
  std::string plain = run_page_command("main", "terminal.new");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "3"), "3") << terminal_ids("main");

  // An agent at work in a repository with a change, and a plain sleep.
  const std::string pid_file = app->home() + "/agent-shell.pid";
  type_into("main", agent, "echo $$ > '" + pid_file + "'; cd '" + repo + "'\r");
  auto screen = [](const std::string& label, const std::string& id) {
    return eval("return JSON.stringify(await window.__TAVIK__.invoke('gl_spike_dump', {id: " + js_string(id) + "}))", label);
  };
  ASSERT_TRUE(eventually([&] { return !slurp_file(pid_file).empty(); })) << screen("main", agent);
  type_into("main", agent,
            "sh -c 'printf \"\\033]777;notify;tavik://agent;working|kind=claude|title=Fix tests\\007\"; exec sleep 600'\r");
  type_into("main", plain, "sleep 500\r");
  ASSERT_TRUE(eventually([&] {
    json v = json::parse(pane_view("main", agent), nullptr, false);
    return v.is_object() && v["record"]["agent"] == "working" && v["branch"] == "feature" && !v["diff"].is_null() &&
           v["record"]["command"].is_string();
  })) << pane_view("main", agent) << screen("main", agent);
  ASSERT_TRUE(eventually([&] { return busy_name(plain) == "sleep"; }));
  const std::string agent_view = pane_view("main", agent), plain_view = pane_view("main", plain);

  // "Detach to new window": the plain pane's window knows its sleep.
  eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(plain) + "}); return 1");
  EXPECT_EQ(run_page_command("main", "pane.detach"), "undefined");
  ASSERT_TRUE(page_loaded(*app, "detach-1")) << app->stderr_text();
  ASSERT_TRUE(eventually([&] { return (windows = x_windows(display, *app)).size() == 2; }));
  display.x("xdotool windowmove --sync " + windows[1] + " 1080 60");
  ASSERT_EQ(wait_for("return String(window.innerWidth > 0 && !!window.__tavik.layout.focusedPaneId)", "true",
                     std::chrono::seconds(45), "detach-1"),
            "true");
  EXPECT_TRUE(eventually([&] { return pane_view("detach-1", plain) == plain_view; }))
      << pane_view("detach-1", plain) << "\nbefore: " << plain_view;
  // Ctrl+W asks, naming what runs; Escape keeps the pane and its sleep.
  display.x("xdotool mousemove " + str(at("detach-1", pane(plain), 0.5, 0.6)) + " click 1");
  pause(300);
  display.x("xdotool key ctrl+w");
  EXPECT_TRUE(eventually([&] { return question("detach-1").find("sleep") != std::string::npos; }))
      << "asked: " << question("detach-1") << " panes: " << terminal_ids("detach-1");
  pause(300);
  EXPECT_TRUE(display.screenshot(screenshot_path("moved-pane-close-question.png")));
  display.x("xdotool key Escape");
  pause(300);
  EXPECT_EQ(terminal_ids("detach-1"), plain);
  EXPECT_EQ(busy_name(plain), "sleep");

  // A real drag onto detach-1's pane: the agent's pane shows there all it showed in main.
  press_and_move(display, at("main", pill(agent), 0.3, 0.5), at("detach-1", pane(plain), 0.1, 0.5), 16);
  release(display);
  ASSERT_TRUE(eventually([&] { return terminal_ids("detach-1") == std::min(agent, plain) + "," + std::max(agent, plain); }))
      << terminal_ids("detach-1");
  EXPECT_TRUE(eventually([&] { return pane_view("detach-1", agent) == agent_view; }))
      << pane_view("detach-1", agent) << "\nbefore: " << agent_view;

  // Onto the desktop at the screen's bottom right corner: a new window, on the
  // screen, showing the pane as before.
  press_and_move(display, at("detach-1", pill(agent), 0.3, 0.5), Pt{1905, 1070}, 12);
  release(display);
  ASSERT_TRUE(page_loaded(*app, "detach-2")) << app->stderr_text();
  ASSERT_TRUE(eventually([&] { return terminal_ids("detach-2") == agent; })) << terminal_ids("detach-2");
  json b;
  EXPECT_TRUE(eventually([&] {
    b = bounds("detach-2");
    return b.is_object() && b["width"] == 900.0;
  })) << b.dump();
  EXPECT_GE(b["x"].get<double>(), 0) << b.dump();
  EXPECT_GE(b["y"].get<double>(), 0) << b.dump();
  EXPECT_LE(b["x"].get<double>() + b["width"].get<double>(), 1920) << b.dump();
  EXPECT_LE(b["y"].get<double>() + b["height"].get<double>(), 1080) << b.dump();
  EXPECT_TRUE(eventually([&] { return pane_view("detach-2", agent) == agent_view; }))
      << pane_view("detach-2", agent) << "\nbefore: " << agent_view;
  pause(500);
  EXPECT_TRUE(display.screenshot(screenshot_path("moved-pane-at-the-edge.png")));

  // The agent's shell killed: the spinner goes, nothing is said to run, and
  // closing the pane asks nothing.
  int shell = std::atoi(slurp_file(pid_file).c_str());
  ASSERT_GT(shell, 1);
  ASSERT_EQ(::kill(shell, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] {
    json v = json::parse(pane_view("detach-2", agent), nullptr, false);
    return v.is_object() && v["record"]["agent"] != "working" && v["record"]["command"].is_null();
  })) << pane_view("detach-2", agent);
  std::string ended = pane_view("detach-2", agent);
  EXPECT_EQ(ended.find("spinner"), std::string::npos) << ended;
  EXPECT_EQ(busy_name(agent), "");
  // A click gives the window the keyboard, as the window manager does.
  display.x("xdotool mousemove " + str(at("detach-2", pane(agent), 0.5, 0.6)) + " click 1");
  pause(300);
  display.x("xdotool key ctrl+w");
  std::string asked;
  // A page that is going away answers no script: that is no question either.
  EXPECT_TRUE(eventually([&] {
    if (!window_listed("detach-2")) return true;
    std::string now = question("detach-2");
    if (now.rfind("ERR", 0) != 0) asked = now;
    return !asked.empty();
  }, std::chrono::seconds(30)));
  EXPECT_EQ(asked, "") << "nothing runs there any more";
  EXPECT_FALSE(window_listed("detach-2"));

  // The last pane of detach-1 closed with Ctrl+W after its question: the
  // window goes, the program and main's pane stay.
  display.x("xdotool mousemove " + str(at("detach-1", pane(plain), 0.5, 0.6)) + " click 1");
  pause(300);
  display.x("xdotool key ctrl+w");
  ASSERT_TRUE(eventually([&] { return question("detach-1").find("sleep") != std::string::npos; })) << question("detach-1");
  display.x("xdotool mousemove " + str(at("detach-1", ".confirm-dialog [data-confirm-answer=\"yes\"]", 0.5, 0.5)) +
            " click 1");
  EXPECT_TRUE(eventually([&] { return !window_listed("detach-1"); })) << question("detach-1");
  pause(1500);
  EXPECT_TRUE(app->running()) << app->stderr_text();
  EXPECT_EQ(probe("{\"windows\":1}"), R"([{"label":"main"}])");
  EXPECT_EQ(terminal_ids("main"), first);
}

// Native panes: dimmed under a drag, the page's ghost and indicator over them.
TEST_F(DndE2E, NativePanesDimWhileAPaneIsDragged) {
  start({});
  if (HasFatalFailure()) return;
  std::string first = eval("return window.__tavik.layout.focusedPaneId");
  std::string second = run_page_command("main", "terminal.new");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "2"), "2");
  type_into("main", first, "ls -la /\r");
  pause(800);
  press_and_move(display, at("main", pill(second), 0.3, 0.5), at("main", pane(first), 0.5, 0.2));
  EXPECT_DRAG("main", R"({"mode":"local","target":{"kind":"paneZone","paneId":")" + first +
                                    R"(","zone":"top"}})");
  EXPECT_EQ(eval("return String(document.body.classList.contains('is-pane-drag'))"), "true");
  pause(1500);
  EXPECT_TRUE(display.screenshot(screenshot_path("dnd-native-dim.png")));
  release(display);
  EXPECT_EQ(eval("const r = window.__tavik.layout.root; return r.orientation + ':' + r.children.map(c => c.paneId).join(',')"),
            "column:" + second + "," + first);
}

}  // namespace

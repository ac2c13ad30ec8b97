// Editor panes in the real program, driven with the real pointer and keys:
// opening from the file tree, typing, saving, the quit question, changes on
// disk, and a dirty tab moving to a window of its own.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

// The editor's whole text as the page holds it (the view draws only what is visible).
const std::string kEditorText =
    "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
    "if (!p) return 'none'; return t.editor.core.host.get(p.id)?.textOf(p.activePath) ?? 'none'";

}  // namespace

TEST(EditorE2E, AFileFromTheTreeIsEditedSavedFollowedOnDiskAndDetachedDirty) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const std::string proj = app.home() + "/proj";
  const std::string file = proj + "/app.ts";
  ASSERT_EQ(std::system(("mkdir -p " + proj + " && printf 'export const answer = 42;\\n' > " + file).c_str()), 0);
  ASSERT_TRUE(page_started());
  const std::string term = eval("return window.__tavik.layout.focusedPaneId");
  auto shell = [&](const std::string& line) {
    eval("await window.__tavik.runtime.commands.ptyWrite({id: " + js_string(term) + ", data: " + js_string(line + "\r") +
         "}); return 1");
  };
  shell("cd " + proj);
  ASSERT_EQ(wait_for("return document.querySelector('.pane-statusbar .status-folder')?.textContent ?? ''", "proj"), "proj");

  // A click on the file in the tree opens it beside the terminal, highlighted.
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
  ASSERT_EQ(wait_for("return [...document.querySelectorAll('.tree-row .tree-name')].map(e => e.textContent).join(',')", "app.ts"),
            "app.ts");
  display.x("xdotool mousemove " + centre_on_screen(".tree-row") + " click 1");
  EXPECT_EQ(wait_for("return document.querySelector('.editor-tab .editor-tab-name')?.textContent ?? ''", "app.ts"), "app.ts");
  EXPECT_EQ(wait_for(kEditorText, "export const answer = 42;\n"), "export const answer = 42;\n");
  // Highlighted: the keyword and the number are drawn in spans of their own styles.
  EXPECT_EQ(wait_for("return String(document.querySelectorAll('.cm-line span').length >= 2)", "true"), "true");
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
  display.x("xdotool search --name '^Tavik$' windowfocus --sync");

  // Typing marks the tab dirty; Ctrl+S writes the file.
  display.x("xdotool mousemove " + centre_on_screen(".cm-content") + " click 1");
  display.x("xdotool key End type --delay 40 ' // saved'");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true"), "true");
  // The page's frames reach the screen a moment after the DOM changed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("editor-beside-terminal.png")));
  display.x("xdotool key ctrl+s");
  EXPECT_TRUE(eventually([&] { return slurp(file).find(" // saved") != std::string::npos; })) << slurp(file);
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "false"), "false");

  // A change on disk reloads the clean buffer.
  shell("echo x >> app.ts");
  EXPECT_TRUE(eventually([&] { return eval(kEditorText) == slurp(file); })) << eval(kEditorText);
  EXPECT_NE(slurp(file).find("x\n"), std::string::npos);

  // Dirty again: the quit question names the file, and a change on disk flags it.
  display.x("xdotool mousemove " + centre_on_screen(".cm-content") + " click 1");
  display.x("xdotool key ctrl+End type --delay 40 'unsaved'");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true"), "true");
  display.x("xdotool key ctrl+q");
  EXPECT_EQ(wait_for("return document.querySelector('.confirm-title')?.textContent ?? ''", "Quit Tavik?"), "Quit Tavik?");
  EXPECT_NE(eval("return document.querySelector('.confirm-body')?.textContent ?? ''")
                .find("These files have unsaved changes: app.ts. Quitting will discard them."),
            std::string::npos);
  display.x("xdotool key Escape");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.confirm-dialog'))", "false"), "false");
  EXPECT_TRUE(app.running());
  shell("echo y >> app.ts");
  EXPECT_EQ(wait_for("return document.querySelector('.editor-conflict-text')?.textContent ?? ''", "This file changed on disk."),
            "This file changed on disk.");
  const std::string carried = eval(kEditorText);
  EXPECT_NE(carried.find("unsaved"), std::string::npos);

  // The dirty tab goes to a window of its own through its menu, still dirty,
  // and that window follows the disk.
  display.x("xdotool mousemove " + centre_on_screen(".editor-tab") + " click 3");
  ASSERT_EQ(wait_for("return [...document.querySelectorAll('.context-menu .menu-item')].map(e => e.textContent).join('|')"
                     ".includes('Open in new window') ? 'menu' : ''", "menu"), "menu");
  eval("[...document.querySelectorAll('.context-menu .menu-item')].find(e => e.textContent === 'Open in new window')"
       ".setAttribute('data-e2e', 'detach'); return 1");
  display.x("xdotool mousemove " + centre_on_screen("[data-e2e=detach]") + " click 1");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
  // A script sent before the page has loaded waits out the probe's time limit.
  ASSERT_TRUE(eventually([&] { return app.stderr_text().find("[tavik] page-load Finished detach-1 ") != std::string::npos; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(wait_for("return String(Object.values(window.__tavik.layout.panes).some(p => p.kind === 'editor'))", "false"), "false");
  EXPECT_EQ(wait_for(kEditorText, carried, std::chrono::seconds(20), "detach-1"), carried);
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true", std::chrono::seconds(15), "detach-1"),
            "true");
  EXPECT_EQ(eval("return String(Object.values(window.__tavik.layout.panes).some(p => p.kind === 'terminal'))", "detach-1"), "false");
  shell("echo z >> app.ts");
  EXPECT_EQ(wait_for("return document.querySelector('.editor-conflict-text')?.textContent ?? ''", "This file changed on disk.",
                     std::chrono::seconds(15), "detach-1"),
            "This file changed on disk.");
  eval("document.querySelector('.editor-conflict button').click(); return 1", "detach-1");
  EXPECT_TRUE(eventually([&] { return eval(kEditorText, "detach-1") == slurp(file); })) << eval(kEditorText, "detach-1");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "false", std::chrono::seconds(15), "detach-1"),
            "false");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("editor-detached.png")));
}

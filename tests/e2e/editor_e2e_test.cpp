// Editor panes in the real program, driven with the real pointer and keys:
// opening from the file tree, typing, saving, the quit question, changes on
// disk, and a dirty tab moving to a window of its own.
#include "e2e/harness.h"
#include "e2e/native_view.h"
#include "e2e/one_window_suite.h"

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

// The keyboard around the editor over native terminals, with real keys: what
// is typed lands where the user looks after the palette, a menu or a question
// closes, and no edit is lost on the way.
namespace {

template <class Suite>
class EditorKeys : public OneWindowSuite<Suite, false> {
  using Base = OneWindowSuite<Suite, false>;

 protected:
  using Base::app_;
  using Base::display_;
  using Base::type_line;

  void SetUp() override {
    Base::SetUp();
    auto windows = x_windows(*display_, *app_);
    ASSERT_FALSE(windows.empty());
    focus_window(*display_, windows[0]);
  }
  void TearDown() override {
    // What a test left open closes and its editors go, so the next starts from the terminal.
    if (eval("return String(!!document.querySelector('.confirm-dialog'))") == "true") keys("Escape");
    if (eval("return String(!!document.querySelector('.palette'))") == "true") keys("Escape");
    eval("const t = window.__tavik; for (const p of Object.values(t.layout.panes)) if (p.kind === 'editor') {"
         "for (const f of p.files) t.editor.core.host.get(p.id)?.closeFile(f.path); t.dispatch({type: 'closePane', id: p.id}); }"
         "t.commands.execute('theme.set.auto'); return 1");
    eval("const t = window.__tavik; const id = Object.keys(t.layout.panes)[0]; t.dispatch({type: 'focusPane', id}); return 1");
  }

  static void keys(const std::string& k) { display_->x("xdotool key --delay 60 " + k); }
  static void type(const std::string& text) { display_->x("xdotool type --delay 40 '" + text + "'"); }
  static void click(const std::string& selector) { display_->x("xdotool mousemove " + centre_on_screen(selector) + " click 1"); }
  static std::string js(const std::string& body) { return unquote(eval(body)); }
  static void shot(const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    display_->screenshot(screenshot_path(name + ".png"));
  }

  // A shell line typed into whatever has the keyboard; it proves the shell got
  // every key once the file it writes holds the word.
  bool shell_got(const std::string& dir, const std::string& word) {
    type_line("echo " + word + " > " + dir + "/" + word);
    return eventually([&] { return slurp(dir + "/" + word) == word + "\n"; });
  }

  // A row of the Edit menu, opened and clicked with the mouse.
  static void edit_row(const std::string& id) {
    click(".app-menu-button");
    ASSERT_EQ(wait_for("return String(!!document.querySelector('.app-menu-panel'))", "true"), "true");
    display_->x("xdotool mousemove " + centre_on_screen(".app-menu-sub:nth-child(3) > .app-menu-row"));
    ASSERT_EQ(wait_for("return String(!!document.querySelector('[data-command=\"" + id + "\"]'))", "true"), "true");
    click("[data-command=\"" + id + "\"]");
    ASSERT_EQ(wait_for("return String(!!document.querySelector('.app-menu-panel'))", "false"), "false");
  }
  static std::string editor_text() { return js(kEditorText); }
  static std::string palette_open() { return js("return String(!!document.querySelector('.palette'))"); }
  static void palette(const std::string& query) {
    keys("ctrl+shift+p");
    ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette-input'))", "true"), "true");
    type(query);
    ASSERT_EQ(wait_for("return document.querySelector('.palette-input')?.value ?? ''", query), query);
  }
  // A git project with an index.ts of five lines, the terminal in it.
  std::string project(const std::string& name) {
    const std::string dir = app_->home() + "/" + name;
    const std::string setup = "mkdir -p " + dir + " && cd " + dir + " && git init -q -b main"
                              " && printf 'one\\ntwo\\nthree\\nfour\\nfive\\n' > index.ts && git add -A"
                              " && git -c user.email=e2e@tavik -c user.name=e2e commit -qm init";
    EXPECT_EQ(std::system(setup.c_str()), 0);
    const std::string id = js("return String(window.__tavik.layout.focusedPaneId)");
    // Drawn by the page, typed once the shell has reported in and its view has the keyboard.
    const std::string ready = "const t = window.__tavik; return String(!!t.host.binder || (!!t.contexts.get(" +
                              js_string(id) + ")?.cwd && !!document.activeElement?.closest('[data-pane-id]')))";
    EXPECT_EQ(wait_for(ready, "true", std::chrono::seconds(20)), "true");
    type_line("cd " + dir + " && ls -la && git status");
    const std::string root = "const c = window.__tavik.contexts.get(" + js_string(id) + "); return c?.git?.root ?? ''";
    EXPECT_EQ(wait_for(root, dir, std::chrono::seconds(20)), dir);
    return dir;
  }
  static std::string dirty() { return js("return String(!!document.querySelector('.editor-tab.is-dirty'))"); }

  // The steps of a lost edit: a theme from the palette, Go to File and typing
  // at once, a save, the palette opened and cancelled, a click, a second edit
  // and save. The file's bytes are compared after each save.
  void edit_save_palette_edit_save(const std::string& shots) {
    static int round = 0;
    const std::string dir = project("lost-edit-" + std::to_string(++round));
    const std::string file = dir + "/index.ts";
    palette("theme");
    keys("Down Return");
    ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette'))", "false"), "false");
    keys("ctrl+p");
    ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette.file-find'))", "true"), "true");
    type("index");
    keys("Return");
    // Typed at once, before the editor has shown the file: nothing goes astray.
    type("// edited");
    const std::string first = "// editedone\ntwo\nthree\nfour\nfive\n";
    EXPECT_EQ(wait_for(kEditorText, first, std::chrono::seconds(20)), first);
    keys("ctrl+s");
    EXPECT_TRUE(eventually([&] { return slurp(file) == first; })) << slurp(file);
    EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "false"), "false");
    palette("split");
    keys("Escape");
    ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette'))", "false"), "false");
    click(".cm-line:nth-child(3)");
    keys("End");
    type("Y");
    const std::string second = "// editedone\ntwo\nthreeY\nfour\nfive\n";
    EXPECT_EQ(wait_for(kEditorText, second), second);
    keys("ctrl+s");
    EXPECT_TRUE(eventually([&] { return slurp(file) == second; })) << slurp(file);
    // Nothing comes back from before either save, on screen or on disk.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(editor_text(), second);
    EXPECT_EQ(slurp(file), second);
    EXPECT_EQ(dirty(), "false");
    // And undo reaches past both saves.
    keys("ctrl+z");
    EXPECT_EQ(wait_for(kEditorText, first), first);
    if (round == 1) shot(shots);
  }
};

class EditorKeysE2E : public EditorKeys<EditorKeysE2E> {};

// The same with the terminals drawn by the page.
class EditorKeysPageE2E : public EditorKeys<EditorKeysPageE2E> {
 public:
  static std::map<std::string, std::string> environment() { return {{"TAVIK_GHOSTTY", "off"}}; }
};

}  // namespace

TEST_F(EditorKeysE2E, EditSavePaletteEditSaveKeepsEveryEditOnDiskAndOnScreen) {
  edit_save_palette_edit_save("editor-edit-save-palette-edit-save");
}

TEST_F(EditorKeysPageE2E, EditSavePaletteEditSaveKeepsEveryEditOnDiskAndOnScreen) {
  edit_save_palette_edit_save("editor-edit-save-palette-edit-save-page-drawn");
}

// After the palette (a pick, Escape) or a menu row, the keys go to the pane
// that had them, a terminal or an editor, or to the pane a command made.
TEST_F(EditorKeysE2E, AfterThePaletteOrAMenuTheKeysGoToThePane) {
  const std::string dir = app_->home() + "/focus";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && printf 'text\\n' > " + dir + "/notes.md").c_str()), 0);
  palette("theme");
  keys("Down Return");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette'))", "false"), "false");
  EXPECT_TRUE(shell_got(dir, "after-pick"));
  palette("split");
  keys("Escape");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette'))", "false"), "false");
  EXPECT_TRUE(shell_got(dir, "after-escape"));
  click(".app-menu-button");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.app-menu-panel'))", "true"), "true");
  display_->x("xdotool mousemove " + centre_on_screen(".app-menu-sub:nth-child(2) > .app-menu-row"));
  ASSERT_EQ(wait_for("return String(!!document.querySelector('[data-command=\"sidebar.toggle\"]'))", "true"), "true");
  click("[data-command=\"sidebar.toggle\"]");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.app-menu-panel'))", "false"), "false");
  EXPECT_TRUE(shell_got(dir, "after-menu"));
  eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");

  // A new split from the palette takes the keys.
  const std::string panes = "return String(Object.keys(window.__tavik.layout.panes).length)";
  palette("split right");
  keys("Return");
  ASSERT_EQ(wait_for(panes, "2"), "2");
  const std::string made = js("return String(window.__tavik.layout.focusedPaneId)");
  EXPECT_EQ(js("return Object.keys(window.__tavik.layout.panes)[1]"), made);
  type_line("cd " + dir);
  EXPECT_TRUE(shell_got(dir, "in-the-split"));
  EXPECT_EQ(wait_for("const c = window.__tavik.contexts.get(" + js_string(made) + "); return c?.cwd ?? ''", dir), dir);
  eval("window.__tavik.commands.execute('pane.close'); return 1");
  ASSERT_EQ(wait_for(panes, "1"), "1");

  // An editor keeps the keys through a theme pick and Escape.
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(dir + "/notes.md") + ", cwd: " + js_string(dir) +
       "}); return 1");
  ASSERT_EQ(wait_for(kEditorText, "text\n"), "text\n");
  keys("ctrl+End");
  palette("theme");
  keys("Down Down Return");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette'))", "false"), "false");
  type("A");
  EXPECT_EQ(wait_for(kEditorText, "text\nA"), "text\nA");
  palette("zzz");
  keys("Escape");
  type("B");
  EXPECT_EQ(wait_for(kEditorText, "text\nAB"), "text\nAB");
  shot("editor-keys-after-palette");
}

// The pane menu over a native terminal closes on Escape and gives the shell
// its keys back.
TEST_F(EditorKeysE2E, ThePaneMenuClosesOnEscapeOverANativeTerminal) {
  const std::string dir = app_->home() + "/pane-menu";
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  click(".pane-menu-btn");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.pane-menu'))", "true"), "true");
  keys("Escape");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.pane-menu'))", "false"), "false");
  EXPECT_TRUE(shell_got(dir, "after-pane-menu"));
}

// Enter out of habit at the quit question with unsaved text keeps the text.
TEST_F(EditorKeysE2E, EnterAtTheQuitQuestionKeepsTheUnsavedText) {
  const std::string dir = app_->home() + "/quit";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && printf 'kept\\n' > " + dir + "/q.md").c_str()), 0);
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(dir + "/q.md") + ", cwd: " + js_string(dir) +
       "}); return 1");
  ASSERT_EQ(wait_for(kEditorText, "kept\n"), "kept\n");
  keys("ctrl+End");
  type("unsaved");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true"), "true");
  keys("ctrl+q");
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Quit Tavik?"), "Quit Tavik?");
  EXPECT_EQ(js("return document.activeElement?.textContent ?? ''"), "Cancel");
  shot("quit-question-cancel-focused");
  keys("Return");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.confirm-dialog'))", "false"), "false");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(editor_text(), "kept\nunsaved");
  EXPECT_EQ(slurp(dir + "/q.md"), "kept\n");
  // Closing the tab asks the same way.
  keys("ctrl+w");
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Close this file?"), "Close this file?");
  keys("Return");
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.confirm-dialog'))", "false"), "false");
  EXPECT_EQ(editor_text(), "kept\nunsaved");
}

// The Edit menu's rows act on the focused pane: Select All and Copy in the
// editor, Paste into the terminal through its own paste.
TEST_F(EditorKeysE2E, TheEditMenuCopiesFromTheEditorAndPastesIntoTheTerminal) {
  const std::string dir = app_->home() + "/edit-menu";
  const std::string line = "echo pasted > " + dir + "/pasted";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && printf '%s' '" + line + "' > " + dir + "/cmd.sh").c_str()), 0);
  const std::string term = js("return String(window.__tavik.layout.focusedPaneId)");
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(dir + "/cmd.sh") + ", cwd: " + js_string(dir) +
       "}); return 1");
  ASSERT_EQ(wait_for(kEditorText, line), line);
  edit_row("dom.edit.selectAll");
  const std::string selected =
      "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
      "const s = t.editor.core.host.get(p.id).getView().state.selection.main; return s.from + '-' + s.to";
  EXPECT_EQ(wait_for(selected, "0-" + std::to_string(line.size())), "0-" + std::to_string(line.size()));
  edit_row("dom.edit.copy");
  eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(term) + "}); return 1");
  edit_row("dom.edit.paste");
  keys("Return");
  EXPECT_TRUE(eventually([&] { return slurp(dir + "/pasted") == "pasted\n"; })) << slurp(dir + "/pasted");
}

// Select All on a native terminal selects its screen and scrollback as a shown
// selection, which Ctrl+C then copies instead of interrupting the shell.
TEST_F(EditorKeysE2E, TheEditMenuSelectsAllOfANativeTerminalForCtrlC) {
  const std::string id = js("return String(window.__tavik.layout.focusedPaneId)");
  // The markers are the commands' output only: the typed lines hold $((...)).
  type_line("echo first-$((6*7))-marker; echo second-$((6*8))-marker");
  ASSERT_TRUE(eventually([&] { return dump(id).find("second-48-marker") != std::string::npos; })) << dump(id);
  // xclip stays behind to serve it: nothing may wait for its output.
  std::system(("DISPLAY=" + display_->name() + " sh -c 'printf before | xclip -selection clipboard -i' >/dev/null 2>&1").c_str());
  edit_row("dom.edit.selectAll");
  const std::string has = "return String(window.__tavik.host.hasSelection(" + js_string(id) + "))";
  EXPECT_EQ(wait_for(has, "true"), "true");
  keys("ctrl+c");
  const auto clipboard = [&] { return run(*display_, "xclip -selection clipboard -o"); };
  EXPECT_TRUE(eventually([&] {
    const std::string text = clipboard();
    return text.find("first-42-marker") != std::string::npos && text.find("second-48-marker") != std::string::npos;
  })) << clipboard();
  shot("edit-select-all-native");
  invoke("ghostty_pane_clear_selection", {{"id", id}});
}

namespace {

// The text a pane holds for `path`, shown or not; "none" without a buffer.
std::string buffer_of(const std::string& path) {
  return unquote(eval("const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && "
                      "p.files.some(f => f.path === " + js_string(path) + ")); const pe = p && t.editor.core.host.get(p.id);"
                      "return pe && pe.has(" + js_string(path) + ") ? pe.textOf(" + js_string(path) + ") : 'none'"));
}

// Keeps every toast the page shows from now on in window.__toasts, in order.
void record_toasts() {
  eval("for (const e of document.querySelectorAll('.toast')) e.__seen = 1; window.__toasts = []; new MutationObserver(() => { for (const e of document.querySelectorAll('.toast')) {"
       " if (!e.__seen) { e.__seen = 1; window.__toasts.push(e.textContent); } } })"
       ".observe(document.body, {childList: true, subtree: true}); return 1");
}

}  // namespace

// A picture opened in the pane of a text file: its tab says why it is not
// shown, and the keys typed meanwhile reach no file; once the text file's tab
// closes, no text without a file is left to type into. The refusal is told
// once, however often the picture is opened again or its workspace returns.
TEST_F(EditorKeysE2E, ARefusedTabSaysWhyAndNoKeyEditsAnotherFileOrNone) {
  const std::string dir = app_->home() + "/refused";
  const std::string notes = dir + "/notes.md";
  const std::string pic = dir + "/pic.png";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && printf 'text\\n' > " + notes + " && printf '\\211PNG\\r\\n\\032\\n\\0\\0\\0\\rIHDR' > " +
                         pic).c_str()),
            0);
  record_toasts();
  const auto open = [&](const std::string& path) {
    eval("window.__tavik.commands.execute('file.open', {path: " + js_string(path) + ", cwd: " + js_string(dir) + "}); return 1");
  };
  open(notes);
  ASSERT_EQ(wait_for(kEditorText, "text\n"), "text\n");
  keys("ctrl+End");
  open(pic);
  EXPECT_EQ(wait_for(text_of(".editor-refused-title"), "\"pic.png\" is not shown here"), "\"pic.png\" is not shown here");
  EXPECT_EQ(js("return document.querySelector('.editor-refused-reason')?.textContent ?? ''"),
            "This file looks binary — Tavik's editor only opens text");
  type("typed");
  keys("ctrl+s");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(buffer_of(notes), "text\n");
  EXPECT_EQ(dirty(), "false");
  EXPECT_EQ(slurp(notes), "text\n");
  shot("editor-refused-tab");

  // The text file's tab closes while the picture is shown: nothing editable is left.
  click("[data-editor-tab=\"" + notes + "\"] .editor-tab-close");
  ASSERT_EQ(wait_for("return String(document.querySelectorAll('.editor-tab').length)", "1"), "1");
  type("lost");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(js("return String([...document.querySelectorAll('.cm-content')].some(e => e.isContentEditable && e.offsetParent))"), "false");
  EXPECT_EQ(js("return String(document.querySelector('.cm-content')?.textContent ?? '')"), "");
  EXPECT_EQ(dirty(), "false");

  // Opened again, and its workspace left and come back to: told once.
  open(pic);
  open(pic);
  const std::string workspaces = "return String(window.__tavik.workspaces.get().workspaces.length)";
  eval("window.__tavik.commands.execute('workspace.new'); return 1");
  ASSERT_EQ(wait_for(workspaces, "2"), "2");
  eval("window.__tavik.commands.execute('workspace.prev'); return 1");
  ASSERT_EQ(wait_for(text_of(".editor-refused-title"), "\"pic.png\" is not shown here"), "\"pic.png\" is not shown here");
  eval("window.__tavik.commands.execute('workspace.next'); return 1");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.editor-refused'))", "false"), "false");
  eval("window.__tavik.commands.execute('workspace.close'); return 1");
  ASSERT_EQ(wait_for(workspaces, "1"), "1");
  ASSERT_EQ(wait_for(text_of(".editor-refused-title"), "\"pic.png\" is not shown here"), "\"pic.png\" is not shown here");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(js("return JSON.stringify(window.__toasts)"),
            "[\"Couldn't open the fileError: This file looks binary — Tavik's editor only opens textDismiss\"]");

  // Ctrl+W closes the refused tab, which asks nothing, and the keys are the shell's again.
  keys("ctrl+w");
  EXPECT_EQ(wait_for("return String(Object.values(window.__tavik.layout.panes).some(p => p.kind === 'editor'))", "false"), "false");
  EXPECT_TRUE(shell_got(dir, "after-refused"));
}

// "Close this file?" cancelled with Escape or its button, and the tab menu
// closed with Escape or a click beside it: the editor has the keys again.
TEST_F(EditorKeysE2E, AfterCancellingCloseThisFileOrATabMenuTheEditorHasTheKeys) {
  const std::string dir = app_->home() + "/cancel";
  ASSERT_EQ(std::system(("mkdir -p " + dir + " && printf 'kept\\n' > " + dir + "/c.md").c_str()), 0);
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(dir + "/c.md") + ", cwd: " + js_string(dir) +
       "}); return 1");
  ASSERT_EQ(wait_for(kEditorText, "kept\n"), "kept\n");
  keys("ctrl+End");
  type("1");
  ASSERT_EQ(wait_for(kEditorText, "kept\n1"), "kept\n1");
  const std::string question = "return String(!!document.querySelector('.confirm-dialog'))";
  keys("ctrl+w");
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Close this file?"), "Close this file?");
  keys("Escape");
  ASSERT_EQ(wait_for(question, "false"), "false");
  type("2");
  EXPECT_EQ(wait_for(kEditorText, "kept\n12"), "kept\n12");
  keys("ctrl+w");
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Close this file?"), "Close this file?");
  eval("[...document.querySelectorAll('.confirm-dialog button')].find(b => b.textContent === 'Cancel').setAttribute('data-e2e', 'cancel');"
       "return 1");
  click("[data-e2e=cancel]");
  ASSERT_EQ(wait_for(question, "false"), "false");
  type("3");
  EXPECT_EQ(wait_for(kEditorText, "kept\n123"), "kept\n123");
  const std::string menu = "return String(!!document.querySelector('.context-menu'))";
  display_->x("xdotool mousemove " + centre_on_screen(".editor-tab") + " click 3");
  ASSERT_EQ(wait_for(menu, "true"), "true");
  keys("Escape");
  ASSERT_EQ(wait_for(menu, "false"), "false");
  type("4");
  EXPECT_EQ(wait_for(kEditorText, "kept\n1234"), "kept\n1234");
  display_->x("xdotool mousemove " + centre_on_screen(".editor-tab") + " click 3");
  ASSERT_EQ(wait_for(menu, "true"), "true");
  // Beside the menu, near the editor's far corner (a mark that takes no clicks).
  eval("const r = document.querySelector('.editor-slot').getBoundingClientRect(); const m = document.createElement('div');"
       "m.id = 'e2e-beside'; Object.assign(m.style, {position: 'fixed', left: (r.right - 60) + 'px', top: (r.bottom - 60) + 'px',"
       "width: '20px', height: '20px', pointerEvents: 'none'}); document.body.appendChild(m); return 1");
  display_->x("xdotool mousemove " + centre_on_screen("#e2e-beside") + " click 1");
  eval("document.getElementById('e2e-beside')?.remove(); return 1");
  ASSERT_EQ(wait_for(menu, "false"), "false");
  type("5");
  EXPECT_EQ(wait_for(kEditorText, "kept\n12345"), "kept\n12345");
  shot("editor-keys-after-cancel");
}

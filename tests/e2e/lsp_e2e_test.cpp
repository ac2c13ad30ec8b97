// Editor buffers talking to a real TypeScript language server: diagnostics,
// completion, go to definition, references, a server killed under them and a
// rename across files;
// and, with a stand-in server, every way a server ends, crashes, fails to
// start, and buffers moved between panes, workspaces and windows.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace tavik::e2e;
namespace fs = std::filesystem;

namespace {

const fs::path kFixture = fs::path(TAVIK_SOURCE_DIR) / "tests/lsp/fixture";

// The focused editor pane's active path.
const std::string kActivePath =
    "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
    "return p ? p.activePath : ''";

// Puts the caret of the editor's view at the first `needle` (plus `offset`) and
// focuses it; 'missing' while the text is not there.
std::string caret_js(const std::string& needle, int offset) {
  return "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
         "const v = t.editor.core.host.get(p.id).getView(); const i = v.state.doc.toString().indexOf(" + js_string(needle) +
         "); if (i < 0) return 'missing'; v.dispatch({selection: {anchor: i + " + std::to_string(offset) +
         "}}); v.focus(); return 'ok'";
}

std::string caret_at(const std::string& needle, int offset) { return eval(caret_js(needle, offset)); }

int servers_running() {
  return std::system("pgrep -f 'typescript-language-serve[r] --stdio' >/dev/null") == 0 ? 1 : 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A project whose TypeScript server is tests/lsp/fake_server.js, behaving as
// `mode` says.
fs::path fake_project(const std::string& home, const std::string& name, const std::string& mode) {
  const fs::path proj = fs::path(home) / name;
  fs::create_directories(proj / "src");
  fs::create_directories(proj / "node_modules/.bin");
  std::ofstream(proj / "src/a.ts") << "const a: number = 1;\nconsole.log(a);\n";
  std::ofstream(proj / "src/b.ts") << "export const b = 2;\n";
  std::ofstream(proj / ".fake-lsp") << mode << "\n";
  fs::create_symlink(fs::path(TAVIK_SOURCE_DIR) / "tests/lsp/fake_server.js",
                     proj / "node_modules/.bin/typescript-language-server");
  return proj;
}

// Servers the stand-in started for the project so far.
int launches(const fs::path& proj) {
  std::ifstream in(proj / ".fake-lsp-launches");
  int n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty();
  return n;
}

// Live processes whose command line names the project: the stand-in server
// and the child it starts.
int processes_of(const fs::path& proj) {
  int n = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    int pid = std::atoi(e->d_name);
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(proj.string()) == std::string::npos) continue;
    const std::string stat = stat_fields(pid);
    if (!stat.empty() && stat[0] != 'Z') ++n;
  }
  ::closedir(d);
  return n;
}

void open_file(const fs::path& proj, const std::string& rel, const std::string& label = "main") {
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string((proj / rel).string()) +
           ", cwd: " + js_string(proj.string()) + "}); return 1",
       label);
}

// The text of the toast shown, or "" for none.
std::string toast_text(const std::string& label = "main") {
  return unquote(eval("return [...document.querySelectorAll('.toast')].map(e => e.textContent).join('|')", label));
}

// Marks the view that shows `path` (the one whose pane has it active) for
// the selectors below; "ok" or "missing".
std::string mark_view_of(const std::string& path, const std::string& label = "main") {
  return unquote(eval(
      "const t = window.__tavik; document.querySelectorAll('[data-moved]').forEach(e => e.removeAttribute('data-moved'));"
      "const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && p.activePath === " + js_string(path) + ");"
      "const v = p && t.editor.core.host.get(p.id)?.getView(); if (!v || !v.dom.isConnected) return 'missing';"
      "v.dom.setAttribute('data-moved', '1'); return 'ok'",
      label));
}

}  // namespace

TEST(LspE2E, DiagnosticsCompletionDefinitionReferencesARestartAfterAKillAndARenameAcrossFiles) {
  if (!fs::exists(kFixture / "node_modules/.bin/typescript-language-server")) {
    GTEST_SKIP() << "the fixture's language server is not installed (build.sh test installs it)";
  }
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path proj = fs::path(app.home()) / "proj";
  fs::create_directories(proj);
  fs::copy(kFixture / "src", proj / "src", fs::copy_options::recursive);
  fs::copy_file(kFixture / "tsconfig.json", proj / "tsconfig.json");
  fs::copy_file(kFixture / "package.json", proj / "package.json");
  fs::create_directory_symlink(kFixture / "node_modules", proj / "node_modules");
  // Two more users of greet for the rename below: one never opened, one that is not UTF-8.
  std::ofstream(proj / "src/other.ts") << "import { greet } from './util';\nexport const again = greet('x');\n";
  std::ofstream(proj / "src/latin.ts") << "// caf\xe9\nimport { greet } from './util';\nexport const more = greet('y');\n";
  ASSERT_TRUE(page_started());

  // Opening a file with a type error shows its diagnostic.
  const std::string main_ts = (proj / "src/main.ts").string();
  auto t0 = std::chrono::steady_clock::now();
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(main_ts) + ", cwd: " + js_string(proj.string()) +
       "}); return 1");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.cm-lintRange-error'))", "true", std::chrono::seconds(90)), "true")
      << app.stderr_text();
  std::printf("[figure] open to first diagnostic: %.2f s\n", seconds_since(t0));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-diagnostic.png")));

  // Completion after "console." offers log.
  display.x("xdotool search --name '^Tavik$' windowfocus --sync");
  display.x("xdotool mousemove " + centre_on_screen(".cm-content") + " click 1");
  display.x("xdotool key ctrl+End Return type --delay 60 'console.'");
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for("return String([...document.querySelectorAll('.cm-tooltip-autocomplete li')].some(e => e.textContent.startsWith('log')))",
                     "true", std::chrono::seconds(30)),
            "true");
  std::printf("[figure] completion request to list drawn: %.2f s\n", seconds_since(t0));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-completion.png")));
  display.x("xdotool key Escape");

  // F12 on a symbol opens its definition in the other file.
  ASSERT_EQ(caret_at("greet('tavik')", 2), "ok");
  display.x("xdotool key F12");
  EXPECT_EQ(wait_for(kActivePath, (proj / "src/util.ts").string(), std::chrono::seconds(30)), (proj / "src/util.ts").string());

  // Shift+F12 lists its references (the definition's file shows its path
  // before its text).
  ASSERT_EQ(wait_for(caret_js("greet(name", 2), "ok", std::chrono::seconds(30)), "ok");
  display.x("xdotool key shift+F12");
  EXPECT_EQ(wait_for("return String(document.querySelectorAll('.cm-lsp-reference-panel .cm-lsp-reference').length >= 1)", "true",
                     std::chrono::seconds(30)),
            "true");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-references.png")));
  display.x("xdotool key Escape");

  // A killed server breaks nothing; the next edit starts a new one, which
  // reports diagnostics again.
  ASSERT_EQ(servers_running(), 1);
  ASSERT_EQ(std::system("pkill -f 'typescript-language-serve[r] --stdio'"), 0);
  ASSERT_TRUE(eventually([] { return servers_running() == 0; }));
  eval("window.__tavik.commands.execute('file.open', {path: " + js_string(main_ts) + ", cwd: " + js_string(proj.string()) +
       "}); return 1");
  ASSERT_EQ(wait_for(kActivePath, main_ts), main_ts);
  ASSERT_EQ(caret_at("const count", 0), "ok");
  display.x("xdotool type --delay 60 'let x: string = 1;'");
  EXPECT_TRUE(eventually([] { return servers_running() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(wait_for("return String(document.querySelectorAll('.cm-lintRange-error').length >= 2)", "true", std::chrono::seconds(60)),
            "true");

  // F2 in util.ts, with main.ts (unsaved) in a tab behind it: the rename
  // reaches main.ts and other.ts, which opens as a tab, all unsaved; latin.ts
  // cannot take it and is named.
  const std::string util_ts = (proj / "src/util.ts").string();
  const std::string other_ts = (proj / "src/other.ts").string();
  const auto buffer = [](const std::string& path) {
    return unquote(eval("const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && "
                        "p.files.some(f => f.path === " + js_string(path) + ")); const pe = p && t.editor.core.host.get(p.id);"
                        "return pe && pe.has(" + js_string(path) + ") ? pe.textOf(" + js_string(path) + ") : 'none'"));
  };
  const std::string typed_main = buffer(main_ts);
  ASSERT_NE(typed_main.find("let x: string = 1;"), std::string::npos) << typed_main;
  display.x("xdotool mousemove " + centre_on_screen("[data-editor-tab=\"" + util_ts + "\"]") + " click 1");
  ASSERT_EQ(wait_for(kActivePath, util_ts), util_ts);
  eval("window.__toasts = []; new MutationObserver(() => { for (const e of document.querySelectorAll('.toast')) {"
       " if (!e.__seen) { e.__seen = 1; window.__toasts.push(e.textContent); } } })"
       ".observe(document.body, {childList: true, subtree: true}); return 1");
  ASSERT_EQ(wait_for(caret_js("greet(name", 2), "ok", std::chrono::seconds(30)), "ok");
  display.x("xdotool key F2");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.cm-lsp-rename-panel input'))", "true", std::chrono::seconds(30)), "true");
  display.x("xdotool key ctrl+a type --delay 60 'salute'");
  display.x("xdotool key Return");
  EXPECT_TRUE(eventually([&] { return buffer(util_ts).find("function salute(") != std::string::npos; }, std::chrono::seconds(30)))
      << buffer(util_ts);
  EXPECT_TRUE(eventually([&] { return buffer(other_ts) != "none"; }, std::chrono::seconds(30))) << buffer(other_ts);
  const std::string renamed_main = buffer(main_ts);
  EXPECT_NE(renamed_main.find("import { salute } from './util';"), std::string::npos) << renamed_main;
  EXPECT_NE(renamed_main.find("salute('tavik')"), std::string::npos) << renamed_main;
  EXPECT_NE(renamed_main.find("let x: string = 1;"), std::string::npos) << renamed_main;
  EXPECT_EQ(buffer(other_ts), "import { salute } from './util';\nexport const again = salute('x');\n");
  for (const std::string& path : {util_ts, main_ts, other_ts}) {
    EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty[data-editor-tab=\"" + path + "\"]'))", "true"),
              "true")
        << path;
    EXPECT_EQ(slurp(path).find("salute"), std::string::npos) << path;
  }
  // other.ts is a tab of the pane asked from, behind util.ts, which stays shown.
  EXPECT_EQ(unquote(eval("const p = Object.values(window.__tavik.layout.panes).find(p => p.kind === 'editor' && "
                         "p.files.some(f => f.path === " + js_string(other_ts) + ")); return p ? p.activePath : ''")),
            util_ts);
  EXPECT_EQ(unquote(eval(kActivePath)), util_ts);
  EXPECT_EQ(wait_for("return String(window.__toasts.some(t => t.startsWith('Part of the rename was not applied') && "
                     "t.includes('latin.ts') && !t.includes('other.ts')))",
                     "true"),
            "true")
      << unquote(eval("return JSON.stringify(window.__toasts)"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-rename-across-files.png")));
  EXPECT_TRUE(app.running());
}

namespace {

// The view of the pane that shows `path`, as a script expression.
std::string view_of(const fs::path& path) {
  return "(() => { const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && "
         "p.activePath === " + js_string(path.string()) + "); return p && t.editor.core.host.get(p.id)?.getView(); })()";
}

// Puts the caret before `needle` in that view and focuses it.
std::string caret_in(const fs::path& path, const std::string& needle) {
  return unquote(eval("const v = " + view_of(path) + "; if (!v) return 'no view'; const i = v.state.doc.toString().indexOf(" +
                      js_string(needle) + "); if (i < 0) return 'missing'; v.dispatch({selection: {anchor: i}}); v.focus(); return 'ok'"));
}

std::string text_in(const fs::path& path, const std::string& label = "main") {
  return unquote(eval("const v = " + view_of(path) + "; return v ? v.state.doc.toString() : ''", label));
}

// Keeps every toast the page shows in window.__toasts, in order.
void record_toasts(const std::string& label = "main") {
  eval("window.__toasts = []; new MutationObserver(() => { for (const e of document.querySelectorAll('.toast')) {"
       " if (!e.__seen) { e.__seen = 1; window.__toasts.push(e.textContent); } } })"
       ".observe(document.body, {childList: true, subtree: true}); return 1",
       label);
}

std::string toasts_seen(const std::string& label = "main") {
  return unquote(eval("return JSON.stringify(window.__toasts || [])", label));
}

// Under the test's private network namespace WebKit's sandbox cannot start
// the web process of a second window.
const std::map<std::string, std::string> kSecondWindows = {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}};

}  // namespace

TEST(LspE2E, NoServerNorChildOfOneOutlivesItsBufferItsWindowOrTheProgram) {
  const auto& ways = ways_out();
  std::printf("[figure] way out | server processes before | after\n");
  bool first = true;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Display display;
    Tavik app(display, kSecondWindows);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(page_started());
    const fs::path proj = fake_project(app.home(), "proj", "serve");
    open_file(proj, "src/a.ts");
    // The server and its child.
    ASSERT_TRUE(eventually([&] { return processes_of(proj) == 2; }, std::chrono::seconds(30))) << app.stderr_text();
    if (first) {
      first = false;
      // Its last buffer closed.
      eval("const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
           "await t.editor.closeTab(p.id, p.activePath); return 1");
      EXPECT_TRUE(eventually([&] { return processes_of(proj) == 0; }, std::chrono::seconds(5)));
      std::printf("[figure] last buffer closed | 2 | %d\n", processes_of(proj));
      // Its window closed: the pane goes to a window of its own, which starts
      // its own server (the main window's stops with its buffer), then closes.
      open_file(proj, "src/a.ts");
      ASSERT_TRUE(eventually([&] { return processes_of(proj) == 2; }, std::chrono::seconds(30)));
      eval("const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
           "await t.editor.detachPane(p.id); return 1");
      ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
      ASSERT_TRUE(eventually([&] { return launches(proj) == 3; }, std::chrono::seconds(30))) << app.stderr_text();
      EXPECT_TRUE(eventually([&] { return processes_of(proj) == 2; }, std::chrono::seconds(10)));
      eventually([] { return eval("return 1", "detach-1") == "1"; });
      eval("setTimeout(() => window.__TAVIK__.invoke('window_close'), 50); return 1", "detach-1");
      ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") == std::string::npos; }));
      EXPECT_TRUE(eventually([&] { return processes_of(proj) == 0; }, std::chrono::seconds(5)));
      std::printf("[figure] its window closed | 2 | %d\n", processes_of(proj));
      open_file(proj, "src/a.ts");
      ASSERT_TRUE(eventually([&] { return processes_of(proj) == 2; }, std::chrono::seconds(30)));
    }
    way.leave(app);
    EXPECT_NE(app.wait_exit(std::chrono::seconds(15)), -1) << app.stderr_text();
    // Listed right after the end: nothing waits to be cleaned up later.
    const int left = processes_of(proj);
    std::printf("[figure] %s | 2 | %d\n", way.name, left);
    EXPECT_EQ(left, 0);
  }
}

// Ended from outside, with no chance to clean up: the server's child still
// ends, and so does one that left the server's process group.
TEST(LspE2E, NoServerNorChildOfOneOutlivesAKilledOrCrashedProgram) {
  const std::pair<const char*, int> ways[] = {{"SIGKILL", SIGKILL}, {"a crash (SIGSEGV)", SIGSEGV}};
  std::printf("[figure] way out | server processes before | after\n");
  for (const auto& [name, signal] : ways) {
    SCOPED_TRACE(name);
    Display display;
    Tavik app(display);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(page_started());
    const fs::path proj = fake_project(app.home(), "proj", "serve");
    // Besides the child the stand-in starts in its group: one in a session
    // of its own, as a daemonising helper would be.
    std::ofstream(proj / ".fake-lsp-detached") << "1\n";
    open_file(proj, "src/a.ts");
    ASSERT_TRUE(eventually([&] { return processes_of(proj) == 3; }, std::chrono::seconds(30))) << app.stderr_text();
    ::kill(app.pid(), signal);
    EXPECT_NE(app.wait_exit(std::chrono::seconds(15)), -1) << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return processes_of(proj) == 0; }, std::chrono::seconds(5)));
    std::printf("[figure] %s | 3 | %d\n", name, processes_of(proj));
  }
}

TEST(LspE2E, AServerThatAlwaysCrashesIsLaunchedSixTimesThenWaitsForARestart) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  const fs::path proj = fake_project(app.home(), "proj", "crash");
  record_toasts();
  open_file(proj, "src/a.ts");
  ASSERT_EQ(wait_for(kActivePath, (proj / "src/a.ts").string()), (proj / "src/a.ts").string());
  ASSERT_TRUE(eventually([&] { return launches(proj) == 1; }, std::chrono::seconds(30)));
  // The tab is active before its view is made.
  ASSERT_EQ(wait_for("return String(!!" + view_of(proj / "src/a.ts") + ")", "true"), "true");
  ASSERT_EQ(caret_in(proj / "src/a.ts", "console"), "ok");
  display.x("xdotool search --name '^Tavik$' windowfocus --sync");
  // 60 keys over 15 s.
  display.x("xdotool type --delay 250 'abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh'");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("[figure] launches for 60 keys in 15 s: %d\n", launches(proj));
  EXPECT_EQ(launches(proj), 6);
  const std::string seen = toasts_seen();
  EXPECT_NE(seen.find("keeps stopping"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Restart language server"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("keeps stopping"), seen.rfind("keeps stopping")) << seen;
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-keeps-stopping.png")));
  // The editor still edits.
  EXPECT_NE(text_in(proj / "src/a.ts").find("abcdefgh"), std::string::npos);
  // The palette's restart launches it again, once.
  display.x("xdotool key ctrl+shift+p");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette-input'))", "true"), "true");
  display.x("xdotool type --delay 30 'Restart language server'");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  display.x("xdotool key Return");
  EXPECT_TRUE(eventually([&] { return launches(proj) == 7; }, std::chrono::seconds(15)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(launches(proj), 7);
  EXPECT_TRUE(app.running());
}

TEST(LspE2E, AServerThatCannotStartOrBreaksItsMessagesIsToldOnceAndTheEditorGoesOn) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  record_toasts();
  // Exits at once, with a last word on standard error.
  const fs::path failing = fake_project(app.home(), "failing", "fail");
  open_file(failing, "src/a.ts");
  EXPECT_TRUE(eventually([&] { return toast_text().find("No TypeScript language server for") != std::string::npos; },
                         std::chrono::seconds(30)))
      << app.stderr_text();
  std::string shown = toast_text();
  EXPECT_NE(shown.find(failing.string()), std::string::npos) << shown;
  EXPECT_NE(shown.find("exited (code 1): \"Error: Could not find a valid TypeScript installation\"."), std::string::npos) << shown;
  EXPECT_NE(shown.find("npm install --save-dev typescript typescript-language-server"), std::string::npos) << shown;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-no-server.png")));
  // Another buffer of the same root says nothing more.
  open_file(failing, "src/b.ts");
  ASSERT_TRUE(eventually([&] { return launches(failing) == 2; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string seen = toasts_seen();
  EXPECT_EQ(seen.find("No TypeScript"), seen.rfind("No TypeScript")) << seen;

  // Writes a frame without a length once initialised: ended, told, and the
  // buffer edits on.
  const fs::path broken = fake_project(app.home(), "broken", "garbage");
  // From the terminal, so the file gets a pane of its own root.
  eval("const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind !== 'editor');"
       "t.dispatch({type: 'focusPane', id: p.id}); return 1");
  open_file(broken, "src/a.ts");
  EXPECT_TRUE(eventually([&] { return toast_text().find("sent a malformed message and was stopped") != std::string::npos; },
                         std::chrono::seconds(30)))
      << toast_text() << app.stderr_text();
  EXPECT_NE(app.stderr_text().find("wrote a malformed message; ending it"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return processes_of(broken) == 0; }, std::chrono::seconds(5)));
  ASSERT_EQ(wait_for("return String(!!" + view_of(broken / "src/a.ts") + ")", "true"), "true");
  ASSERT_EQ(caret_in(broken / "src/a.ts", "console"), "ok");
  display.x("xdotool search --name '^Tavik$' windowfocus --sync");
  display.x("xdotool type --delay 50 'ok'");
  EXPECT_TRUE(eventually([&] { return text_in(broken / "src/a.ts").find("okconsole") != std::string::npos; }));
  EXPECT_TRUE(app.running());
}

namespace {

// In the marked view: a key typed brings a newer diagnostic, hovering it
// shows the server's hover and that diagnostic, and typing "fa" at the end
// lists the server's completion. Answers the diagnostic's version, or -1.
int features_answer(const Display& display, int after_version) {
  display.x("xdotool mousemove " + centre_on_screen("[data-moved] .cm-content") + " click 1");
  display.x("xdotool key ctrl+Home type --delay 40 ' '");
  // The newest diagnostic, once the server sent one for the new text.
  int version = -1;
  eventually([&] {
    display.x("xdotool mousemove 5 5");
    std::string at = centre_on_screen("[data-moved] .cm-lintRange-warning");
    if (at.empty()) return false;
    display.x("xdotool mousemove " + at + " sleep 0.1 mousemove_relative 1 0 sleep 0.7");
    std::string lint = unquote(eval("return document.querySelector('.cm-tooltip-lint')?.textContent || ''"));
    size_t p = lint.find("fake warning v");
    if (p == std::string::npos) return false;
    version = std::atoi(lint.c_str() + p + 14);
    return version > after_version;
  }, std::chrono::seconds(20));
  if (version <= after_version) return -1;
  if (wait_for("return String((document.querySelector('.cm-tooltip-hover')?.textContent || '').includes('fake hover'))", "true",
               std::chrono::seconds(10)) != "true")
    return -1;
  display.x("xdotool mousemove 5 5");
  display.x("xdotool mousemove " + centre_on_screen("[data-moved] .cm-content") + " click 1");
  display.x("xdotool key ctrl+End type --delay 60 'fa'");
  bool listed = wait_for("return String([...document.querySelectorAll('.cm-tooltip-autocomplete li')].some(e => "
                         "e.textContent.includes('fakeCompletion')))",
                         "true", std::chrono::seconds(10)) == "true";
  display.x("xdotool key Escape BackSpace BackSpace");
  return listed ? version : -1;
}

}  // namespace

TEST(LspE2E, AMovedBufferHasHoverCompletionAndDiagnosticsAgainWithoutASecondServer) {
  Display display;
  Tavik app(display, kSecondWindows);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  const fs::path proj = fake_project(app.home(), "proj", "serve");
  const std::string a = (proj / "src/a.ts").string();
  // Its only buffer: nothing else holds the server while it moves.
  open_file(proj, "src/a.ts");
  ASSERT_EQ(wait_for(kActivePath, a), a);
  display.x("xdotool search --name '^Tavik$' windowfocus --sync");
  ASSERT_TRUE(eventually([&] { return mark_view_of(a) == "ok"; }));
  int version = features_answer(display, -1);
  ASSERT_GE(version, 0) << app.stderr_text();
  ASSERT_EQ(launches(proj), 1);

  struct Move {
    const char* name;
    const char* script;
  };
  const Move moves[] = {
      {"tab to a new pane",
       "const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && p.activePath === A);"
       "await t.editor.moveTabRight(p.id, A);"},
      {"pane to a new workspace",
       "const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && p.activePath === A);"
       "await t.editor.moveTabToWorkspace(p.id, A, null);"
       "const w = t.workspaces.get().workspaces.find(w => w.layout.panes[p.id]);"
       "t.dispatch({type: 'activateWorkspace', id: w.id});"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.name);
    eval(std::string("const t = window.__tavik; const A = ") + js_string(a) + "; " + move.script + " return 1");
    ASSERT_TRUE(eventually([&] { return mark_view_of(a) == "ok"; })) << move.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int next = features_answer(display, version);
    EXPECT_GT(next, version) << move.name << app.stderr_text();
    version = std::max(version, next);
    EXPECT_EQ(launches(proj), 1);
    EXPECT_TRUE(display.screenshot(screenshot_path(std::string("lsp-moved-") + (move.name[0] == 't' ? "tab" : "pane") + ".png")));
  }

  // To a window of its own: that window's page starts its own server, once,
  // and the buffer gets its diagnostics there; the main window's stops.
  eval("const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor' && p.activePath === " +
       js_string(a) + "); await t.editor.detachPane(p.id); return 1");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return launches(proj) == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.cm-lintRange-warning'))", "true", std::chrono::seconds(30),
                     "detach-1"),
            "true");
  eval("const v = " + view_of(a) + "; v.dispatch({changes: {from: 0, insert: ' '}}); return 1", "detach-1");
  EXPECT_TRUE(eventually([&] { return processes_of(proj) == 2; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(launches(proj), 2);
  EXPECT_TRUE(display.screenshot(screenshot_path("lsp-moved-window.png")));
}

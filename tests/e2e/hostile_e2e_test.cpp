// The program against an unlucky end: every way out leaves nothing behind.
#include "e2e/one_window_suite.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

using namespace tavik::e2e;
using tavik::testing::slurp;

namespace {

bool empty_dir(const std::string& dir) {
  return std::filesystem::is_empty(dir);
}

TEST(ExitE2E, PrivateTemporaryFoldersAreGoneAfterEveryWayOut) {
  const auto& ways = ways_out();
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    char tmpl[] = "/tmp/tavik-e2e-tmp-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    std::string tmp = tmpl;
    {
      Display display;
      Tavik app(display, {{"TMPDIR", tmp}});
      ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
      // The first terminal's shell integration makes its folder.
      ASSERT_TRUE(eventually([&] { return !empty_dir(tmp); }, std::chrono::seconds(20)));
      way.leave(app);
      EXPECT_NE(app.wait_exit(std::chrono::seconds(15)), -1) << app.stderr_text();
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    std::filesystem::remove_all(tmp);
  }
}

// Processes other than `self` whose environment holds `entry` (NAME=value).
std::vector<std::string> processes_with_env(const std::string& entry, int self) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9' || std::stoi(name) == self) continue;
    std::ifstream in(e.path() / "environ");
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string nul(1, '\0');
    if ((nul + env).find(nul + entry + nul) == std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string what;
    std::getline(comm, what);
    out.push_back(name + " " + what);
  }
  return out;
}

// HOME on a small filesystem of its own that is full (a tmpfs mounted in a
// mount namespace of the program's own): the window comes up with a working
// shell, and nothing the program started outlives it.
TEST(StartE2E, AHomeOnAFullDiskStillGivesAWindowAndLeavesNothingBehind) {
  if (::geteuid() != 0 || std::system("command -v unshare >/dev/null") != 0)
    GTEST_SKIP() << "mounting a filesystem of the test's own needs root and unshare";
  char tmpl[] = "/tmp/tavik-e2e-full-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  const std::string wrapper = dir + "/on-a-full-home";
  std::ofstream(wrapper) << "#!/bin/sh\n"
                            "exec unshare -m --propagation private sh -c '"
                            "mount -t tmpfs -o size=256k,mode=0755 tmpfs \"$HOME\" || exit 90; "
                            "dd if=/dev/zero of=\"$HOME/fill\" bs=4k 2>/dev/null; "
                            "exec \"$TAVIK_UNDER_TEST\"'\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  const std::string marker = "TAVIK_E2E_FULL_HOME=" + dir;
  {
    Display display;
    // No runtime folder of the session's: the web sandbox's files then go
    // to the cache folder in the home, as on a machine without a login manager.
    Tavik app(display,
              {{"HOME", home}, {"XDG_RUNTIME_DIR", "<unset>"}, {"TAVIK_UNDER_TEST", binary_path()},
               {"TAVIK_E2E_FULL_HOME", dir}},
              wrapper);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(page_started()) << app.stderr_text();
    // The shell runs (its answer goes outside the full home).
    type_in_terminal("echo $((6*7)) > \"$TAVIK_E2E_FULL_HOME/shell-ran\"\r");
    EXPECT_TRUE(eventually([&] { return slurp(dir + "/shell-ran") == "42\n"; })) << app.stderr_text();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the page paints the chrome
    EXPECT_TRUE(display.screenshot(screenshot_path("start-full-home.png")));
    eval("setTimeout(() => window.__TAVIK__.invoke('app_quit'), 50); return 1");
    EXPECT_NE(app.wait_exit(std::chrono::seconds(15)), -1) << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return processes_with_env(marker, ::getpid()).empty(); }, std::chrono::seconds(5)))
        << processes_with_env(marker, ::getpid()).front();
  }
  std::filesystem::remove_all(dir);
}

class HostileE2E : public OneWindowSuite<HostileE2E> {
 public:
  // Under the test's private network namespace WebKit's sandbox cannot
  // start a second web process (its launcher dies, which ends the program);
  // the reload itself is what is tested here.
  static std::map<std::string, std::string> environment() {
    return {{"TAVIK_GHOSTTY", "off"}, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}};
  }

 protected:
  static std::string focused() {
    const std::string js = "return String(window.__tavik && window.__tavik.layout.focusedPaneId || '')";
    eventually([&] { return eval(js) != ""; }, std::chrono::seconds(20));
    return eval(js);
  }
  static bool shows(const std::string& id, const std::string& line) {
    return eventually([&] { return has_line(screen_text("main", id), line); }, std::chrono::seconds(20));
  }
};

TEST_F(HostileE2E, TheShellGetsTheAgentPortAndTokenButNotTheProgramsOwnTuning) {
  std::smatch m;
  std::string log = app_->stderr_text();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << log;
  std::string id = focused();
  ASSERT_TRUE(eventually([&] { return screen_text("main", id).find_first_not_of(" \n") != std::string::npos; }));
  type_line("echo \"LP=${LP_NUM_THREADS-unset} SKIA=${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset} PORT=${TAVIK_AGENT_PORT-unset} \"${TAVIK_AGENT_TOKEN//[0-9a-f]/x}");
  EXPECT_TRUE(shows(id, "LP=unset SKIA=unset PORT=" + m[1].str() + " " + std::string(32, 'x'))) << screen_text("main", id);
}

TEST_F(HostileE2E, InjectedMarkupRunsNoScript) {
  EXPECT_EQ(eval("const s = document.createElement('script'); s.textContent = 'window.__ran = \"inline\"';"
                 "document.body.appendChild(s);"
                 "document.body.insertAdjacentHTML('beforeend', '<img src=\"nothing.png\" onerror=\"window.__ran = 1\">');"
                 "document.body.insertAdjacentHTML('beforeend', '<a id=\"inj\" href=\"javascript:window.__ran=2\">x</a>');"
                 "document.getElementById('inj').click();"
                 "let evaluated = 'ran'; try { eval('1'); } catch (e) { evaluated = e.name; }"
                 "await new Promise(r => setTimeout(r, 500));"
                 "return String(window.__ran) + '|' + evaluated"),
            "undefined|EvalError");
  // The program's own scripts still run: the page answers.
  EXPECT_EQ(eval("return String(!!window.__tavik)"), "true");
}

TEST_F(HostileE2E, AKilledWebProcessComesBackWithTheSamePanesAndText) {
  std::string id = focused();
  ASSERT_TRUE(eventually([&] { return screen_text("main", id).find_first_not_of(" \n") != std::string::npos; }));
  type_line("echo mark-$((6*7))");
  ASSERT_TRUE(shows(id, "mark-42")) << screen_text("main", id);
  const std::string panes = "return [...document.querySelectorAll('section.pane')].map(e => e.dataset.paneId).join(',')";
  std::string before = eval(panes);
  eval("window.__old_page = true; return 1");

  auto web = web_processes(app_->pid());
  ASSERT_FALSE(web.empty());
  for (int pid : web) ::kill(pid, SIGKILL);

  EXPECT_EQ(wait_for("return String(!window.__old_page && !!window.__tavik && !!window.__tavik.layout.focusedPaneId)",
                     "true", std::chrono::seconds(40)),
            "true")
      << app_->stderr_text();
  EXPECT_EQ(wait_for(panes, before), before);
  EXPECT_TRUE(shows(id, "mark-42")) << screen_text("main", id);
  focus_window(*display_, window_);
  type_line("echo after-$((6*7))");
  EXPECT_TRUE(shows(id, "after-42")) << screen_text("main", id);
  display_->screenshot(screenshot_path("web-process-came-back.png"));
  EXPECT_EQ(eval("return JSON.stringify(window.__tavikErrors)"), "[]");
}

// A window at work when its web process dies: three workspaces, the second
// split and resized with an editor holding unsaved text, a command running.
// The page that comes back shows all of it as it was, whether the terminals
// are drawn natively or by the page.
class ReloadE2E : public ::testing::TestWithParam<bool> {};

TEST_P(ReloadE2E, AKilledWebProcessBringsBackTheWorkspacesSplitsAndUnsavedText) {
  const bool native = GetParam();
  Display display;
  // See HostileE2E for the sandbox.
  Tavik app(display, {{"TAVIK_GHOSTTY", native ? "on" : "off"}, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  const std::string shot = native ? "reload-native-" : "reload-page-";
  auto give_keys = [&] { display.x("xdotool search --name '^Tavik$' windowfocus --sync"); };
  const std::string proj = app.home() + "/proj";
  ASSERT_EQ(std::system(("mkdir -p " + proj + " && printf 'let answer = 41;\\n' > " + proj + "/a.ts").c_str()), 0);
  const std::string focused = "return String(window.__tavik.layout.focusedPaneId || '')";
  const std::string first = eval(focused);
  auto keys = [&](const std::string& k) { display.x("xdotool key --delay 80 " + k); };
  auto type = [&](const std::string& text) { display.x("xdotool type --delay 30 '" + text + "'"); };
  give_keys();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The running command counts into a file and onto the screen.
  type("cd " + proj + " && i=0; while :; do i=$((i+1)); echo $i > ticks; echo tick-$i; sleep 0.2; done");
  keys("Return");
  ASSERT_TRUE(eventually([&] { return std::atoi(slurp(proj + "/ticks").c_str()) >= 3; })) << slurp(proj + "/ticks");

  const std::string count = "return String(window.__tavik.workspaces.get().workspaces.length)";
  keys("ctrl+t");
  ASSERT_EQ(wait_for(count, "2"), "2");
  const std::string second = eval(focused);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  keys("ctrl+shift+d");
  ASSERT_EQ(wait_for("return String(Object.keys(window.__tavik.layout.panes).length)", "2"), "2");
  eval("window.__tavik.dispatch({type: 'resize', path: [], sizes: [0.7, 0.3]}); return 1");
  eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(second) + "});"
       "await window.__tavik.commands.execute('file.open', {path: " + js_string(proj + "/a.ts") + ", cwd: " +
       js_string(proj) + "}); return 1");
  ASSERT_EQ(wait_for("return document.querySelector('.editor-tab .editor-tab-name')?.textContent ?? ''", "a.ts"), "a.ts");
  display.x("xdotool mousemove " + centre_on_screen(".cm-content") + " click 1");
  keys("ctrl+End");
  type("// not saved yet");
  const std::string text =
      "const t = window.__tavik; const p = Object.values(t.layout.panes).find(p => p.kind === 'editor');"
      "return p ? t.editor.core.host.get(p.id)?.textOf(p.activePath) ?? 'none' : 'none'";
  const std::string unsaved = "let answer = 41;\n// not saved yet";
  ASSERT_EQ(wait_for(text, unsaved), unsaved);
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true"), "true");
  const std::string editor_id = eval(focused);
  // A third workspace, left for the second one's editor at once: its shell
  // may never have been shown.
  eval("await window.__tavik.commands.execute('workspace.new');"
       "window.__tavik.dispatch({type: 'focusPane', id: " + js_string(editor_id) + "}); return 1");
  ASSERT_EQ(wait_for(count, "3"), "3");
  ASSERT_EQ(eval(focused), editor_id);
  // A detached window holds another file, unsaved since it left and typed into there.
  const std::string b = proj + "/b.ts";
  ASSERT_EQ(std::system(("printf 'let b = 1;\\n' > " + b).c_str()), 0);
  eval("await window.__TAVIK__.invoke('pane_detach', {payload: {kind: 'editor', pane: {id: 'e-away', cwd: " +
       js_string(proj) + ", files: [{path: " + js_string(b) + "}], activePath: " + js_string(b) +
       ", dirty: [{path: " + js_string(b) + ", text: 'let b = 2;\\n', savedText: 'let b = 1;\\n'}]}}}); return 1");
  ASSERT_EQ(wait_for(text, "let b = 2;\n", std::chrono::seconds(30), "detach-1"), "let b = 2;\n");
  eval("const v = window.__tavik.editor.core.host.get('e-away').getView(); v.dispatch({changes: {from: 0, insert: '// away\\n'}});"
       "return 1", "detach-1");
  const std::string away = "// away\nlet b = 2;\n";
  ASSERT_EQ(wait_for(text, away, std::chrono::seconds(15), "detach-1"), away);
  eval("window.__old_page = true; return 1", "detach-1");
  const std::string arrangement = "return JSON.stringify(window.__tavik.workspaces.get())";
  const std::string before = eval(arrangement);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  display.screenshot(screenshot_path(shot + "before.png"));
  eval("window.__old_page = true; return 1");

  auto web = web_processes(app.pid());
  ASSERT_FALSE(web.empty());
  for (int pid : web) ::kill(pid, SIGKILL);
  ASSERT_EQ(wait_for("return String(!window.__old_page && !!window.__tavik && !!window.__tavik.layout.focusedPaneId)",
                     "true", std::chrono::seconds(40)),
            "true")
      << app.stderr_text();

  EXPECT_EQ(wait_for(arrangement, before), before);
  EXPECT_EQ(wait_for("return String(!window.__old_page && !!window.__tavik)", "true", std::chrono::seconds(40), "detach-1"),
            "true");
  EXPECT_EQ(wait_for(text, away, std::chrono::seconds(15), "detach-1"), away);
  EXPECT_EQ(slurp(b), "let b = 1;\n");
  // Out of the way of the keys below.
  eval("setTimeout(() => window.__TAVIK__.invoke('window_close'), 50); return 1", "detach-1");
  EXPECT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") == std::string::npos; }));
  EXPECT_EQ(wait_for(text, unsaved), unsaved);
  EXPECT_EQ(wait_for("return String(!!document.querySelector('.editor-tab.is-dirty'))", "true"), "true");
  EXPECT_EQ(slurp(proj + "/a.ts"), "let answer = 41;\n");
  EXPECT_EQ(eval(focused), editor_id);
  EXPECT_EQ(eval("return String(document.querySelectorAll('.editor-tab').length)"), "1");
  // The command ran on untouched: the count goes on, on disk and on the screen.
  const std::string ticks = slurp(proj + "/ticks");
  EXPECT_TRUE(eventually([&] { return slurp(proj + "/ticks") != ticks; })) << ticks;
  if (!native) {
    EXPECT_TRUE(eventually([&] {
      eval("window.__tavik.dispatch({type: 'activateWorkspace', id: window.__tavik.workspaces.get().workspaces[0].id}); return 1");
      return screen_text("main", first).find("tick-") != std::string::npos;
    })) << screen_text("main", first);
    eval("window.__tavik.dispatch({type: 'focusPane', id: " + js_string(editor_id) + "}); return 1");
  }
  // Keys go on into the unsaved text.
  give_keys();
  display.x("xdotool mousemove " + centre_on_screen(".cm-content") + " click 1");
  keys("ctrl+End");
  type(" and more");
  EXPECT_EQ(wait_for(text, unsaved + " and more"), unsaved + " and more");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  display.screenshot(screenshot_path(shot + "after.png"));
  EXPECT_EQ(eval("return JSON.stringify(window.__tavikErrors)"), "[]");
}

INSTANTIATE_TEST_SUITE_P(, ReloadE2E, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Native" : "PageDrawn"; });

// The page that held a flood back is gone: its session must not stay held.
TEST_F(HostileE2E, AFloodHeldByAPageWhoseWebProcessEndsGoesOnInTheNewPage) {
  std::string id = focused();
  ASSERT_TRUE(eventually([&] { return screen_text("main", id).find_first_not_of(" \n") != std::string::npos; }));
  // The old page's terminal parses nothing more, so its view holds the flood
  // back however fast this machine's page would have kept up.
  eval("window.__tavik.host.get(" + js_string(id) + ").term.write = () => {}; return 1");
  type_line("clear; yes held-0123456789 | head -c 60000000; echo; echo HELD-$((6*7))-END");
  const std::string paused = "const v = window.__tavik.host.get(" + js_string(id) + "); return String(!!v && v.flow.isPaused)";
  ASSERT_EQ(wait_for(paused, "true", std::chrono::seconds(30)), "true");
  eval("window.__old_page = true; return 1");
  for (int pid : web_processes(app_->pid())) ::kill(pid, SIGKILL);
  ASSERT_EQ(wait_for("return String(!window.__old_page && !!window.__tavik && !!window.__tavik.host.get(" + js_string(id) +
                         "))",
                     "true", std::chrono::seconds(40)),
            "true")
      << app_->stderr_text();
  EXPECT_TRUE(eventually([&] { return has_line(screen_text("main", id), "HELD-42-END"); }, std::chrono::seconds(180)))
      << app_->stderr_text();
}

}  // namespace

// The pane chrome with a real shell: status bar, agent glyphs, the command
// chip, the file tree and the close confirmation, driven through the probe.
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

// Builds a page script for eval or wait_for; it runs nothing itself. The script gives 'none' when
// no element matches, which lets a test wait for an element to appear.
std::string title_of(const std::string& selector) {
  return "const e = document.querySelector(" + js_string(selector) + "); return e ? e.getAttribute('title') : 'none'";
}

const std::string kMinus = "\xE2\x88\x92";  // U+2212, the sign the status bar writes

// One repository under the program's home folder serves all the tests here, so edits to it last
// from one test to the next. A test that leaves a command running or a sidebar open would disturb
// those after it, hence the Ctrl-C and the second toggle at their ends.
class ChromeE2E : public OneWindowSuite<ChromeE2E, false> {
 protected:
  static void SetUpTestSuite() {
    OneWindowSuite::SetUpTestSuite();
    repo_ = app_->home() + "/repo";
    // The commit leaves a clean tree, so diff counts start out absent. The branch name and the
    // identity are given on the command line, so the result does not depend on the machine's git
    // settings. The build script sleeps for a second so that its running state can be seen.
    std::string setup = "mkdir -p " + repo_ + "/src && cd " + repo_ +
                        " && git init -q -b main && printf 'one\\n' > f.txt && printf 'x\\n' > src/main.ts"
                        " && printf '{\"scripts\":{\"build\":\"sleep 1\"}}\\n' > package.json"
                        " && git add -A && git -c user.email=e2e@tavik -c user.name=e2e commit -qm init";
    // Only recorded here; SetUp asserts it, so every test fails with a clear cause when the
    // repository could not be made.
    repo_ok_ = std::system(setup.c_str()) == 0;
  }
  void SetUp() override {
    OneWindowSuite::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be checked
    // before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(repo_ok_);
    ASSERT_TRUE(page_started());
  }

  static inline bool repo_ok_ = false;
  static inline std::string repo_;
};

}  // namespace

TEST_F(ChromeE2E, StatusBarShowsFolderBranchAndDiffAndFollowsAnEdit) {
  type_in_terminal("cd " + repo_ + "\r");
  EXPECT_EQ(wait_for(text_of(".pane-statusbar .status-folder"), "repo"), "repo");
  EXPECT_EQ(wait_for(text_of(".pane-statusbar .status-branch"), "main"), "main");
  // Read once, without waiting: the work tree is still as committed.
  EXPECT_EQ(eval(text_of(".pane-statusbar .diff-counts")), "none");
  // The shell's printf turns each \n into a line end, so f.txt grows from one line to three: two
  // added, none removed.
  type_in_terminal("printf 'two\\nthree\\n' >> f.txt\r");
  EXPECT_EQ(wait_for(text_of(".pane-statusbar .diff-counts"), "+2 " + kMinus + "0"), "+2 " + kMinus + "0");
  EXPECT_EQ(wait_for(text_of(".sidebar-row .row-diff"), "+2 " + kMinus + "0"), "+2 " + kMinus + "0");
}

TEST_F(ChromeE2E, AgentSignalsTurnTheHeaderGlyphAndSidebarRow) {
  const std::string glyphs =
      "const h = document.querySelector('.pane-header .agent-glyph'); "
      "const r = document.querySelector('.sidebar-row .row-status .agent-glyph'); "
      "return (h && h.getAttribute('title')) + '|' + (r && r.getAttribute('title'))";
  // Listens before the first signal is sent, so that even a short-lived state is recorded.
  eval("window.__agentKinds = []; await window.__TAVIK__.event.listen('agent/state',"
       " e => window.__agentKinds.push(e.payload.state.kind)); return 1");
  // Each signal is an escape sequence opened by ESC ] and closed by BEL. The pauses of 3 seconds
  // give the polling below time to see each state, and the final sleep holds back the prompt,
  // whose output would end "done".
  type_in_terminal("printf '\\033]777;notify;tavik://agent;working|kind=claude|title=<i>E2E</i>\\007'; sleep 3; "
       "printf '\\033]777;notify;tavik://agent;awaiting|reason=permission\\007'; sleep 3; "
       "printf '\\033]777;notify;tavik://agent;done\\007'; sleep 30\r");
  EXPECT_EQ(wait_for(glyphs, "Agent working|Agent working"), "Agent working|Agent working");
  // The title comes from terminal output and contains markup. It must appear as plain text, so the
  // page may not gain an i element from it.
  EXPECT_EQ(eval(text_of(".pane-header .pane-title")), "<i>E2E</i>");
  EXPECT_EQ(eval("return String(document.querySelectorAll('i').length)"), "0");
  EXPECT_EQ(wait_for(glyphs, "Agent needs your permission|Agent needs your permission"),
            "Agent needs your permission|Agent needs your permission");
  // "done" lasts only until the session's next output, so the state the page
  // was sent is checked first and the glyphs while it still holds.
  EXPECT_EQ(wait_for("return String(window.__agentKinds.includes('done'))", "true"), "true");
  // The glyphs are read before the last kind is checked. If that is still "done" afterwards, no
  // later state had arrived when the glyphs were read; in the other order one could slip in
  // between.
  std::string shown = eval(glyphs);
  if (eval("return window.__agentKinds[window.__agentKinds.length - 1]") == "done") {
    EXPECT_EQ(shown, "Agent finished|Agent finished");
  }
  // Ctrl-C ends the last sleep, so the next test finds a prompt.
  type_in_terminal("\x03");
}

TEST_F(ChromeE2E, BuildCommandShowsAChipAndItsPanelListsTheHistory) {
  type_in_terminal("cd " + repo_ + "\r");
  // Waits for the shell to have changed folder, as npm needs the package.json there.
  ASSERT_EQ(wait_for(text_of(".pane-statusbar .status-folder"), "repo"), "repo");
  type_in_terminal("npm run build\r");
  EXPECT_EQ(wait_for(title_of(".command-chip .spinner"), "Process running"), "Process running");
  EXPECT_EQ(eval(text_of(".command-chip .runner-icon")), "npm");
  EXPECT_EQ(eval(text_of(".command-chip .command-label")), "build");
  EXPECT_EQ(wait_for(title_of(".command-chip .outcome-mark"), "Process finished"), "Process finished");
  std::string duration = eval(text_of(".command-chip .command-duration"));
  // The time varies, so only the form is checked: at least one character before a closing "s".
  EXPECT_TRUE(duration.size() > 1 && duration.back() == 's') << duration;
  eval("document.querySelector('.command-chip').click(); return 1");
  EXPECT_EQ(wait_for(text_of(".command-panel .command-row .command-label"), "build"), "build");
  // The row shows the short label and keeps the whole command line in its title.
  EXPECT_EQ(eval(title_of(".command-panel .command-row .command-label")), "npm run build");
  // The panel listens for Escape from an effect, which runs only after the
  // panel has been painted (at the latest 100 ms later).
  eval("await new Promise(r => setTimeout(r, 150));"
       "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return 1");
  EXPECT_EQ(wait_for(text_of(".command-panel"), "none"), "none");
}

TEST_F(ChromeE2E, FileTreeListsAFolderExpandsWithArrowKeysAndFollowsANewFile) {
  type_in_terminal("cd " + repo_ + "\r");
  ASSERT_EQ(wait_for(text_of(".pane-statusbar .status-folder"), "repo"), "repo");
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
  const std::string names = "return [...document.querySelectorAll('.tree-row .tree-name')].map(e => e.textContent).join(',')";
  // Folders come before files, and names are in order within each group.
  EXPECT_EQ(wait_for(names, "src,f.txt,package.json"), "src,f.txt,package.json");
  // The first key selects src and the second expands it. The pause lets the page take in the
  // selection before ArrowRight acts on it.
  eval("const t = document.querySelector('.file-tree'); t.focus(); "
       "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true})); "
       "await new Promise(r => setTimeout(r, 100)); "
       "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true})); return 1");
  EXPECT_EQ(wait_for(names, "src,main.ts,f.txt,package.json"), "src,main.ts,f.txt,package.json");
  type_in_terminal("touch new.md\r");
  // The new file appears in its sorted place without a reload, and src stays expanded.
  EXPECT_EQ(wait_for(names, "src,main.ts,f.txt,new.md,package.json"), "src,main.ts,f.txt,new.md,package.json");
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
}

TEST_F(ChromeE2E, ClosingTheWindowWhileSleepRunsAsksFirst) {
  type_in_terminal("sleep 100\r");
  // Closing before the program lists sleep as busy could end the window without a question.
  ASSERT_EQ(wait_for("return JSON.stringify((await window.__TAVIK__.invoke('list_busy_terminals', {all: null})).map(b => b.name))",
                     "[\"sleep\"]"),
            "[\"sleep\"]");
  eval("document.querySelector('.window-caption-btn.is-close').click(); return 1");
  EXPECT_EQ(wait_for(text_of(".confirm-title"), "Close this window?"), "Close this window?");
  EXPECT_EQ(eval(text_of(".confirm-body")),
            "These processes are still running: sleep. Closing this window will terminate them.");
  // Escape declines: the dialog goes and the main window is still there.
  eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return 1");
  EXPECT_EQ(wait_for(text_of(".confirm-dialog"), "none"), "none");
  EXPECT_EQ(probe("{\"windows\":1}"), "[{\"label\":\"main\"}]");
  type_in_terminal("\x03");
}

// Ends the program it tests, so it starts one of its own on its own display instead of using the
// suite's.
TEST(ChromeE2EClose, ASystemCloseWithNothingRunningClosesWithoutAsking) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  EXPECT_EQ(probe("{\"close\":\"main\"}"), "close: Ok(())");
  EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

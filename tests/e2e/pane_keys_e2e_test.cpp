// Keys, selection and the shell's end in native terminal panes, with real
// keys and the real pointer on the program's one window.
#include "e2e/native_view.h"
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

class PaneKeysE2E : public OneWindowSuite<PaneKeysE2E, false> {
 protected:
  void SetUp() override {
    OneWindowSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([] { return !pane_ids().empty() && described(pane_ids()[0]).has_value(); }));
    focus();
  }

  // The window gets the keyboard (native panes are windows of their own, so
  // the suite cannot pick the one window for it).
  static void focus() { run(*display_, "xdotool search --name '^Tavik$' windowfocus --sync"); }
  static void keys(const std::string& list) { run(*display_, "xdotool key --delay 60 " + list); }
  static std::string active_pane() {
    return unquote(eval("const l = window.__tavik.workspaces.get(); const w = l.workspaces.find(x => x.id === l.activeId);"
                        " return String(w && w.layout.focusedPaneId)"));
  }
  static std::string bytes_seen(const std::string& id, const std::string& tag) { return bytes_after_tag(dump(id), tag); }
  // Starts the byte loop tagged `tag` in the pane and waits for it.
  static bool byte_loop(const std::string& id, const std::string& tag) {
    pty_write(id, kByteLoop);
    pty_write(id, "bytes '' '' " + tag + "\r");
    return eventually([&] { return bytes_seen(id, tag) == ""; });
  }
};

std::vector<std::string> workspace_ids() {
  return json::parse(eval("return JSON.stringify(window.__tavik.workspaces.get().workspaces.map(w => w.id))"))
      .get<std::vector<std::string>>();
}

}  // namespace

// Find, Clear, Save and Go to line do nothing for a native terminal pane, so
// their keys are the shell's there: kill-line, clear-screen and the rest.
TEST_F(PaneKeysE2E, KeysWhoseCommandsDoNothingInANativePaneReachIt) {
  const std::string id = active_pane();
  ASSERT_TRUE(byte_loop(id, "B1")) << dump(id);
  keys("ctrl+k ctrl+l ctrl+f ctrl+s");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "B1") == "\x0b\x0c\x06\x13"; }))
      << printable(bytes_seen(id, "B1"));
  // Keys bound to commands that act on the pane stay with the page.
  keys("ctrl+d");
  EXPECT_TRUE(eventually([] { return pane_ids().size() == 2; }));
  EXPECT_EQ(printable(bytes_seen(id, "B1")), printable("\x0b\x0c\x06\x13"));
  keys("q");
  eval("window.__tavik.commands.execute('pane.close'); return 1");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 1; }));
}

// Ctrl+Tab walks the workspaces by recent use at every press, further while
// Ctrl stays held, and Ctrl+Shift+Tab walks back.
TEST_F(PaneKeysE2E, CtrlTabSwitchesWorkspaceAtEveryPress) {
  while (workspace_ids().size() < 3) {
    eval("window.__tavik.commands.execute('workspace.new'); return 1");
    eventually([] { return !active_pane().empty() && active_pane() != "undefined"; });
  }
  const auto ids = workspace_ids();
  // Used last: the third, before it the second, before that the first.
  for (const auto& w : ids) {
    eval("window.__tavik.dispatch({type: 'activateWorkspace', id: " + js_string(w) + "}); return 1");
    ASSERT_EQ(wait_for("return String(window.__tavik.workspaces.get().activeId)", w), w);
  }
  focus();
  const struct {
    const char* keys;
    size_t want;
  } steps[] = {
      {"ctrl+Tab", 1}, {"ctrl+Tab", 2}, {"ctrl+Tab", 1}, {"ctrl+Tab", 2},
      // Back from the most recent, the third: the least recent.
      {"ctrl+shift+Tab", 0}, {"ctrl+shift+Tab", 1},
  };
  for (const auto& s : steps) {
    keys(s.keys);
    EXPECT_EQ(wait_for("return String(window.__tavik.workspaces.get().activeId)", ids[s.want], std::chrono::seconds(3)),
              ids[s.want]) << s.keys << " after the steps before";
  }
  // Held Ctrl: Tab, Tab goes two back (used last the second, then the first).
  run(*display_, "xdotool keydown ctrl key --delay 80 Tab Tab keyup ctrl");
  EXPECT_EQ(wait_for("return String(window.__tavik.workspaces.get().activeId)", ids[2], std::chrono::seconds(3)), ids[2]);
}

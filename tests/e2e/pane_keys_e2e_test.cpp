// Keys, selection and the shell's end in native terminal panes, with real
// keys and the real pointer on the program's one window.
#include "e2e/native_view.h"
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

class PaneKeysE2E : public OneWindowSuite<PaneKeysE2E, false> {
 public:
  // The toolkit's own input method, whatever input-method frameworks the
  // machine has installed.
  static std::map<std::string, std::string> environment() { return {{"GTK_IM_MODULE", "gtk-im-context-simple"}}; }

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

std::string busy() {
  return unquote(eval("return JSON.stringify((await window.__TAVIK__.invoke('list_busy_terminals', {all: null}))"
                      ".map(b => b.name))"));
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
  pty_write(id, "q");  // the new pane has the keys now
  EXPECT_TRUE(eventually([] { return busy() == "[]"; })) << busy();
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

namespace {

std::string selected(const std::string& id) { return invoke("ghostty_pane_read_text", {{"id", id}}); }

}  // namespace

// A selection ends when the user types into the pane and when the text under
// it changes; Ctrl+C then interrupts instead of copying what lies there now.
// Output elsewhere keeps it, and Ctrl+C copies it.
TEST_F(PaneKeysE2E, AnOldSelectionNoLongerTakesCtrlC) {
  const std::string id = active_pane();
  auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  const auto clipboard = [&] { return run(*display_, "xclip -selection clipboard -o"); };
  const auto select_first_row = [&] {
    run(*display_, "xdotool mousemove " + cells->at(-0.1, 0) + " mousedown 1 mousemove " + cells->at(5, 0) +
                       " mousemove " + cells->at(9.4, 0) + " mouseup 1");
    return eventually([&] { return selected(id) == "alpha beta"; });
  };
  struct Case {
    const char* what;
    std::function<void()> then;  // after the selection; leaves `sleep` or `cat` running
  };
  const Case cases[] = {
      {"typed keys", [&] { type_line("sleep 100"); }},
      {"a clear", [&] { pty_write(id, "clear; cat\r"); }},
      {"output over it", [&] { pty_write(id, "printf '\\033[1;1Hzzzzzzzzzzzz\\033[5;1H'; cat\r"); }},
  };
  for (const Case& c : cases) {
    pty_write(id, "clear; echo alpha beta gamma\r");
    ASSERT_TRUE(eventually([&] { return dump(id).find("alpha beta gamma\n") != std::string::npos; })) << dump(id);
    ASSERT_TRUE(select_first_row()) << c.what << ": " << selected(id);
    // xclip stays behind to serve it: nothing may wait for its output.
    std::system(("DISPLAY=" + display_->name() + " sh -c 'printf before | xclip -selection clipboard -i' >/dev/null 2>&1").c_str());
    c.then();
    ASSERT_TRUE(eventually([&] { return busy() != "[]"; })) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    focus();
    keys("ctrl+c");
    EXPECT_TRUE(eventually([&] { return busy() == "[]"; }, std::chrono::seconds(5)))
        << c.what << ": still running " << busy() << ", selection " << printable(selected(id));
    EXPECT_EQ(clipboard(), "before") << c.what;
    if (busy() != "[]") pty_write(id, "\x03");
  }

  // A resize that reflows the selected text: the line wraps before it at
  // this width, not once the sidebar has gone.
  {
    const int cols = static_cast<int>(cells->slot.w / cells->w + 0.5);
    pty_write(id, "clear; printf '%0" + std::to_string(cols) + "d' 0; echo alpha beta gamma; cat\r");
    ASSERT_TRUE(eventually([&] { return dump(id).find("0alpha beta gamma") != std::string::npos; })) << dump(id);
    run(*display_, "xdotool mousemove " + cells->at(-0.1, 1) + " mousedown 1 mousemove " + cells->at(5, 1) +
                       " mousemove " + cells->at(9.4, 1) + " mouseup 1");
    ASSERT_TRUE(eventually([&] { return selected(id) == "alpha beta"; })) << selected(id);
    std::system(("DISPLAY=" + display_->name() + " sh -c 'printf before | xclip -selection clipboard -i' >/dev/null 2>&1").c_str());
    eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    focus();
    keys("ctrl+c");
    EXPECT_TRUE(eventually([&] { return busy() == "[]"; }, std::chrono::seconds(5)))
        << "a reflow: still running " << busy() << ", selection " << printable(selected(id));
    EXPECT_EQ(clipboard(), "before") << "a reflow";
    if (busy() != "[]") pty_write(id, "\x03");
    eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
  }

  // Output below the selection leaves it, and Ctrl+C copies it. Copied, the
  // selection ends: the next Ctrl+C interrupts, and PRIMARY keeps the text.
  pty_write(id, "clear; echo alpha beta gamma\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("alpha beta gamma\n") != std::string::npos; })) << dump(id);
  ASSERT_TRUE(select_first_row());
  pty_write(id, "echo more; sleep 100\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("\nmore") != std::string::npos && busy() != "[]"; }))
      << dump(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  focus();
  keys("ctrl+c");
  EXPECT_TRUE(eventually([&] { return clipboard() == "alpha beta"; })) << clipboard();
  const std::string has_selection =
      "return String(window.__tavik.host.binder.hasSelection(" + js_string(id) + "))";
  EXPECT_EQ(wait_for(has_selection, "false"), "false") << "still selected";
  EXPECT_NE(busy(), "[]") << "the copy interrupted the program";
  keys("ctrl+c");
  EXPECT_TRUE(eventually([&] { return busy() == "[]"; }, std::chrono::seconds(5)))
      << "a second Ctrl+C did not interrupt: " << busy();
  EXPECT_EQ(run(*display_, "xclip -selection primary -o"), "alpha beta");
  EXPECT_EQ(clipboard(), "alpha beta");
  if (busy() != "[]") pty_write(id, "\x03");
  invoke("ghostty_pane_clear_selection", {{"id", id}});
}

// A key sent to the program brings a scrolled-back view to the bottom, where
// the typing shows; output alone leaves the view where the user put it.
TEST_F(PaneKeysE2E, TypingBringsAScrolledBackViewToTheBottom) {
  const std::string id = active_pane();
  auto slot = slot_rect(id);
  ASSERT_TRUE(slot);
  // A green mark on the prompt's row, below 200 lines.
  pty_write(id, "clear; seq 200; printf '\\033[48;2;0;200;0m%40s\\033[0m' ''\r");
  const auto mark_shown = [&](const char* tag) {
    auto shot = screenshot(*display_, tag);
    if (!shot) return false;
    for (int y = slot->y; y < std::min(slot->y + slot->h, shot->height); y += 3)
      for (int x = slot->x; x < std::min(slot->x + slot->w, shot->width); x += 3)
        if (std::abs(shot->at(x, y)[0] - 0) + std::abs(shot->at(x, y)[1] - 200) + std::abs(shot->at(x, y)[2] - 0) < 30)
          return true;
    return false;
  };
  ASSERT_TRUE(eventually([&] { return mark_shown("scroll_start"); }));
  const std::string middle = std::to_string(slot->x + slot->w / 2) + " " + std::to_string(slot->y + slot->h / 2);
  run(*display_, "xdotool mousemove " + middle + " click --repeat 10 --delay 20 4");
  ASSERT_TRUE(eventually([&] { return !mark_shown("scroll_back"); })) << "the wheel did not scroll back";
  pty_write(id, "echo out''put\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("\noutput\n") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(mark_shown("scroll_output")) << "output alone moved the view";
  focus();
  keys("x");
  EXPECT_TRUE(eventually([&] { return mark_shown("scroll_typed"); }, std::chrono::seconds(5)))
      << "the typed key is off screen";
  keys("BackSpace");
  pty_write(id, "clear\r");
}

// A shell the user ends closes its pane, whichever way it was told to; one
// that ends otherwise leaves a pane that says so, answers typed keys, holds
// no running process and closes without a question.
TEST_F(PaneKeysE2E, AnEndedShellSaysSoOrItsPaneCloses) {
  const auto split = [&] {
    const size_t n = pane_ids().size();
    eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
    EXPECT_TRUE(eventually([&] { return pane_ids().size() == n + 1 && described(active_pane()).has_value(); }));
    const std::string id = active_pane();
    EXPECT_TRUE(eventually([&] { return dump(id).find_first_of("#$") != std::string::npos; })) << dump(id);
    focus();
    return id;
  };
  const size_t panes = pane_ids().size();
  struct Ending {
    const char* what;
    std::function<void(const std::string&)> end;
  };
  const Ending closing[] = {
      {"a command list", [&](const std::string&) { type_line("echo bye; exit"); }},
      {"exit 3 after a command", [&](const std::string&) { type_line("true && exit 3"); }},
      {"Ctrl+D", [&](const std::string& id) { pty_write(id, "\x04"); }},
  };
  for (const auto& e : closing) {
    const std::string id = split();
    e.end(id);
    EXPECT_TRUE(eventually([&] { return pane_ids().size() == panes; })) << e.what << "\n" << dump(id);
    while (pane_ids().size() > panes) eval("window.__tavik.commands.execute('pane.close'); return 1");
  }

  const std::string id = split();
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  // The pane has the keyboard: a block cursor while its shell runs, an
  // outline once it has ended, as nothing takes its keys.
  const auto cursor = [&](const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J\x1b[H"}});
    std::string seen;
    eventually([&] {
      auto shot = screenshot(*display_, name);
      seen = shot ? home_cursor(*shot, cells->slot, static_cast<int>(cells->w)) : "no screenshot";
      return seen != "none";
    });
    return seen;
  };
  EXPECT_EQ(cursor("running_shell_cursor"), "block");
  type_line("kill -9 $$");
  EXPECT_TRUE(eventually([&] {
    return dump(id).find("[The shell has ended: killed by signal 9 (exit code 137).]") != std::string::npos;
  })) << dump(id);
  keys("l s Return");
  EXPECT_TRUE(eventually([&] { return dump(id).find("[Keys go nowhere: the shell has ended.") != std::string::npos; }))
      << dump(id);
  screenshot(*display_, "ended_shell");
  EXPECT_EQ(cursor("ended_shell_cursor"), "outline");
  EXPECT_EQ(pane_ids().size(), panes + 1);
  EXPECT_EQ(busy(), "[]");
  // Its close button closes it at once: nothing runs there to ask about.
  const std::string close = centre_on_screen("[data-pane-id=" + js_string(id) + "] .pane-close-btn");
  ASSERT_FALSE(close.empty());
  run(*display_, "xdotool mousemove " + close + " click 1");
  EXPECT_TRUE(eventually([&] { return pane_ids().size() == panes; }, std::chrono::seconds(5)))
      << "asked: " << eval(text_of(".confirm-body"));
  if (pane_ids().size() > panes) {
    eval("document.querySelector('.confirm-dialog button.danger, .confirm-dialog .is-danger')?.click(); return 1");
  }
}

// Dead keys and Compose go through the toolkit's input method: what they
// compose is typed, the dead key's mark shows at the cursor while it waits,
// and the key after a composition still arrives.
TEST_F(PaneKeysE2E, DeadKeysAndComposeTypeWhatTheyCompose) {
  const std::string id = active_pane();
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  run(*display_, "setxkbmap de -option compose:ralt");
  struct Restore {
    const Display& d;
    ~Restore() { run(d, "setxkbmap us -option ''"); }
  } restore{*display_};
  ASSERT_TRUE(byte_loop(id, "D1")) << dump(id);
  focus();
  // The mark waits at the cursor, which steps past it. (The loop's tag is
  // written again after it.)
  invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J\x1b[H"}});
  keys("dead_circumflex");
  std::string at_home, beside;
  EXPECT_TRUE(eventually([&] {
    auto shot = screenshot(*display_, "dead_key_preedit");
    if (!shot) return false;
    Rect next = cells->slot;
    next.x += static_cast<int>(cells->w);
    next.w -= static_cast<int>(cells->w);
    at_home = home_cursor(*shot, cells->slot, static_cast<int>(cells->w));
    beside = home_cursor(*shot, next, static_cast<int>(cells->w));
    return at_home != "block" && beside == "block";
  }, std::chrono::seconds(5))) << "home cell " << at_home << ", the next " << beside;
  invoke("gl_spike_feed", {{"id", id}, {"text", "\r\n[D1]"}});
  keys("e dead_acute e dead_circumflex space Return a Multi_key o e");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "D1") == "\xc3\xaa\xc3\xa9^\ra\xc5\x93"; }))
      << printable(bytes_seen(id, "D1"));
  // In a field of the page the composition is the field's.
  eval("window.__tavik.commands.execute('palette.toggle'); return 1");
  ASSERT_EQ(wait_for("return String(document.activeElement === document.querySelector('.palette-input'))", "true"),
            "true");
  keys("dead_circumflex a");
  EXPECT_EQ(wait_for("return String(document.querySelector('.palette-input').value.endsWith('\u00e2'))", "true"), "true")
      << eval("return document.querySelector('.palette-input').value");
  keys("Escape");
  ASSERT_EQ(wait_for("return String(!!document.querySelector('.palette-input'))", "false"), "false");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(printable(bytes_seen(id, "D1")), printable("\xc3\xaa\xc3\xa9^\ra\xc5\x93"));
  keys("q");
  EXPECT_TRUE(eventually([] { return busy() == "[]"; })) << busy();
}

// A new pane answers the size reports in pixels (text area, cell) from its
// first frame, as the character-cell one.
TEST_F(PaneKeysE2E, ANewPaneReportsItsSizeInPixels) {
  const size_t panes = pane_ids().size();
  eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  ASSERT_TRUE(eventually([&] { return pane_ids().size() == panes + 1 && described(active_pane()).has_value(); }));
  const std::string id = active_pane();
  ASSERT_TRUE(eventually([&] { return dump(id).find_first_of("#$") != std::string::npos; })) << dump(id);
  ASSERT_TRUE(byte_loop(id, "P0")) << dump(id);
  pty_write(id, "q");
  pty_write(id, "bytes '\\033[16t\\033[14t\\033[18t' '' P1\r");
  const std::regex replies("\x1b\\[6;(\\d+);(\\d+)t\x1b\\[4;(\\d+);(\\d+)t\x1b\\[8;(\\d+);(\\d+)t");
  std::smatch m;
  std::string seen;
  ASSERT_TRUE(eventually([&] {
    seen = bytes_seen(id, "P1");
    return std::regex_match(seen, m, replies);
  })) << printable(seen);
  const int cell_h = std::stoi(m[1]), cell_w = std::stoi(m[2]), rows = std::stoi(m[5]), cols = std::stoi(m[6]);
  EXPECT_GT(cell_h, 0);
  EXPECT_GT(cell_w, 0);
  EXPECT_EQ(std::stoi(m[3]), rows * cell_h) << printable(seen);
  EXPECT_EQ(std::stoi(m[4]), cols * cell_w) << printable(seen);
  pty_write(id, "q");
  ASSERT_TRUE(eventually([&] { return busy() == "[]"; })) << busy();
  eval("window.__tavik.commands.execute('pane.close'); return 1");
  EXPECT_TRUE(eventually([&] { return pane_ids().size() == panes; })) << "asked: " << eval(text_of(".confirm-body"));
}

// One wheel notch is one wheel step: one wheel report to a program that
// tracks the mouse, one arrow key to one on the alternate screen, one line
// of the scrollback otherwise.
TEST_F(PaneKeysE2E, OneWheelNotchIsOneWheelStep) {
  const std::string id = active_pane();
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  ASSERT_TRUE(byte_loop(id, "W0")) << dump(id);
  pty_write(id, "q");
  struct Case {
    const char* tag;
    const char* on;
    const char* off;
    std::string step;
  };
  const Case cases[] = {
      {"W1", "\\033[?1049h", "\\033[?1049l", "\x1b[A"},
      {"W2", "\\033[?1000h\\033[?1006h", "\\033[?1000l\\033[?1006l", "\x1b[<64;5;3M"},
  };
  for (const Case& c : cases) {
    pty_write(id, std::string("bytes '") + c.on + "' '" + c.off + "' " + c.tag + "\r");
    ASSERT_TRUE(eventually([&] { return bytes_seen(id, c.tag) == ""; })) << dump(id);
    run(*display_, "xdotool mousemove " + cells->at(4, 2) + " click 4");
    eventually([&] { return bytes_seen(id, c.tag).size() >= c.step.size(); }, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(printable(bytes_seen(id, c.tag)), printable(c.step)) << c.tag;
    pty_write(id, "q");
  }

  // The scrollback: a green row six rows above the prompt moves down one.
  pty_write(id, "clear; seq 200; printf '\\033[48;2;0;200;0m%40s\\033[0m\\n' ''; seq 5\r");
  const auto mark_row = [&](const char* name) {
    auto shot = screenshot(*display_, name);
    if (!shot) return -1;
    for (int y = cells->slot.y; y < std::min(cells->slot.y + cells->slot.h, shot->height); ++y) {
      const auto p = shot->at(cells->slot.x + static_cast<int>(cells->w * 2), y);
      if (std::abs(p[0] - 0) + std::abs(p[1] - 200) + std::abs(p[2] - 0) < 30)
        return static_cast<int>((y - cells->slot.y) / cells->h);
    }
    return -1;
  };
  int before = -1;
  ASSERT_TRUE(eventually([&] { return (before = mark_row("wheel_step_before")) > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  before = mark_row("wheel_step_before");
  run(*display_, "xdotool mousemove " + cells->at(4, 2) + " click 4");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(mark_row("wheel_step_after"), before + 1);
  focus();
  keys("x BackSpace");
}

// A press on chrome that takes no typing (the sidebar, a toast's button)
// leaves the keys with the focused terminal, and the pane keeps drawing the
// cursor of a pane that has them.
TEST_F(PaneKeysE2E, APaneThatGetsTheKeysDrawsAFocusedCursor) {
  const std::string id = active_pane();
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  pty_write(id, "clear; cat\r");
  ASSERT_TRUE(eventually([] { return busy() != "[]"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J\x1b[H"}});
  // The sidebar's empty part, below the workspaces.
  run(*display_, "xdotool mousemove " + std::to_string(cells->slot.x / 2) + " " +
                     std::to_string(cells->slot.y + cells->slot.h * 3 / 4) + " click 1");
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    auto shot = screenshot(*display_, "chrome_click_cursor");
    seen = shot ? home_cursor(*shot, cells->slot, static_cast<int>(cells->w)) : "no screenshot";
    return seen == "block";
  }, std::chrono::seconds(5))) << seen;
  keys("x y");
  EXPECT_TRUE(eventually([&] { return dump(id).find("xy") != std::string::npos; })) << dump(id);
  keys("ctrl+c");
  EXPECT_TRUE(eventually([] { return busy() == "[]"; })) << busy();
}

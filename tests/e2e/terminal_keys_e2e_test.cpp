// Keys that reach the program in both kinds of terminal pane, native and
// drawn by the page, with real keys on the program's one window and on the
// keyboard layouts users have: what the program gets, and that nothing else
// happens (no toolkit popup, no command, no end of the program).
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

template <class Suite, bool kNative>
class TerminalKeys : public OneWindowSuite<Suite, false> {
 public:
  static std::map<std::string, std::string> environment() {
    return {{"TAVIK_GHOSTTY", kNative ? "<unset>" : "off"}};
  }

 protected:
  using Base = OneWindowSuite<Suite, false>;

  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    layout("us");
    ASSERT_TRUE(eventually([] { return !pane_ids().empty() && !active_pane().empty(); }));
    focus();
  }
  void TearDown() override {
    if (Base::app_ && Base::app_->running()) layout("us");
  }

  static const Display& display() { return *Base::display_; }
  static void focus() { run(display(), "xdotool search --name '^Tavik$' windowfocus --sync"); }
  static void keys(const std::string& list) { run(display(), "xdotool key --delay 80 " + list); }
  static void layout(const std::string& name) { run(display(), "setxkbmap -display " + display().name() + " " + name); }
  static std::string active_pane() {
    const std::string id = unquote(eval(
        "const l = window.__tavik.workspaces.get(); const w = l.workspaces.find(x => x.id === l.activeId);"
        " return String(w && w.layout.focusedPaneId || '')"));
    return id == "undefined" ? "" : id;
  }
  static size_t workspaces() {
    return json::parse(eval("return String(window.__tavik.workspaces.get().workspaces.length)")).get<size_t>();
  }
  // The pane's text as the program drew it, wrapped rows joined.
  static std::string screen(const std::string& id) {
    if (kNative) return dump(id);
    return unquote(eval("const v = window.__tavik.host.get(" + js_string(id) + "); if (!v || !v.term) return '';"
                        "const b = v.term.buffer.active; let s = '';"
                        "for (let i = 0; i < b.length; i++) { const l = b.getLine(i);"
                        " s += (i && !l.isWrapped ? '\\n' : '') + l.translateToString(true); }"
                        "return s"));
  }
  static std::string bytes_seen(const std::string& id, const std::string& tag) {
    return bytes_after_tag(screen(id), tag);
  }
  // Starts the byte loop tagged `tag` (with `before` and `after` printed
  // around it, for the modes a program asks for) and waits for it.
  static bool byte_loop(const std::string& id, const std::string& tag, const std::string& before = "",
                        const std::string& after = "") {
    pty_write(id, kByteLoop);
    pty_write(id, "bytes '" + before + "' '" + after + "' " + tag + "\r");
    return eventually([&] { return bytes_seen(id, tag) == ""; });
  }
  // The loop starts three processes a byte: a busy machine shows them slowly.
  static bool seen(const std::string& id, const std::string& tag, const std::string& want) {
    return eventually([&] { return bytes_seen(id, tag) == want; }, std::chrono::seconds(20));
  }
  static void end_loop(const std::string& id) { pty_write(id, "q"); }
  // The program's visible X windows: a toolkit popup is one more.
  static size_t windows() { return x_windows(display(), *Base::app_).size(); }
  static std::string question() { return unquote(eval(text_of(".confirm-dialog"))); }

  // F1-F12 reach the program, F7 too, and the program lives on; the keys
  // the toolkit binds on a text view (caret browsing, a context menu) open
  // nothing.
  void function_keys() {
    const std::string id = active_pane();
    const size_t shown = windows();
    ASSERT_TRUE(byte_loop(id, "F")) << screen(id);
    keys("F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12");
    EXPECT_TRUE(seen(id, "F",
                     "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"))
        << printable(bytes_seen(id, "F"));
    keys("shift+F10 Menu");
    // The caret's blink timer, where F7 ended the program, runs within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(Base::app_->running()) << Base::app_->stderr_text();
    keys("x");
    EXPECT_TRUE(seen(id, "F",
                     "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"
                     "\x1b[21;2~x"))
        << printable(bytes_seen(id, "F"));
    screenshot(display(), std::string(kNative ? "native" : "page") + "_function_keys");
    EXPECT_EQ(windows(), shown) << "a popup opened";
    end_loop(id);
  }

  // Ctrl+. and Ctrl+; go to the program as xterm sends them, open no emoji
  // chooser, and the keys after them arrive.
  void emoji_keys() {
    const std::string id = active_pane();
    const size_t shown = windows();
    ASSERT_TRUE(byte_loop(id, "E")) << screen(id);
    keys("ctrl+period ctrl+semicolon");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshot(display(), std::string(kNative ? "native" : "page") + "_emoji_keys");
    EXPECT_EQ(windows(), shown) << "a popup opened";
    keys("a b");
    EXPECT_TRUE(seen(id, "E", ".;ab")) << printable(bytes_seen(id, "E"));
    ASSERT_TRUE(Base::app_->running()) << Base::app_->stderr_text();
    end_loop(id);
  }

  // Chords no binding takes, as xterm sends them. Ctrl+Shift+C with nothing
  // selected stays the copy key and interrupts nothing.
  void unbound_chords() {
    const std::string id = active_pane();
    ASSERT_TRUE(byte_loop(id, "C")) << screen(id);
    keys("ctrl+alt+x ctrl+underscore ctrl+slash ctrl+shift+e ctrl+shift+c ctrl+alt+shift+f ctrl+e");
    EXPECT_TRUE(seen(id, "C", "\x1b\x18\x1f\x1f\x05\x1b\x06\x05")) << printable(bytes_seen(id, "C"));
    end_loop(id);
    if (!kNative) return;  // xterm.js knows neither of the protocols below
    struct Protocol {
      const char* name;
      const char* on;
      const char* off;
      const char* ctrl_shift_e;
    } const protocols[] = {
        {"modifyOtherKeys", "\\033[>4;2m", "\\033[>4;0m", "\x1b[27;6;69~"},
        {"kitty", "\\033[>1u", "\\033[<u", "\x1b[101;6u"},
    };
    for (const auto& p : protocols) {
      ASSERT_TRUE(byte_loop(id, "P", p.on, p.off)) << screen(id);
      keys("ctrl+shift+e");
      EXPECT_TRUE(seen(id, "P", p.ctrl_shift_e)) << p.name << ": " << printable(bytes_seen(id, "P"));
      end_loop(id);
    }
  }

  // A letter is the one the layout types; a layout of another script keeps
  // the key's US letter, for codes and shortcuts alike.
  void layout_letters() {
    const std::string id = active_pane();
    const size_t panes = pane_ids().size();
    struct Case {
      const char* layout;
      const char* keys;
      const char* bytes;
    } const cases[] = {
        // AZERTY: A and Z where US has Q and W (today ctrl+q asked to quit,
        // ctrl+z closed the pane), M where US has the semicolon.
        {"fr", "ctrl+a ctrl+z ctrl+m", "\x01\x1a\r"},
        // QWERTZ: Z and Y swapped.
        {"de", "ctrl+z ctrl+y", "\x1a\x19"},
        {"ru", "ctrl+Cyrillic_es ctrl+alt+Cyrillic_ef", "\x03\x1b\x01"},
    };
    for (const auto& c : cases) {
      const std::string tag = std::string("L") + c.layout;
      layout(c.layout);
      ASSERT_TRUE(byte_loop(id, tag)) << screen(id);
      keys(c.keys);
      EXPECT_TRUE(seen(id, tag, c.bytes)) << c.layout << ": " << printable(bytes_seen(id, tag));
      EXPECT_EQ(question(), "none") << c.layout;
      EXPECT_EQ(pane_ids().size(), panes) << c.layout;
      end_loop(id);
    }
    // Russian Ctrl+Е, on the key marked T too, opens a workspace as Ctrl+T does.
    const size_t before = workspaces();
    const std::string first = unquote(eval("return String(window.__tavik.workspaces.get().activeId)"));
    layout("ru");
    keys("ctrl+Cyrillic_ie");
    EXPECT_TRUE(eventually([&] { return workspaces() == before + 1; })) << workspaces();
    layout("us");
    eval("window.__tavik.dispatch({type: 'activateWorkspace', id: " + js_string(first) + "}); return 1");
    eventually([&] { return active_pane() == id; });
  }
};

class NativeTerminalKeysE2E : public TerminalKeys<NativeTerminalKeysE2E, true> {};
class PageTerminalKeysE2E : public TerminalKeys<PageTerminalKeysE2E, false> {};

}  // namespace

TEST_F(NativeTerminalKeysE2E, FunctionKeysReachTheProgramAndEndNothing) { function_keys(); }
TEST_F(PageTerminalKeysE2E, FunctionKeysReachTheProgramAndEndNothing) { function_keys(); }

TEST_F(NativeTerminalKeysE2E, CtrlDotAndSemicolonReachTheProgramAndOpenNothing) { emoji_keys(); }
TEST_F(PageTerminalKeysE2E, CtrlDotAndSemicolonReachTheProgramAndOpenNothing) { emoji_keys(); }

TEST_F(NativeTerminalKeysE2E, ChordsNoBindingTakesReachTheProgramAsXtermSendsThem) { unbound_chords(); }
TEST_F(PageTerminalKeysE2E, ChordsNoBindingTakesReachTheProgramAsXtermSendsThem) { unbound_chords(); }

TEST_F(NativeTerminalKeysE2E, LettersFollowTheKeyboardLayout) { layout_letters(); }
TEST_F(PageTerminalKeysE2E, LettersFollowTheKeyboardLayout) { layout_letters(); }

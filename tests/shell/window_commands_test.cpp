/*
 * Sends window, settings and shell commands through the real dispatcher with call(), and checks
 * the value or error text that comes back. FakeApp and FakeWindow record the effects, such as
 * closes, colours and the exit code. Several commands depend on environment variables, which
 * belong to the whole process, so each test sets or clears those it needs before calling.
 */
#include "core/commands.h"
#include "support/fake_app.h"
#include "windows/window_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Points HOME at a fresh directory for one test and deletes it with its contents at the end. HOME
// itself is not put back.
struct TempHome {
  std::string dir;
  TempHome() {
    // A writable array, because mkdtemp puts the real name over the X's in place.
    char tmpl[] = "/tmp/tavik-home-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("HOME", dir.c_str(), 1);
    unsetenv("TAVIK_DEBUG");
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
  std::string keybindings() const { return dir + "/.tavik/keybindings.json"; }
};

}  // namespace

TEST(WindowCommands, Locale) {
  FakeApp app;
  struct Case {
    const char* lc_all;
    const char* lang;
    const char* expected;
  };
  // The language is what stands before the first `_` or `.`: de_DE.UTF-8 gives de, and zh-Hant_TW
  // keeps its hyphen. LC_ALL wins over LANG as soon as it is set, even when empty, and an empty
  // result becomes en.
  Case cases[] = {
      {nullptr, "de_DE.UTF-8", "de"}, {"C.UTF-8", "de_DE", "C"}, {"", "de_DE", "en"},
      {nullptr, nullptr, "en"},        {nullptr, ".UTF-8", "en"}, {nullptr, "zh-Hant_TW", "zh-Hant"},
  };
  for (const auto& c : cases) {
    // Null means unset and "" means set but empty; the third case depends on the difference.
    if (c.lc_all) setenv("LC_ALL", c.lc_all, 1); else unsetenv("LC_ALL");
    if (c.lang) setenv("LANG", c.lang, 1); else unsetenv("LANG");
    EXPECT_EQ(call(app, "get_locale").value, c.expected) << (c.lang ? c.lang : "");
  }
  unsetenv("LC_ALL");
  unsetenv("LANG");
}

TEST(WindowCommands, KeybindingsFileIsBoundedAndReplacedWhole) {
  TempHome home;
  FakeApp app;
  // A missing file reads as null, while the empty file at the end of this test reads as "".
  EXPECT_EQ(call(app, "get_user_keybindings").value, (Json{{"json", nullptr}}));
  // Exactly the limit, which is still accepted; one byte more is refused.
  std::string exact(262144, 'x');
  EXPECT_EQ(call(app, "set_user_keybindings", Json{{"json", exact}}).value, nullptr);
  EXPECT_EQ(call(app, "get_user_keybindings").value, (Json{{"json", exact}}));
  EXPECT_EQ(*call(app, "set_user_keybindings", Json{{"json", exact + "y"}}).error,
            "setUserKeybindings: exceeds 262144 bytes");
  // The refused write left the earlier contents whole.
  EXPECT_EQ(call(app, "get_user_keybindings").value["json"].get<std::string>().size(), 262144u);
  // Written past the command, to show that reading checks the size for itself. The temporary
  // stream closes at the end of the statement, before the next call reads the file.
  std::ofstream(home.keybindings()) << exact << "y";
  EXPECT_EQ(*call(app, "get_user_keybindings").error, "getUserKeybindings: exceeds 262144 bytes");
  // The byte 0xff occurs nowhere in valid UTF-8.
  std::ofstream(home.keybindings(), std::ios::trunc) << "\xff";
  EXPECT_EQ(*call(app, "get_user_keybindings").error, "stream did not contain valid UTF-8");
  std::ofstream(home.keybindings(), std::ios::trunc);
  EXPECT_EQ(call(app, "get_user_keybindings").value, (Json{{"json", ""}}));
}

TEST(WindowCommands, KeybindingsFifoIsRefusedNotWaitedOn) {
  TempHome home;
  FakeApp app;
  std::filesystem::create_directories(home.dir + "/.tavik");
  // Opening a fifo to read normally blocks until someone opens it to write, and nobody does here;
  // a plain open would hang the command.
  ASSERT_EQ(mkfifo(home.keybindings().c_str(), 0600), 0);
  auto c = call(app, "get_user_keybindings");
  ASSERT_TRUE(c.error);
  EXPECT_EQ(*c.error, "not a regular file");
}

TEST(WindowCommands, OpenUrlAndRevealRefuseWhatTheyMustNotOpen) {
  FakeApp app;
  // The scheme is matched as written: capitals or a leading space are enough to be refused.
  for (const char* url : {"HTTP://x", "mailto:x", "file:///etc/passwd", " https://x", "javascript:alert(1)"})
    EXPECT_EQ(*call(app, "open_url", Json{{"url", url}}).error, "only http(s) urls") << url;
  for (const char* path : {"relative/file", "", "~/x"})
    EXPECT_EQ(*call(app, "reveal_path", Json{{"path", path}}).error, "reveal_path: absolute paths only") << path;
}

TEST(WindowCommands, AppearanceAndBackground) {
  FakeApp app;
  auto w = app.add_window("main");
  // Names must match exactly; neither case nor spaces are forgiven.
  EXPECT_EQ(*call(app, "set_window_appearance", Json{{"appearance", "Dark"}}, w).error, "unknown appearance: Dark");
  EXPECT_EQ(*call(app, "set_window_appearance", Json{{"appearance", " dark"}}, w).error, "unknown appearance:  dark");
  EXPECT_EQ(call(app, "set_window_appearance", Json{{"appearance", "dark"}}, w).value, nullptr);
  EXPECT_EQ(w->appearance, Appearance::Dark);

  // With this off, the colour is parsed and set on the window itself, where the rows below can
  // read it.
  setenv("TAVIK_GHOSTTY", "off", 1);
  struct Case {
    const char* background;
    std::vector<double> rgba;
  };
  // Spaces around the colour are trimmed. Three digits are doubled, so #abc is aa bb cc, or 170,
  // 187, 204; with eight digits the last two are the alpha. A missing #, a wrong length or a digit
  // that is not hex sets nothing, and the command still answers null.
  Case cases[] = {
      {" #1E1E1E ", {30 / 255.0, 30 / 255.0, 30 / 255.0, 1}},
      {"#abc", {170 / 255.0, 187 / 255.0, 204 / 255.0, 1}},
      {"#11223344", {0x11 / 255.0, 0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0}},
      {"1e1e1e", {}},
      {"#12345", {}},
      {"#xyz", {}},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so a colour left by the row before cannot pass for this one's.
    w->background.clear();
    EXPECT_EQ(call(app, "set_window_appearance", Json{{"appearance", "auto"}, {"background", c.background}}, w).value,
              nullptr);
    ASSERT_EQ(w->background.size(), c.rgba.size()) << c.background;
    for (size_t i = 0; i < c.rgba.size(); ++i) EXPECT_NEAR(w->background[i], c.rgba[i], 1e-9);
  }
  // With native panes on, the background goes to the backdrop, never the window.
  unsetenv("TAVIK_GHOSTTY");
  std::vector<std::string> painted;
  set_backdrop_color_handler([&](const std::string& t) { painted.push_back(t); });
  w->background.clear();
  // The handler gets the text as it was sent: 1e1e1e without # arrives here, though the window
  // path above sets nothing for it.
  call(app, "set_window_appearance", Json{{"appearance", "auto"}, {"background", "1e1e1e"}}, w);
  EXPECT_TRUE(w->background.empty());
  EXPECT_EQ(painted, std::vector<std::string>{"1e1e1e"});
  // The handler holds `painted` by reference, so it must go before that vector does.
  set_backdrop_color_handler(nullptr);
}

TEST(WindowCommands, CloseAllowanceIsOneShotPerLabel) {
  FakeApp app;
  auto w = app.add_window("detach-7");
  EXPECT_EQ(call(app, "window_close", Json::object(), w).value, nullptr);
  EXPECT_EQ(w->closes, 1);
  // Asking for another label does not use up the allowance of detach-7.
  EXPECT_FALSE(take_window_close_allowance("main"));
  EXPECT_TRUE(take_window_close_allowance("detach-7"));
  EXPECT_FALSE(take_window_close_allowance("detach-7"));
  // Without a calling window there is nothing to close, so the command fails.
  EXPECT_EQ(*call(app, "window_close").error, "current webview is not a WebviewWindow");
}

TEST(WindowCommands, SmallQueries) {
  FakeApp app;
  auto w = app.add_window("main");
  app.add_window("detach-1");
  app.add_window("detach-2");
  EXPECT_EQ(call(app, "window_count").value, 3);
  EXPECT_EQ(call(app, "has_store_identity").value, false);
  EXPECT_EQ(call(app, "window_toggle_maximize", Json::object(), w).value, nullptr);
  EXPECT_EQ(call(app, "window_is_maximized", Json::object(), w).value, true);
  call(app, "window_toggle_maximize", Json::object(), w);
  EXPECT_EQ(call(app, "window_is_maximized", Json::object(), w).value, false);
  EXPECT_EQ(call(app, "app_quit").value, nullptr);
  // FakeApp only records the code, so the test goes on after the quit.
  EXPECT_EQ(app.exit_code, 0);
}

// The native pane commands through the dispatcher: the theme record, the
// placement commands and the commands that have no effect here.
#include "native/pane_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavik;
using namespace tavik::testing;

namespace {

// The object form of a theme, complete and valid. Tests copy it and alter a field or two, so a
// fault in the answer comes from their change.
Json full_theme() {
  return Json{{"background", "#171717"}, {"foreground", "#e0e0e0"}, {"cursor", "#ffffff"},
              {"selectionBackground", "#535353"}, {"palette", Json::array({"#000000", "#ff0000"})},
              {"fontFamily", "JetBrainsMono Nerd Font Mono"}, {"fontSize", 14}};
}

// Answer of ghostty_panes_set_theme with that theme value.
Call set_theme(FakeApp& app, const Json& theme) { return call(app, "ghostty_panes_set_theme", Json{{"theme", theme}}); }

// Holds an environment variable at a value, or unset when the value is null, for the guard's
// lifetime. `old` stays empty when the variable was not set before, and the destructor then unsets
// it again instead of leaving an empty string behind.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    // The text is copied into `old` before setenv runs, because the pointer from getenv may no
    // longer be valid after the variable changes.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

class NativeCommands : public PaneTest {};

}  // namespace

TEST_F(NativeCommands, ThemeRecordReadsBothFormsAndNamesTheFirstFault) {
  const std::string prefix = "invalid args `theme` for command `ghostty_panes_set_theme`: ";
  Json extra = full_theme();
  // A key the record does not know is ignored, even with a number where the other colours are
  // text.
  extra["selectionInactiveBackground"] = 5;
  Json no_family = full_theme();
  no_family.erase("fontFamily");
  // Both `palette` and `cursor` get a wrong type, `palette` first. The expected message speaks of
  // the integer `1`, so the fault that is reported is the one at `cursor`, the smaller key,
  // whatever the order of assignment.
  Json two_wrong = full_theme();
  two_wrong["palette"] = "x";
  two_wrong["cursor"] = 1;
  Json size_text = full_theme();
  size_text["fontSize"] = "14";
  Json palette_number = full_theme();
  palette_number["palette"] = Json::array({"#000", 3});
  // The array form has no keys, so position decides: the values stand in the same order as in
  // full_theme. The size 14.5 also shows that a fraction is kept.
  Json array7 = Json::array({"#171717", "#e0e0e0", "#ffffff", "#535353", Json::array({"#000000"}), "F", 14.5});
  Json array6 = array7;
  // Index 6 is the font size, the last value, so six remain.
  array6.erase(6);
  Json array8 = array7;
  array8.push_back(1);
  // This list is both too short and wrong in its first value. The type error is expected, so
  // values are judged in turn before the length is found lacking.
  Json array_bad_first = Json::array({1});

  // An empty `error` means the theme must be accepted. Otherwise it is the message's tail, after
  // the prefix that names the argument and the command.
  struct Case {
    const char* name;
    Json theme;
    std::optional<std::string> error;
  } cases[] = {
      {"object with an extra key", extra, std::nullopt},
      {"array of seven", array7, std::nullopt},
      {"missing family", no_family, "missing field `fontFamily`"},
      {"first wrong key in byte order", two_wrong, "invalid type: integer `1`, expected a string"},
      {"size as text", size_text, "invalid type: string \"14\", expected f64"},
      {"palette element", palette_number, "invalid type: integer `3`, expected a string"},
      {"array of six", array6, "invalid length 6, expected struct PaneThemeDto with 7 elements"},
      {"array of eight", array8, "invalid length 8, expected fewer elements in array"},
      {"array with a bad first value", array_bad_first, "invalid type: integer `1`, expected a string"},
      {"a string", "dark", "invalid type: string \"dark\", expected struct PaneThemeDto"},
      {"null", nullptr, "invalid type: null, expected struct PaneThemeDto"},
  };
  for (const auto& c : cases) {
    Call r = set_theme(app, c.theme);
    ASSERT_TRUE(r.handled);
    if (c.error) EXPECT_EQ(r.error, prefix + *c.error) << c.name;
    else EXPECT_FALSE(r.error) << c.name << ": " << r.error.value_or("");
  }

  // Both forms read the same record.
  PaneThemeDto a = read_pane_theme(array7);
  EXPECT_EQ(a.font_family, "F");
  EXPECT_EQ(a.font_size, 14.5);
  EXPECT_EQ(a.palette, std::vector<std::string>{"#000000"});
  EXPECT_EQ(read_pane_theme(full_theme()).font_size, 14.0);
}

TEST_F(NativeCommands, InertCommandsCheckTheirArgumentsAndAnswerTheirValue) {
  // The number cases sit outside fixed widths: 70000 is above 65535, the largest 16-bit value, and
  // 4294967296 is 2^32, one more than 32 bits can hold. Lists differ in strictness: `rects` passes
  // with 7 and "s" among its entries but not as an object, while one number among the `bindings`
  // refuses the whole call.
  struct Case {
    const char* command;
    Json args;
    Json answer;
    const char* bad_key;  // when set, the call must fail naming this key
  } cases[] = {
      {"ghostty_pane_key", {{"id", "t1"}, {"keycode", 12}, {"chars", "a"}, {"mods", 0}, {"unmodChars", nullptr}, {"via", nullptr}}, nullptr, nullptr},
      {"ghostty_pane_key", {{"id", "t1"}, {"keycode", 70000}, {"chars", "a"}, {"mods", 0}}, nullptr, "keycode"},
      {"ghostty_pane_key", {{"id", "t1"}, {"keycode", 1}, {"chars", "a"}, {"mods", 4294967296}}, nullptr, "mods"},
      {"ghostty_pane_flags", {{"id", "t1"}, {"keycode", 1}, {"mods", 2}}, nullptr, nullptr},
      {"ghostty_pane_flags", {{"id", "t1"}, {"keycode", 1.5}, {"mods", 2}}, nullptr, "keycode"},
      {"ghostty_pane_ime", {{"id", "t1"}, {"op", "commit"}, {"text", "x"}}, nullptr, nullptr},
      {"ghostty_pane_ime", {{"id", "t1"}, {"op", "commit"}, {"text", 1}}, nullptr, "text"},
      {"ghostty_pane_post_live_resize", {{"start", true}}, nullptr, nullptr},
      {"ghostty_panes_passthrough", {{"on", false}}, nullptr, nullptr},
      {"ghostty_panes_overlay", {{"on", true}}, nullptr, nullptr},
      {"ghostty_panes_cutouts", {{"rects", Json::array({Json{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"r", 5}}, 7, "s"})}}, nullptr, nullptr},
      {"ghostty_panes_cutouts", {{"rects", Json::object()}}, nullptr, "rects"},
      {"ghostty_set_key_equivalents", {{"bindings", Json::array()}}, nullptr, nullptr},
      {"ghostty_set_key_equivalents", {{"bindings", Json::array({"ctrl+c", 1})}}, nullptr, "bindings"},
      {"ghostty_pane_marked", {{"id", "t1"}}, "", nullptr},
      {"ghostty_pane_mask", {{"id", "t1"}}, "", nullptr},
      {"ghostty_pane_menu_action", {{"action", "copy"}}, "", nullptr},
      {"ghostty_pane_binding_action", {{"id", "t1"}, {"action", "x"}}, "", nullptr},
      {"ghostty_pane_hit_test", {{"x", 10}, {"y", 20}}, "", nullptr},
      {"ghostty_pane_hit_test", {{"x", 10}}, "", "y"},
      {"ghostty_pane_key_owner", Json::object(), "", nullptr},
      {"ghostty_pane_alpha", {{"id", "nowhere"}}, -1.0, nullptr},
  };
  // The guard stands outside the loop, so the switch is off for the whole table: arguments must
  // still be checked and answers still given.
  EnvGuard off("TAVIK_GHOSTTY", "off");
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    Call r = call(app, c.command, c.args);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.command;
    ASSERT_TRUE(r.handled) << c.command;
    if (c.bad_key) {
      ASSERT_TRUE(r.error) << c.command;
      // rfind with start position 0 matches only at the beginning, so this is a starts-with test.
      // The rest of the message, which depends on the fault, is left open.
      EXPECT_EQ(r.error->rfind(std::string("invalid args `") + c.bad_key + "` for command `" + c.command + "`", 0), 0u)
          << *r.error;
    } else {
      EXPECT_FALSE(r.error) << c.command << ": " << r.error.value_or("");
      EXPECT_EQ(r.value, c.answer) << c.command;
    }
  }
  // Counted once after the loop, so it covers the whole table, including the calls that name a
  // pane.
  EXPECT_EQ(surfaces->created, 0);
}

// The switch compares the exact text: other case, a leading blank or "0" leave native mode on, and
// so does a variable that is not set, which is what the null value stands for.
TEST_F(NativeCommands, NativeModeSwitchIsExactlyOff) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"off", false}, {"OFF", true}, {" off", true}, {"0", true}, {nullptr, true}};
  for (const auto& c : cases) {
    EnvGuard env("TAVIK_GHOSTTY", c.value);
    EXPECT_EQ(call(app, "ghostty_native_mode").value, c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(NativeCommands, UpsertWithTheSwitchOffDoesNothingButStillChecksArguments) {
  EnvGuard env("TAVIK_GHOSTTY", "off");
  add_session("t1");
  ::testing::internal::CaptureStderr();
  // With the switch on, this call would leave traces: a 0x0 pane is logged as tiny, the session
  // gets an engine and the theme is stored. The checks below look for all three.
  Call r = call(app, "ghostty_pane_upsert", Json{{"id", "t1"}, {"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}, {"theme", full_theme()}}, main);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(find_pane_engine("t1"));
  EXPECT_FALSE(current_pane_theme());
  // A wrong type is refused although the switch is off, so arguments are read before the switch is
  // consulted.
  EXPECT_EQ(call(app, "ghostty_pane_upsert", Json{{"id", "t1"}, {"x", "10"}, {"y", 0}, {"w", 0}, {"h", 0}}).error,
            "invalid args `x` for command `ghostty_pane_upsert`: invalid type: string \"10\", expected f64");
  // The call succeeds and yet the hold stays off. An answer without an error therefore does not
  // mean that the command had an effect.
  EXPECT_FALSE(call(app, "ghostty_panes_grid_hold", Json{{"held", true}}).error);
  EXPECT_FALSE(grid_hold());
  // The other commands act whatever the switch says.
  EXPECT_FALSE(call(app, "ghostty_panes_set_theme", Json{{"theme", full_theme()}}).error);
  EXPECT_TRUE(current_pane_theme());
}

TEST_F(NativeCommands, UpsertPlacesThePaneInTheCallingWindowWithTheThemeFirst) {
  auto detached = app.add_window("detach-1");
  add_session("t3");
  ::testing::internal::CaptureStderr();
  Json theme = full_theme();
  // Entry 1 becomes pure green, whose green byte 0xff is looked for in the terminal below.
  theme["palette"] = Json::array({"#000000", "#00ff00"});
  // The caller is the detached window, not `main`, so the surface's window name shows that the
  // pane goes where the call came from. The width of 0.5 is reported as tiny but must not stop the
  // pane from being made.
  Call r = call(app, "ghostty_pane_upsert", Json{{"id", "t3"}, {"x", 5}, {"y", 6}, {"w", 0.5}, {"h", 300}, {"theme", theme}}, detached);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_NE(err.find("[ghostty-pane] upsert id=t3 tiny rect 0.5x300 \xE2\x80\x94 still creating\n"), std::string::npos) << err;
  ASSERT_TRUE(surfaces->find("t3"));
  EXPECT_EQ(surfaces->find("t3")->window, "detach-1");
  // The theme was in force when the engine was made.
  GhosttyColorRgb palette[256];
  // The palette is read from the engine's own terminal and not from the stored theme, as the
  // stored one could be right while the engine had been made without it. The buffer takes the full
  // 256 entries, though the theme names two.
  ghostty_terminal_get(find_pane_engine("t3")->terminal, GHOSTTY_TERMINAL_DATA_COLOR_PALETTE, palette);
  EXPECT_EQ(palette[1].g, 0xff);

  // One side below 1 is enough to be called tiny: 300x0.25 is logged, while 1x1, just on the
  // limit, is not. A null `line` means that no such message may appear.
  struct Tiny {
    double w, h;
    const char* line;
  } tiny[] = {{0, 0, "tiny rect 0x0 "}, {1, 1, nullptr}, {300, 0.25, "tiny rect 300x0.25 "}};
  for (const auto& t : tiny) {
    ::testing::internal::CaptureStderr();
    call(app, "ghostty_pane_upsert", Json{{"id", "t3"}, {"x", 0}, {"y", 0}, {"w", t.w}, {"h", t.h}, {"theme", nullptr}});
    const std::string e = ::testing::internal::GetCapturedStderr();
    if (t.line) EXPECT_NE(e.find(t.line), std::string::npos) << e;
    else EXPECT_EQ(e.find("tiny rect"), std::string::npos) << e;
  }
}

TEST_F(NativeCommands, UpsertManyPlacesOnlyCompleteEntries) {
  ::testing::internal::CaptureStderr();
  // Only the first entry is complete. The second has a number as its id, the third lacks `h` and
  // the fourth is not an object. They are passed over without failing the call, so one bad entry
  // does not cost the others their placement.
  Call r = call(app, "ghostty_pane_upsert_many",
                Json{{"panes", Json::array({Json{{"id", "t1"}, {"x", 1}, {"y", 2}, {"w", 0}, {"h", 40}},
                                            Json{{"id", 2}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}},
                                            Json{{"id", "t3"}, {"x", 1}, {"y", 2}, {"w", 3}},
                                            Json::array({1, 2})})}},
                main);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(pane_window_ids(), std::vector<std::string>{"t1"});
  // The entry for t1 has a width of 0, which the single upsert would log as tiny. The command for
  // many panes stays quiet about it.
  EXPECT_EQ(err.find("tiny rect"), std::string::npos);
  // Leniency ends at the entries: `panes` itself must be a list.
  EXPECT_TRUE(call(app, "ghostty_pane_upsert_many", Json{{"panes", Json::object()}}).error);
}

TEST_F(NativeCommands, VisibilityDisposeDimAndHold) {
  add_session("t1");
  call(app, "ghostty_pane_upsert", Json{{"id", "t1"}, {"x", 0}, {"y", 0}, {"w", 200}, {"h", 100}}, main);
  EXPECT_EQ(call(app, "ghostty_pane_set_visible", Json{{"id", "t1"}, {"visible", false}}).value, nullptr);
  EXPECT_FALSE(surfaces->find("t1")) << "a hidden pane keeps its surface";
  // Dimming is switched on while the pane has no surface. When the pane is shown again its surface
  // must come up at 90 / 255, about 0.35, so the dim state has to outlive the surfaces and be
  // applied when one is made.
  call(app, "ghostty_panes_dim", Json{{"on", true}});
  EXPECT_EQ(call(app, "ghostty_pane_set_visible", Json{{"id", "t1"}, {"visible", true}}).value, nullptr);
  ASSERT_TRUE(surfaces->find("t1"));
  EXPECT_DOUBLE_EQ(surfaces->find("t1")->opacity, 90.0 / 255.0);
  call(app, "ghostty_panes_grid_hold", Json{{"held", true}});
  EXPECT_TRUE(grid_hold());
  call(app, "ghostty_panes_grid_hold", Json{{"held", false}});
  EXPECT_FALSE(grid_hold());
  ::testing::internal::CaptureStderr();
  // Disposing an unknown pane is no error: it is logged like any other and answers null.
  EXPECT_EQ(call(app, "ghostty_pane_dispose", Json{{"id", "never"}}).value, nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[ghostty-pane] dispose invoke id=never\n"), std::string::npos);
  call(app, "ghostty_pane_dispose", Json{{"id", "t1"}});
  EXPECT_FALSE(find_pane_engine("t1"));
}

TEST_F(NativeCommands, DiagnosticsAnswerTexts) {
  EXPECT_EQ(call(app, "gl_spike_describe").value, "");
  EXPECT_EQ(call(app, "gl_spike_dump", Json{{"id", "none"}}).value, "no engine for pane");
  // Only the exact value "1" opens the probe, so "true" and " 1" are refused like an unset
  // variable. The cast gives the list one element type, because nullptr beside string literals
  // would not deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "true", " 1"}) {
    EnvGuard env("TAVIK_PROBE", value);
    EXPECT_EQ(call(app, "gl_spike_feed", Json{{"id", "t1"}, {"text", "x"}}).error, "gl_spike_feed is probe-only");
  }
  EnvGuard env("TAVIK_PROBE", "1");
  PtySession& pty = add_session("t1");
  call(app, "ghostty_pane_upsert", Json{{"id", "t1"}, {"x", 0}, {"y", 0}, {"w", 300}, {"h", 100}}, main);
  // Fed text goes to the pane's terminal alone. The checks below find it in the dump but neither
  // at the shell's end of the pty nor in the session's replay.
  EXPECT_EQ(call(app, "gl_spike_feed", Json{{"id", "t1"}, {"text", "fed text"}}).value, nullptr);
  const std::string dump = call(app, "gl_spike_dump", Json{{"id", "t1"}}).value.get<std::string>();
  EXPECT_NE(dump.find("fed text"), std::string::npos) << dump;
  EXPECT_EQ(pty.typed(std::chrono::milliseconds(50)), "") << "the shell receives nothing";
  bool replayed = false;
  with_session(*registry, "t1", [&](Session& s) { replayed = !s.replay.empty(); });
  EXPECT_FALSE(replayed);
  // The four numbers are x, y, width and height as the upsert gave them.
  EXPECT_EQ(call(app, "gl_spike_describe").value, "t1=0,0,300,100,visible=true");
}

TEST_F(NativeCommands, WaitingHopsAnswerTimeoutWhenTheMainThreadIsBusy) {
  std::string answer;
  // The call is made on a second thread, so its job has to be posted to the main thread. That
  // thread is held in join() below and cannot run the job, so the wait of 50 runs out.
  std::thread caller([&] { answer = main_thread_call(app, [] { return std::string("late"); }, 50); });
  // Joining before run_posted is what makes the timeout certain, as the job could otherwise run in
  // time and answer "late". It also makes it safe to read `answer` here, since the thread that
  // wrote it has ended.
  caller.join();
  EXPECT_EQ(answer, "timeout");
  app.run_posted();  // the late job still runs; its answer is dropped
}

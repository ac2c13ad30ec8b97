// The session table's operations, the typed-line follower, busy names, the
// replay buffer, output decoding and the session events, without shells.
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

namespace tavik::testing {
namespace {

TEST(TypedInput, ExitRequestFollowsTheFinishedLine) {
  struct Case {
    std::string input;
    bool exit_requested;
  };
  // Words are matched whole and by case. One command or builtin may stand before exit or logout,
  // two may not, and an unquoted list operator starts a new command. In exit with CR LF, the CR
  // sets the flag and the LF, ending an empty line, clears it again. The escape case leaves ex[Dit
  // in the line, which is no exit.
  const std::vector<Case> cases = {
      {"exit\r", true},
      {"logout\n", true},
      {"  command exit  \r", true},
      {"builtin logout\r", true},
      {"exit 0\r", true},
      {"exitx\r", false},
      {"Exit\r", false},
      {"echo exit\r", false},
      {"command command exit\r", false},
      {"builtin\r", false},
      {"\r", false},
      {"exit\r\n", false},        // the line feed ends a second, empty line
      {"exitt\x7f\r", true},      // delete
      {"exitt\x08\r", true},      // backspace
      {"exit\x03", false},        // Ctrl+C before the end of the line
      {"exit\r\x04", true},       // Ctrl+D on the empty line after it
      {"ls\x04", false},           // Ctrl+D in a line
      {"\x04", true},              // Ctrl+D on an empty line ends the shell's input
      {"echo bye; exit\r", true},  // command lists
      {"false && exit 3\r", true},
      {"make || logout\r", true},
      {"sleep 1 & exit\r", true},
      {"echo 'a; exit'\r", false},
      {"echo \"x|exit\"\r", false},
      {"ex\x1b[Dit\r", false},    // the printable part of an escape sequence is kept
      {"\xc3\xa9xit\r", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The line and the flag are the follower's whole state between calls, kept by the caller, so
    // each case starts with fresh ones.
    std::string line;
    bool exit_requested = false;
    follow_typed_input(line, exit_requested, c.input);
    EXPECT_EQ(exit_requested, c.exit_requested);
  }
}

TEST(TypedInput, LineKeepsItsFirst256PrintableBytes) {
  std::string line;
  bool exit_requested = false;
  // Of the 300 letters the first 256 stay. A longer line is cut at its end, not shifted, so the
  // start that decides whether it is an exit request is kept.
  follow_typed_input(line, exit_requested, std::string(300, 'a') + "\x1b\x80\xff");
  EXPECT_EQ(line, std::string(256, 'a'));
  // The flag is only recomputed at the end of a line.
  exit_requested = true;
  follow_typed_input(line, exit_requested, "abc");
  EXPECT_TRUE(exit_requested);
}

Session with_command(std::optional<std::string> command) {
  Session s;
  s.command = std::move(command);
  return s;
}

TEST(BusyName, CommandFirstThenAgent) {
  struct Case {
    std::optional<std::string> command;
    AgentState state;
    AgentFields fields;
    std::optional<std::string> name;
  };
  // A command's first word names it, cut to what follows the last slash: /usr/bin/make -j8 all
  // gives make, and dir/ gives an empty name. A backslash does not separate. Leading assignments
  // and wrappers are skipped, but 1A=2 is no assignment, as a variable name cannot start with a
  // digit. If nothing would be left, as with FOO=1 alone or with blanks, the text itself is the
  // name.
  const std::vector<Case> cases = {
      {"/usr/bin/make -j8 all", AgentState::idle(), {}, "make"},
      {"npm run dev", AgentState::idle(), {}, "npm"},
      {"C:\\tools\\node.exe app.js", AgentState::idle(), {}, "C:\\tools\\node.exe"},
      {"\xe3\x80\x80ls\xc2\xa0-l", AgentState::idle(), {}, "ls"},  // Unicode spaces separate
      {"   ", AgentState::idle(), {}, "   "},
      {"dir/", AgentState::idle(), {}, ""},
      // Assignments and wrappers before the command do not name it.
      {"FOO=1 claude", AgentState::idle(), {}, "claude"},
      {"PATH=/opt/bin:$PATH make", AgentState::idle(), {}, "make"},
      {"A=1 B='x y' C=\"p q\" /usr/bin/vim notes", AgentState::idle(), {}, "vim"},
      {"env FOO=1 BAR=2 python3 -m http.server", AgentState::idle(), {}, "python3"},
      {"command exec sleep 100", AgentState::idle(), {}, "sleep"},
      {"nohup node server.js", AgentState::idle(), {}, "node"},
      {"FOO=1", AgentState::idle(), {}, "FOO=1"},
      {"1A=2 ls", AgentState::idle(), {}, "1A=2"},
      {std::nullopt, AgentState::working(), {{"kind", "claude"}, {"title", "T"}}, "claude"},
      {std::nullopt, AgentState::needs_you("permission"), {{"title", "T"}}, "T"},
      {std::nullopt, AgentState::working(), {}, "agent"},
      {std::nullopt, AgentState::idle(), {{"kind", "claude"}}, std::nullopt},
      {std::nullopt, AgentState::done(), {{"kind", "claude"}}, std::nullopt},
      {std::nullopt, AgentState::error(), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.value_or("(none)"));
    Session s = with_command(c.command);
    // The agent matters only when there is no command, and then only while it works or needs the
    // user. Its kind comes first, then its title, then the word agent; idle, done and error give
    // no name, even with a kind set.
    s.agent.state = c.state;
    s.agent.fields = c.fields;
    EXPECT_EQ(busy_terminal_name(s), c.name);
  }
}

// One table is held in two hands: the app gets it through manage, so that called commands work on
// it, and the tests fill and read the same object.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<Registry>();
    app.manage(registry);
  }
  // A session without a label belongs to no window. The folder is made from the id, t2 giving
  // /r/t2, so a listing shows which session it came from.
  void add(const std::string& id, std::optional<std::string> label, std::optional<std::string> command = {}) {
    Session s;
    s.window_label = std::move(label);
    s.command = std::move(command);
    s.shell_name = "bash";
    s.recorded_cwd = "/r/" + id;
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace(id, std::move(s));
  }
  FakeApp app;
  std::shared_ptr<Registry> registry;
};

TEST_F(RegistryTest, BusySessionsByWindow) {
  add("t1", "main", "vim x");
  add("t2", std::nullopt, "top");
  add("t3", "main");
  add("t4", "detach-1", "htop");
  auto main = app.add_window("main");
  // Sorting by id keeps the comparison free of the order in which the table is walked.
  auto sorted = [](Json j) {
    std::sort(j.begin(), j.end(), [](const Json& a, const Json& b) { return a.at("id") < b.at("id"); });
    return j;
  };
  // A missing, null or false all means the same: only the calling window's sessions. t3 is in that
  // window too, but runs no command and so is not busy.
  for (Json body : {Json::object(), Json{{"all", nullptr}}, Json{{"all", false}}}) {
    EXPECT_EQ(call(app, "list_busy_terminals", body, main).value, (Json::array({{{"id", "t1"}, {"name", "vim"}}})));
  }
  // With all set, the session without a window and the one in another window are listed as well;
  // t3 is still left out.
  EXPECT_EQ(sorted(call(app, "list_busy_terminals", Json{{"all", true}}, main).value),
            (Json::array({{{"id", "t1"}, {"name", "vim"}}, {{"id", "t2"}, {"name", "top"}}, {{"id", "t4"}, {"name", "htop"}}})));
}

TEST_F(RegistryTest, WindowRemovalAndRelabelling) {
  add("t1", "detach-2");
  add("t2", std::nullopt);
  add("t3", "detach-2");
  // An unknown label must remove nothing, and must not match t2, which has no label.
  EXPECT_TRUE(remove_window_sessions(*registry, "nowhere").empty());
  auto removed = remove_window_sessions(*registry, "detach-2");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"t1", "t3"}));
  EXPECT_EQ(registry->sessions.size(), 1u);

  auto channel = std::make_shared<FakeChannel>();
  with_session(*registry, "t2", [&](Session& s) { s.output_channel = channel; });
  // An unknown id gives an empty result and changes nothing.
  EXPECT_FALSE(move_session_to_window(*registry, "t9", "detach-1"));
  // The result carries the old label and channel, which is what restore_session_window needs to
  // undo the move. The session itself is left without a channel, so its output no longer goes to
  // the old window's page.
  auto move = move_session_to_window(*registry, "t2", "detach-1");
  ASSERT_TRUE(move);
  EXPECT_FALSE(move->previous_label);
  EXPECT_EQ(move->previous_channel, channel);
  with_session(*registry, "t2", [&](Session& s) {
    EXPECT_EQ(s.window_label, "detach-1");
    EXPECT_FALSE(s.output_channel);
  });
  EXPECT_EQ(Json(window_terminals(*registry, "detach-1")), (Json::array({{{"id", "t2"}, {"title", "bash"}, {"cwd", "/r/t2"}}})));
  // Moving the result in uses it up: the label goes back to none and the same channel is attached
  // again.
  restore_session_window(*registry, "t2", std::move(*move));
  with_session(*registry, "t2", [&](Session& s) {
    EXPECT_FALSE(s.window_label);
    EXPECT_EQ(s.output_channel, channel);
  });
  // The count starts at 1 and every call uses a number up, so two windows do not get the same one.
  EXPECT_EQ(next_window_number(*registry), 1u);
  EXPECT_EQ(next_window_number(*registry), 2u);
}

TEST_F(RegistryTest, UnknownTerminalAnswers) {
  auto main = app.add_window("main");
  auto [ref, channel] = app.new_channel();
  // Each body is complete and well typed, so the argument checks pass and it is the lookup of t9
  // that fails.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"pty_attach", {{"id", "t9"}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}},
      {"pty_write", {{"id", "t9"}, {"data", "x"}}},
      {"pty_resize", {{"id", "t9"}, {"cols", 80}, {"rows", 24}}},
      {"pty_pause", {{"id", "t9"}, {"paused", true}}},
      {"pty_close", {{"id", "t9"}}},
      {"pty_set_cwd", {{"id", "t9"}, {"cwd", "/x"}}},
  };
  for (const auto& [name, body] : calls) {
    SCOPED_TRACE(name);
    auto c = call(app, name, body, main);
    EXPECT_EQ(c.error, "unknown terminal");
  }
  // A refused call must leave no trace: no event, and nothing sent on the channel offered to
  // pty_attach.
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(channel->messages.empty());
  EXPECT_EQ(write_session_bytes(app, "t9", "x"), "unknown terminal");
  EXPECT_EQ(resize_session_pty(app, "t9", 1, 1), "unknown terminal");
}

TEST_F(RegistryTest, ArgumentErrorsAndTheRefusedProcessKill) {
  // The largest u16 is 65535. The table is empty here, so t1 is unknown as well; getting the
  // argument error shows that arguments are checked before the session is looked up.
  auto c = call(app, "pty_resize", Json{{"id", "t1"}, {"cols", 70000}, {"rows", 1}});
  EXPECT_EQ(c.error, "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16");
  c = call(app, "pty_set_cwd", Json{{"id", "t1"}});
  EXPECT_EQ(c.error, "invalid args `cwd` for command `pty_set_cwd`: command pty_set_cwd missing required key cwd");
  auto main = app.add_window("main");
  c = call(app, "pty_pause", Json{{"id", "t1"}}, main);
  EXPECT_EQ(c.error, "invalid args `paused` for command `pty_pause`: command pty_pause missing required key paused");
  c = call(app, "pty_pause", Json{{"id", "t1"}, {"paused", "yes"}}, main);
  EXPECT_EQ(c.error, "invalid args `paused` for command `pty_pause`: invalid type: string \"yes\", expected a boolean");
  // The body is valid now, but no window is passed. pty_pause has to know whose view is asking,
  // and refuses before it looks for the session.
  c = call(app, "pty_pause", Json{{"id", "t1"}, {"paused", true}});
  EXPECT_EQ(c.error, "current webview is not a WebviewWindow");
  // This fixture manages the registry only. Without a router the command stops before a shell
  // could be started.
  c = call(app, "pty_create", Json{{"cols", 80}, {"rows", 24}});
  EXPECT_EQ(c.error, "state not managed for field `router` on command `pty_create`. You must call `.manage()` before using this command");

  struct Case {
    Json body;
    std::string error;
  };
  // Arguments are judged before the probe: a pid of the wrong type and the signals TERM and hup
  // get errors of their own. A missing or null signal, int and kill are accepted and get as far as
  // the probe, which then refuses.
  const std::vector<Case> cases = {
      {Json::object(), "processKill: process probe unavailable on this OS"},
      {{{"signal", nullptr}}, "processKill: process probe unavailable on this OS"},
      {{{"signal", "int"}, {"pid", 5}}, "processKill: process probe unavailable on this OS"},
      {{{"signal", "kill"}}, "processKill: process probe unavailable on this OS"},
      {{{"signal", "TERM"}}, "processKill: unknown signal TERM"},
      {{{"signal", "hup"}}, "processKill: unknown signal hup"},
      {{{"pid", "x"}}, "invalid args `pid` for command `process_kill`: invalid type: string \"x\", expected i32"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body.dump());
    EXPECT_EQ(call(app, "process_kill", k.body).error, k.error);
  }
}

TEST_F(RegistryTest, SetCwdChangesOnlyTheRecordedFolder) {
  add("t1", "main");
  // The live folder differs from the recorded one, so a write to the wrong field would show.
  with_session(*registry, "t1", [](Session& s) { s.cwd = "/live"; });
  // The text is stored as given, even if it is no path on this system.
  EXPECT_FALSE(call(app, "pty_set_cwd", Json{{"id", "t1"}, {"cwd", "C:\\odd"}}).error);
  with_session(*registry, "t1", [](Session& s) {
    EXPECT_EQ(s.recorded_cwd, "C:\\odd");
    EXPECT_EQ(s.cwd, "/live");
  });
  EXPECT_TRUE(app.events().empty());
}

TEST_F(RegistryTest, TypedInputMovesAWaitingAgentOnly) {
  add("t1", "main");
  add("t2", std::nullopt);
  for (auto id : {"t1", "t2"})
    with_session(*registry, id, [](Session& s) { s.agent.state = AgentState::needs_you("reply"); });
  // Even an empty write moves the waiting agent on: the one event checked below comes from this
  // call. An empty optional means success; a failure would return its text.
  EXPECT_EQ(write_session_input(app, "t1", ""), std::nullopt);
  EXPECT_EQ(write_session_input(app, "t2", "y"), std::nullopt);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);  // t2 has no window
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[0].name, "agent/state");
  EXPECT_EQ(events[0].payload.at("id"), "t1");
  // Only leaving needsYou is required here; which state follows is not fixed by this test.
  EXPECT_NE(events[0].payload.at("state").at("kind"), "needsYou");

  app.clear_events();
  // A working agent is not waiting for anyone, so typing, even a finished line, must not raise an
  // event.
  with_session(*registry, "t1", [](Session& s) { s.agent.state = AgentState::working(); });
  EXPECT_EQ(write_session_input(app, "t1", "more\r"), std::nullopt);
  EXPECT_TRUE(app.events().empty());
}

TEST(Replay, KeepsExactlyTheLastTwoMebibytes) {
  ReplayBuffer r;
  std::string expected;
  for (int i = 0; i < 700; ++i) {
    // 8191 is one short of 8 KiB, so the pieces do not line up with round block sizes. 256 of them
    // make 2,096,896 bytes, just under the limit of 2,097,152, so from the 257th on each append
    // has to drop old bytes.
    std::string piece(8191, static_cast<char>('a' + i % 26));
    r.append(piece);
    expected += piece;
    // A plain string cut from the front serves as the model, compared after every append so that a
    // wrong cut is caught in the round that makes it.
    if (expected.size() > kReplayLimit) expected.erase(0, expected.size() - kReplayLimit);
    ASSERT_EQ(r.text(), expected) << i;
  }
  // A single append of three times the limit: nothing older may stay, and only the last third of
  // the new text is kept.
  r.append(std::string(3 * kReplayLimit, 'z'));
  EXPECT_EQ(r.text(), std::string(kReplayLimit, 'z'));
}

TEST(Replay, HeapStaysNearTheTwoMebibytesItKeeps) {
  ReplayBuffer r;
  size_t most = 0;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    // The sizes run from 4093 to 4099, on both sides of 4096, so the piece ends keep shifting
    // against any block boundary.
    std::string piece(4093 + i % 7, static_cast<char>('a' + i % 26));
    r.append(piece);
    expected += piece;
    if (expected.size() > kReplayLimit) expected.erase(0, expected.size() - kReplayLimit);
    // The peak is taken after every append, since a short-lived doubling would not show in the
    // size at the end.
    most = std::max(most, r.heap_bytes());
  }
  EXPECT_EQ(r.text(), expected);
  // The peak may exceed the kept text by a quarter, to 2,621,440 bytes, although more than 12
  // million bytes pass through.
  EXPECT_LE(most, kReplayLimit + kReplayLimit / 4);
}

TEST(Replay, MovesWithItsSession) {
  ReplayBuffer a;
  a.append("first ");
  a.append("output");
  ReplayBuffer b(std::move(a));
  EXPECT_EQ(b.text(), "first output");
  ReplayBuffer c;
  c.append("other");
  // The target already holds text. It must be replaced, not added to, and the buffer must still
  // take appends afterwards.
  c = std::move(b);
  EXPECT_EQ(c.text(), "first output");
  c.append("!");
  EXPECT_EQ(c.text(), "first output!");
  ReplayBuffer empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.heap_bytes(), 0u);  // nothing taken before the first output
}

TEST(Decode, NothingValidIsHeldBack) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> texts;  // what each read sends
    std::string left;                // undecoded at the end
  };
  // A character cut by the end of a read waits for its other bytes: a with e2 82 sends a, then ac
  // completes the euro sign, which goes out with b. Bytes that cannot become a character are
  // replaced at once. ed a0 80 gives three marks, as a0 may not follow ed, while e2 82 followed by
  // x was a valid start and gives one.
  const std::vector<Case> cases = {
      {{"a\xe2\x82", "\xac" "b"}, {"a", "\xe2\x82\xac" "b"}, ""},
      {{"\xe2", "\x82", "\xac"}, {"", "", "\xe2\x82\xac"}, ""},
      {{"A\xff" "B"}, {"A\xef\xbf\xbd" "B"}, ""},
      {{"A\xff\xfe" "B\xf0\x9f"}, {"A\xef\xbf\xbd\xef\xbf\xbd" "B"}, "\xf0\x9f"},
      {{"\xed\xa0\x80x"}, {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"}, ""},
      {{"\xe2\x82", "x"}, {"", "\xef\xbf\xbdx"}, ""},
      {{"\xc0"}, {"\xef\xbf\xbd"}, ""},
      // Long ASCII runs around a broken byte, a cut character and a whole one.
      {{"0123456789abcdef\xff" "ghijklmnopqrstuv"}, {"0123456789abcdef\xef\xbf\xbd" "ghijklmnopqrstuv"}, ""},
      {{"0123456789abcdef\xe2\x82", "\xac" "0123456789"}, {"0123456789abcdef", "\xe2\x82\xac" "0123456789"}, ""},
      {{"0123\xc3\xa9" "456789abcdefgh\xf0\x9f\x98"}, {"0123\xc3\xa9" "456789abcdefgh"}, "\xf0\x9f\x98"},
      {{"01234567\x80" "89abcdef"}, {"01234567\xef\xbf\xbd" "89abcdef"}, ""},
  };
  for (const auto& c : cases) {
    std::string carry;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE(i);
      carry += c.reads[i];
      // What is returned is also removed from the carry, which keeps just the unfinished tail. The
      // next read has to be appended to that tail before the next call.
      EXPECT_EQ(take_decodable(carry), c.texts[i]);
    }
    EXPECT_EQ(carry, c.left);
  }
}

TEST(SessionEvents, PayloadsAndTargets) {
  FakeApp app;
  SessionContext fresh{"/home/ann", std::nullopt, std::nullopt, std::nullopt};
  // No window at all: dropped.
  emit_pty_context(app, std::nullopt, "t1", fresh);
  emit_pty_exit(app, std::nullopt, "t1", 0);
  EXPECT_TRUE(app.events().empty());

  app.add_window("detach-3");
  // Without a label the event goes to whichever window exists, here detach-3. Once main has been
  // added, the next event without a label goes there, although detach-3 is older.
  emit_pty_context(app, std::nullopt, "t1", fresh);
  app.add_window("main");
  emit_pty_exit(app, std::nullopt, "t1", std::nullopt);
  // The largest 32-bit unsigned value must arrive as that number and not as -1.
  emit_pty_exit(app, std::string("detach-3"), "t1", 4294967295u);
  emit_agent_state(app, "main", "t1", AgentUpdate{AgentState::idle(), std::nullopt});
  emit_native_pane_selection(app, "t1", false);
  auto e = app.events();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].target, "detach-3");
  // Comparing the dumped text fixes the key order too, and shows that absent context values are
  // sent as null rather than left out.
  EXPECT_EQ(e[0].payload.dump(),
            R"({"id":"t1","context":{"cwd":"/home/ann","command":null,"lastExit":null,"git":null}})");
  EXPECT_EQ(e[1].target, "main");
  EXPECT_EQ(e[1].payload.dump(), R"({"id":"t1","code":null})");
  EXPECT_EQ(e[2].target, "detach-3");
  EXPECT_EQ(e[2].payload.dump(), R"({"id":"t1","code":4294967295})");
  // The absent second part of the update adds no key at all, unlike the nulls in a context.
  EXPECT_EQ(e[3].payload.dump(), R"({"id":"t1","state":{"kind":"idle"}})");
  EXPECT_EQ(e[4].target, "main");
  EXPECT_EQ(e[4].payload.dump(), R"({"id":"t1","hasSelection":false})");

  // Unlike the code in an exit event, a command's last exit is signed, so -2 stays -2.
  SessionContext busy{"/r", "make", -2, std::nullopt};
  EXPECT_EQ(session_context_json(busy).dump(), R"({"cwd":"/r","command":"make","lastExit":-2,"git":null})");
}

}  // namespace
}  // namespace tavik::testing

// Real bash sessions in real ptys, driven through the page's commands.
#include "shell_fixture.h"

#include "core/utf8.h"
#include "platform/process.h"

#include <csignal>

namespace tavik::testing {
namespace {

// Each test starts real bash shells and drives them with the commands a page would call, such as
// pty_create, pty_attach and pty_close, then types into them as a user would. The shells answer in
// their own time, so tests poll the replay text, the reported contexts or the app's events before
// they check a result. Session fields are reached through with_session, and a channel's messages
// are read under the channel's mutex. Many typed lines print a computed marker, so that the
// terminal's echo of the line cannot be taken for its output.
class BashSession : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    shell_env.emplace("SHELL", "/bin/bash");
  }
  // Optional because it can only be filled in SetUp; it then lives as long as the fixture, so
  // every shell of the test is started with it.
  std::optional<ScopedEnv> shell_env;

  // Every command line the integration reported, in order.
  std::vector<std::string> started_commands(const std::string& id) {
    // Repeated contexts of one running command count once, but a context without a command resets
    // `last`. The sequence none, a, a, none, a therefore gives a, a: the same line run twice is
    // listed twice.
    std::vector<std::string> out;
    std::optional<std::string> last;
    for (auto& c : contexts(id)) {
      std::optional<std::string> cmd;
      if (!c.at("command").is_null()) cmd = c.at("command").get<std::string>();
      if (cmd && cmd != last) out.push_back(*cmd);
      last = cmd;
    }
    return out;
  }

  // A number the shell prints after a marker, e.g. "PID=1234".
  long printed_number(const std::string& id, const std::string& marker) {
    std::string text = replay(id);
    // An occurrence without digits after it is passed over, such as the echo of the typed
    // "PID=$$". The search also matches inside longer names: "PID" is found in "SHELLPID=". With
    // no number yet the result is -1, which lets callers poll for a positive one.
    for (size_t at = text.find(marker + "="); at != std::string::npos; at = text.find(marker + "=", at + 1)) {
      size_t start = at + marker.size() + 1, end = start;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end > start) return std::stol(text.substr(start, end - start));
    }
    return -1;
  }
};

TEST_F(BashSession, CreateAnswersIncreasingIdsAndGivesTheSessionEnvironment) {
  // The agent socket does not listen here: an inherited port is not passed on.
  ScopedEnv port("TAVIK_AGENT_PORT", "9");
  ScopedEnv token("TAVIK_AGENT_TOKEN", std::string(32, 'a'));
  // Nor is the program's own COLORTERM: the engine draws 24-bit colour.
  ScopedEnv colours("COLORTERM", "8bit");
  std::string a = create(root);
  std::string b = create(root);
  EXPECT_EQ(a, "t1");
  EXPECT_EQ(b, "t2");
  // ${NAME-unset} prints "unset" only for a variable that does not exist, not for an empty one, so
  // the second marker proves that port and token are absent and not merely blank.
  type(b,
       "printf 'ENV:%s|%s|%s|%s|%s|%s:END\\n' \"$TERM\" \"$TERM_PROGRAM\" \"$TERM_PROGRAM_VERSION\" "
       "\"$COLORTERM\" \"$TAVIK_CLI_AGENT_PROTOCOL_VERSION\" \"$TAVIK_SESSION_ID\"; echo \"PORT=${TAVIK_AGENT_PORT-unset}${TAVIK_AGENT_TOKEN-unset}.\"\r");
  // The typed line contains %s and variable names, so only the output can match. The t2 at the end
  // shows that the shell got its own session's id.
  EXPECT_TRUE(wait_output(b, "ENV:xterm-256color|Tavik|2.0.0|truecolor|1|t2:END")) << replay(b);
  EXPECT_TRUE(wait_output(b, "PORT=unsetunset.")) << replay(b);
  // Nothing has attached yet, so the session has neither a window nor a channel to send output to.
  with_session(*registry, b, [](Session& s) {
    EXPECT_EQ(s.shell_name, "bash");
    EXPECT_FALSE(s.window_label);
    EXPECT_FALSE(s.output_channel);
  });
}

TEST_F(BashSession, AWindowsFirstShellIsOfferedToThatWindowsPageAlone) {
  // Asked for right away, the page still finds the shell being started.
  start_window_shell_soon(app, registry, *app.state<ContextRouter>(), "main");
  // The first shell was asked for without a folder, so it is listed with the home folder.
  EXPECT_EQ(call(app, "window_hello", Json::object(), main_window).value.at("terminals"),
            Json::parse(R"([{"id":"t1","title":"bash","cwd":")" + home + R"("}])"));
  auto other = app.add_window("detach-1");
  EXPECT_EQ(call(app, "window_hello", Json::object(), other).value.at("terminals"), Json::array());
  ASSERT_TRUE(wait_output("t1", "$ "));
  // The page's attach at its pane's size replays the prompt and resizes the terminal.
  auto [ref, channel] = app.new_channel();
  // Columns are given first here, while stty size prints rows first: 132 by 41 is expected back as
  // "41 132".
  ASSERT_FALSE(call(app, "pty_attach", Json{{"id", "t1"}, {"cols", 132}, {"rows", 41}, {"onOutput", ref}}, main_window).error);
  {
    // The messages are shared with whatever delivers output, so they are read under the lock.
    std::lock_guard lock(channel->mutex);
    ASSERT_FALSE(channel->messages.empty());
    EXPECT_NE(channel->messages[0].at("chunk").get<std::string>().find("$ "), std::string::npos);
  }
  type("t1", "stty size\r");
  EXPECT_TRUE(wait_output("t1", "41 132")) << replay("t1");
  // The page's next terminal is a shell of its own.
  EXPECT_EQ(create(), "t2");
}

// Two cases side by side: a variable that was absent before the program set it, and one that the
// user had already set to 7.
TEST_F(BashSession, VariablesTheProgramSetForItselfNeverReachTheShell) {
  ::unsetenv("TAVIK_TEST_OWN_TUNING");
  set_own_environment_variable("TAVIK_TEST_OWN_TUNING", "3");
  ScopedEnv users("TAVIK_TEST_USERS_TUNING", "7");
  set_own_environment_variable("TAVIK_TEST_USERS_TUNING", "3");  // the user's value stays, and is passed on
  // The program itself does see its value; it is only kept from the shell.
  EXPECT_STREQ(std::getenv("TAVIK_TEST_OWN_TUNING"), "3");
  std::string id = create(root);
  // "unset" for the first shows that it is missing altogether, and 7 for the second that the
  // program's 3 did not replace it.
  type(id, "echo \"OWN=${TAVIK_TEST_OWN_TUNING-unset}.USERS=${TAVIK_TEST_USERS_TUNING-unset}.\"\r");
  EXPECT_TRUE(wait_output(id, "OWN=unset.USERS=7.")) << replay(id);
}

TEST_F(BashSession, FolderCommandAndExitReachTheContext) {
  std::filesystem::create_directories(root + "/sub");
  std::string id = create(root);
  // The start folder is reported at once.
  EXPECT_TRUE(wait_context(id, [&](const Json& c) { return c.at("cwd") == root; }));
  ASSERT_TRUE(run_line(id, "cd sub"));
  EXPECT_EQ(contexts(id).back().at("cwd"), root + "/sub");
  ASSERT_TRUE(run_line(id, "false"));
  EXPECT_EQ(contexts(id).back().at("lastExit"), 1);

  // Contexts before this index are skipped in the last wait. Without it, the end of "cd sub", with
  // exit code 0 and no command, would match at once while sleep still runs.
  size_t from = contexts(id).size();
  type(id, "sleep 2\r");
  EXPECT_TRUE(wait_context(id, [](const Json& c) { return c.at("command") == "sleep 2"; }));
  auto window = main_window;
  auto all = call(app, "list_busy_terminals", Json{{"all", true}}, window);
  // The busy list gives the program's name, "sleep", while the context holds the whole line,
  // "sleep 2".
  EXPECT_EQ(all.value, (Json::array({Json{{"id", id}, {"name", "sleep"}}})));
  // The session has no window yet: the window's own list leaves it out.
  EXPECT_EQ(call(app, "list_busy_terminals", Json::object(), window).value, Json::array());
  EXPECT_TRUE(wait_context(
      id, [](const Json& c) { return c.at("lastExit") == 0 && c.at("command").is_null(); }, std::chrono::seconds(15),
      from));
  EXPECT_EQ(call(app, "list_busy_terminals", Json{{"all", true}}, window).value, Json::array());
}

TEST_F(BashSession, ReportsOnlyTheUsersCommandsAndChainsTheirDebugTrap) {
  // Bash runs a DEBUG trap before each simple command, those in PROMPT_COMMAND included. This
  // start file therefore has a prompt hook, a trap and a start-up command, none of which may show
  // up as a command of the user.
  write_file(home + "/.bashrc",
             "PS1='$ '\n"
             "PROMPT_COMMAND='__user_prompt_hook; true'\n"
             "__user_prompt_hook() { :; }\n"
             "trap 'echo \"$BASH_COMMAND\" >> \"$HOME/debug.log\"' DEBUG\n"
             "echo startup-line > /dev/null\n");
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  type(id, "echo one\r");
  EXPECT_TRUE(wait_context(id, [](const Json& c) { return c.at("lastExit") == 0 && c.at("command").is_null(); }));
  // One typed line with two commands must give two entries, the second as it was written, with
  // $((1+1)) not expanded.
  type(id, "false; echo two-$((1+1))\r");
  EXPECT_TRUE(wait_output(id, "two-2\r\n"));
  // Three by now: "echo one", "false" and the second echo.
  EXPECT_TRUE(wait_until([&] { return started_commands(id).size() >= 3; }));
  // Give the prompt's own hooks time to have been reported, if they were.
  type(id, "echo three\r");
  EXPECT_TRUE(wait_until([&] { return started_commands(id).size() >= 4; }));
  EXPECT_TRUE(wait_context(id, [](const Json& c) { return c.at("command").is_null(); }));
  // An exact comparison, so a prompt hook or the start-up line reported as a command would fail
  // here.
  EXPECT_EQ(started_commands(id), (std::vector<std::string>{"echo one", "false", "echo two-$((1+1))", "echo three"}));

  // Idle at the prompt with a PROMPT_COMMAND of its own: not busy (once the
  // end of "echo three" is in: the context seen above may be an older one).
  auto window = main_window;
  EXPECT_TRUE(wait_until([&] {
    return call(app, "list_busy_terminals", Json{{"all", true}}, window).value == Json::array();
  })) << call(app, "list_busy_terminals", Json{{"all", true}}, window).value.dump();

  // The user's DEBUG trap still runs for their commands.
  std::string log;
  // The file is opened afresh on each try because the shell is still appending to it.
  EXPECT_TRUE(wait_until([&] {
    std::ifstream in(home + "/debug.log");
    log.assign(std::istreambuf_iterator<char>(in), {});
    return log.find("echo three") != std::string::npos;
  }));
  EXPECT_NE(log.find("echo one"), std::string::npos) << log;
}

TEST_F(BashSession, AttachDuringOutputGivesEveryByteExactlyOnce) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  // The echo of this line shows $((1+1)); only the finished command prints SEQ-2-DONE.
  type(id, "seq 1 200000; echo SEQ-$((1+1))-DONE\r");
  ASSERT_TRUE(wait_until([&] { return replay(id).find("\n1000\r\n") != std::string::npos; }));
  auto window = main_window;
  auto [ref, channel] = app.new_channel();
  auto c = call(app, "pty_attach", Json{{"id", id}, {"cols", 100}, {"rows", 40}, {"onOutput", ref}}, window);
  ASSERT_FALSE(c.error) << *c.error;
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(channel->mutex);
    std::string all;
    // A chunk can end anywhere, even inside the marker, so the pieces are joined before searching.
    for (auto& m : channel->messages) all += m.at("chunk").get<std::string>();
    return all.find("SEQ-2-DONE\r\n") != std::string::npos;
  }, std::chrono::seconds(30)));
  std::string all;
  {
    std::lock_guard lock(channel->mutex);
    for (auto& m : channel->messages) {
      EXPECT_EQ(m.at("id"), id);
      all += m.at("chunk").get<std::string>();
    }
  }
  std::string expected;
  // The terminal turns each newline into \r\n. The whole sequence is 1,488,895 bytes and must be
  // found as one piece, so a lost, repeated or swapped byte at the seam breaks the match.
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\r\n";
  auto at = all.find(expected);
  ASSERT_NE(at, std::string::npos);
  // Something, at least the echoed command, comes before the numbers; this also makes the index at
  // - 1 below valid.
  ASSERT_GT(at, 0u);
  // The match must begin at a whole number, not at the last digit of a longer one.
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(all[at - 1])));
  EXPECT_EQ(all.find(expected, at + 1), std::string::npos);
  // The first and last places of the final line agree, so it was sent only once.
  EXPECT_EQ(all.find("\n200000\r\n"), all.rfind("\n200000\r\n"));
  with_session(*registry, id, [&](Session& s) {
    EXPECT_EQ(s.window_label, "main");
    // The pair is rows, then columns: 40 and 100 for the attach at 100 by 40.
    EXPECT_EQ(s.master->size(), (std::pair<uint16_t, uint16_t>{40, 100}));
  });
  // The attaching window hears the context and the agent state.
  auto events = app.events();
  bool context = false, agent = false;
  // The attach itself must send both events, as a page that takes over a session has not heard the
  // earlier ones.
  for (auto& e : events) {
    if (e.target == "main" && e.name == "pty/context" && e.payload.at("id") == id) context = true;
    if (e.target == "main" && e.name == "agent/state" && e.payload.at("id") == id) {
      agent = true;
      // Compared whole: an agent that has not spoken gives only the id and the idle state, with no
      // "fields" key.
      EXPECT_EQ(e.payload, (Json{{"id", id}, {"state", Json{{"kind", "idle"}}}}));
    }
  }
  EXPECT_TRUE(context);
  EXPECT_TRUE(agent);
}

TEST_F(BashSession, SecondAttachMovesTheSessionAndTheFirstViewGoesQuiet) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  auto main = main_window;
  auto other = app.add_window("detach-1");
  auto [ref1, first] = app.new_channel();
  auto [ref2, second] = app.new_channel();
  ASSERT_FALSE(call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref1}}, main).error);
  ASSERT_FALSE(call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref2}}, other).error);
  size_t first_count;
  {
    std::lock_guard lock(first->mutex);
    // Counted after the second attach, so whatever the first view got while it was attached is
    // left out. From here on its count must not change.
    first_count = first->messages.size();
  }
  type(id, "echo moved-$((6*7))\r");
  // Seeing the output in the second channel first makes the check of the first one meaningful: by
  // then the text has been delivered.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(second->mutex);
    std::string all;
    for (auto& m : second->messages) all += m.at("chunk").get<std::string>();
    return all.find("moved-42") != std::string::npos;
  }));
  {
    std::lock_guard lock(first->mutex);
    EXPECT_EQ(first->messages.size(), first_count);
  }
  with_session(*registry, id, [](Session& s) { EXPECT_EQ(s.window_label, "detach-1"); });
  auto refs = window_terminals(*registry, "detach-1");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(Json(refs[0]), (Json{{"id", id}, {"title", "bash"}, {"cwd", root}}));
  // The session has moved, not been shared: the first window no longer lists it.
  EXPECT_TRUE(window_terminals(*registry, "main").empty());
}

TEST_F(BashSession, OutputSplitInsideACharacterArrivesWhole) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  auto window = main_window;
  auto [ref, channel] = app.new_channel();
  ASSERT_FALSE(call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}, window).error);
    // One command, so no report of the shell's comes between the pieces.
  type(id, "(printf 'X\\342\\202'; sleep 0.5; printf '\\254Y\\n'; printf 'A\\377B\\n')\r");
  // Byte \377 cannot occur in UTF-8 and arrives as U+FFFD, bytes EF BF BD. The literal is split
  // before the B because B is a hex digit and would be read as part of the escape.
  EXPECT_TRUE(wait_output(id, "A\xEF\xBF\xBD" "B\r\n"));
  std::lock_guard lock(channel->mutex);
  // \342\202\254 is E2 82 AC, the euro sign, with its last byte printed half a second late. The
  // first two bytes must be held back until it comes, while the invalid byte is replaced and the
  // text after it goes on.
  bool euro_in_one_chunk = false, invalid_with_tail = false;
  for (auto& m : channel->messages) {
    std::string chunk = m.at("chunk").get<std::string>();
    // Each chunk must be valid by itself, since it goes to the page as a JSON string.
    EXPECT_TRUE(utf8::valid(chunk));
    if (chunk.find("\xE2\x82\xAC" "Y") != std::string::npos) euro_in_one_chunk = true;
    if (chunk.find("A\xEF\xBF\xBD" "B") != std::string::npos) invalid_with_tail = true;
  }
  EXPECT_TRUE(euro_in_one_chunk) << Json(channel->messages).dump();
  EXPECT_TRUE(invalid_with_tail);
}

TEST_F(BashSession, ReplayKeepsTheLastTwoMebibytes) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  // 3,000,000 bytes are more than the two mebibytes (2,097,152) that the replay keeps, so the
  // oldest part has to go.
  type(id, "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo BIG-$((1+1))-DONE\r");
  ASSERT_TRUE(wait_output(id, "BIG-2-DONE\r\n", std::chrono::seconds(30)));
  // Exactly the limit: the buffer is trimmed to it, not emptied or cut well below it.
  with_session(*registry, id, [](Session& s) { EXPECT_EQ(s.replay.size(), kReplayLimit); });
  EXPECT_EQ(replay(id).find("head -c"), std::string::npos);  // the start scrolled out
}

TEST_F(BashSession, LargePasteIntoAnEchoingProgramCompletes) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  // The terminal's own echo is off: under output pressure the kernel may drop
  // echoed bytes, while every byte cat writes back must arrive.
  type(id, "stty -icanon -echo; cat\r");
  // The paste must not start before the line that launches cat has been entered.
  ASSERT_TRUE(wait_output(id, "cat\r\n"));
  std::string paste;
  while (paste.size() < (1u << 20)) paste += "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuv\n";
  // The last line of the paste: once it shows in the replay, cat has written back what came before
  // it too.
  paste += "PASTE-END\n";
  // The write is queued: it answers while the program is still taking it in,
  // and the table stays usable meanwhile.
  type(id, paste);
  // Sent right behind more than a mebibyte of input; it must succeed without waiting for cat to
  // take it all.
  auto c = call(app, "pty_resize", Json{{"id", id}, {"cols", 90}, {"rows", 30}});
  EXPECT_FALSE(c.error);
  EXPECT_TRUE(wait_until([&] { return replay(id).find("PASTE-END") != std::string::npos; }, std::chrono::seconds(60)));
  // stty -icanon leaves signal keys on, so this byte still interrupts cat. The exit code is 128 +
  // 2 = 130.
  type(id, "\x03");
  EXPECT_TRUE(wait_context(id, [](const Json& c) { return c.at("lastExit") == 130; }));
  // The terminal modes are put back by hand, and the sum shows that the shell still runs commands
  // after the large paste.
  type(id, "stty icanon echo; echo responsive-$((2+3))\r");
  EXPECT_TRUE(wait_output(id, "responsive-5", std::chrono::seconds(30))) << Json(replay(id).substr(replay(id).size() - 400)).dump();
}

TEST_F(BashSession, ResizeReachesTheTerminalTheShellSees) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  ASSERT_FALSE(call(app, "pty_resize", Json{{"id", id}, {"cols", 97}, {"rows", 31}}).error);
  // stty prints "31 97", rows first, and tr makes it 31x97. The echoed line holds the $(...) text
  // instead, so only the shell's answer matches.
  type(id, "echo \"SIZE=$(stty size | tr ' ' x).\"\r");
  EXPECT_TRUE(wait_output(id, "SIZE=31x97.")) << replay(id);
}

TEST_F(BashSession, ExitTypedByTheUserSendsOnePtyExit) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  auto window = main_window;
  type(id, "exit 3\r");
  // With no reader left the session's output is over, so the events are counted only after that.
  EXPECT_TRUE(wait_until([&] { return running_readers() == 0; }));
  int exits = 0;
  for (auto& e : app.events()) {
    if (e.name != "pty/exit") continue;
    ++exits;
    // No view was attached in this test, yet the event goes to "main".
    EXPECT_EQ(e.target, "main");
    EXPECT_EQ(e.payload, (Json{{"id", id}, {"code", 3}}));
  }
  EXPECT_EQ(exits, 1);
  // The ended session stays until it is closed.
  EXPECT_FALSE(call(app, "pty_set_cwd", Json{{"id", id}, {"cwd", "/x"}}).error);
}

TEST_F(BashSession, ShellEndedOtherwiseSendsNoPtyExit) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  type(id, "exit");  // typed but not entered
  // Readline must have the line before the interrupt, or the ^C can race it.
  ASSERT_TRUE(wait_output(id, "$ exit"));
  // The interrupt discards the typed "exit" and leaves the shell running. Words typed but not
  // entered must not make the later end look like the user's own exit.
  type(id, "\x03");
  ASSERT_TRUE(wait_output(id, "^C"));
  // $$ is the shell's own process id, so the shell kills itself with a signal it cannot catch.
  type(id, "kill -9 $$\r");
  EXPECT_TRUE(wait_until([&] { return running_readers() == 0; }));
  for (auto& e : app.events()) EXPECT_NE(e.name, "pty/exit");
  // The pane stays and says so: nothing runs in it, and keys get a word once.
  EXPECT_TRUE(wait_output(id, "[The shell has ended: killed by signal 9 (exit code 137).]")) << replay(id);
  bool told = false;
  // Code 137 is 128 + 9, the usual form for a death by signal 9. The same context has no command,
  // so the pane does not look busy.
  for (auto& e : app.events())
    told = told || (e.name == "pty/context" && e.payload.at("context").at("command").is_null() &&
                    e.payload.at("context").at("lastExit") == 137);
  EXPECT_TRUE(told);
  EXPECT_EQ(call(app, "list_busy_terminals", Json{{"all", true}}, main_window).value, Json::array());
  // Both writes must fail with the same error, while the note in the pane is written for the first
  // one alone.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(app, "pty_write", Json{{"id", id}, {"data", "x"}}).error.value_or(""), "the shell has ended");
  const std::string text = replay(id);
  const std::string note = "[Keys go nowhere: the shell has ended.";
  EXPECT_NE(text.find(note), std::string::npos) << text;
  // First and last position are equal, so the note is there once despite two writes.
  EXPECT_EQ(text.find(note), text.rfind(note)) << text;
}

TEST_F(BashSession, CloseEndsTheShellAndItsJobs) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  type(id, "sleep 1000 & echo JOB=$! SHELLPID=$$\r");
  // SHELLPID is printed after JOB on the same line, so once it is readable JOB is too.
  ASSERT_TRUE(wait_until([&] { return printed_number(id, "SHELLPID") > 0; }));
  pid_t shell = static_cast<pid_t>(printed_number(id, "SHELLPID"));
  pid_t job = static_cast<pid_t>(printed_number(id, "JOB"));
  ASSERT_GT(job, 0);
  EXPECT_FALSE(call(app, "pty_close", Json{{"id", id}}).error);
  auto gone = [](pid_t pid) { return process_gone(pid); };
  // Polled, because closing the session and the end of its processes need not happen at the same
  // moment.
  EXPECT_TRUE(wait_until([&] { return gone(shell); }));
  // The job was re-parented once the shell ended: it is gone, not a zombie of ours.
  EXPECT_TRUE(wait_until([&] { return gone(job); }));
  // The id is forgotten by the close: closing again and writing both answer as for an id that
  // never existed.
  EXPECT_EQ(call(app, "pty_close", Json{{"id", id}}).error, "unknown terminal");
  EXPECT_EQ(call(app, "pty_write", Json{{"id", id}, {"data", "x"}}).error, "unknown terminal");
}

TEST_F(BashSession, AShellThatIgnoresHangupsIsKilled) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  // An empty trap makes the shell ignore the hangup, so closing must go on to something it cannot
  // ignore.
  type(id, "trap '' HUP; echo SHELLPID=$$\r");
  // The number is printed after the trap is set, so seeing it also means that the hangup is
  // already ignored.
  ASSERT_TRUE(wait_until([&] { return printed_number(id, "SHELLPID") > 0; }));
  pid_t shell = static_cast<pid_t>(printed_number(id, "SHELLPID"));
  EXPECT_TRUE(remove_session(*registry, id));
  EXPECT_TRUE(wait_until([&] { return process_gone(shell); }));
}

TEST_F(BashSession, StartFolderAndLaunchFailures) {
  {
    // No folder given: HOME, and no folder message before the shell's own.
    std::string id = create(std::nullopt);
    EXPECT_TRUE(wait_context(id, [&](const Json& c) { return c.at("cwd") == home; }));
    with_session(*registry, id, [&](Session& s) { EXPECT_EQ(s.recorded_cwd, home); });
  }
  {
    // An empty folder name is treated like none at all: the shell starts in the home folder.
    std::string id = create(std::string());
    with_session(*registry, id, [&](Session& s) { EXPECT_EQ(s.cwd, home); });
  }
  // A missing folder is an error for the caller; the shell is not started somewhere else instead.
  auto c = call(app, "pty_create", Json{{"cols", 80}, {"rows", 24}, {"cwd", root + "/missing"}});
  ASSERT_TRUE(c.error);
  EXPECT_EQ(*c.error, "failed to enter folder " + root + "/missing: No such file or directory");
  // The failed launch used up its number.
  EXPECT_EQ(create(root), "t4");
}

TEST_F(BashSession, AShellBelongsToTheWindowThatAskedForItBeforeAnyViewAttaches) {
  auto detached = app.add_window("detach-1");
  // Asked for by the second window, with no attach after it: the request alone must tie the shell
  // to that window.
  auto c = call(app, "pty_create", Json{{"cols", 80}, {"rows", 24}}, detached);
  ASSERT_FALSE(c.error) << *c.error;
  const std::string id = c.value.at("id").get<std::string>();
  auto listed = window_terminals(*registry, "detach-1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id);
  EXPECT_TRUE(window_terminals(*registry, "main").empty());
  // Removing a window's sessions returns the ids it removed, here the one just started.
  EXPECT_EQ(remove_window_sessions(*registry, "detach-1"), std::vector<std::string>{id});
}

TEST_F(BashSession, GitStateFollowsTheFolder) {
  std::string repo = root + "/repo";
  std::filesystem::create_directories(repo);
  // -b main fixes the branch name whatever git's own settings say, and the name and address are
  // passed in because none may be configured. The empty commit gives the branch something to point
  // to.
  ASSERT_EQ(std::system(("git -C " + repo + " init -q -b main && git -C " + repo +
                         " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init")
                            .c_str()),
            0);
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  type(id, "cd repo\r");
  // Folder and branch must be right in one and the same context, so a new folder beside an older
  // git state does not pass.
  EXPECT_TRUE(wait_context(id, [&](const Json& c) {
    return c.at("cwd") == repo && c.at("git").is_object() && c.at("git").at("branch") == "main";
  }, std::chrono::seconds(30)));
  type(id, "cd ..\r");
  // Outside the repository the git state must become null again, not keep the last branch.
  EXPECT_TRUE(wait_context(id, [&](const Json& c) { return c.at("cwd") == root && c.at("git").is_null(); }));
}

}  // namespace
}  // namespace tavik::testing

namespace tavik::testing {
namespace {

TEST_F(BashSession, AgentSignalsInTheOutputReachTheWindow) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  auto [ref, channel] = app.new_channel();
  ASSERT_FALSE(call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}, main_window).error);
  auto agent_events = [&] {
    std::vector<Json> out;
    for (auto& e : app.events())
      if (e.name == "agent/state" && e.target == "main") out.push_back(e.payload);
    return out;
  };
  // The attach sends one agent state of its own. Checking it here shows that the "working" event
  // below comes from the signal.
  ASSERT_EQ(agent_events().size(), 1u);  // the attach
  // The escape bytes are typed as the text \033 and \007, so the echo of the line is no signal;
  // only what printf writes is.
  type(id, "printf '\\033]777;notify;tavik://agent;working|kind=claude\\007'\r");
  EXPECT_TRUE(wait_until([&] {
    for (auto& p : agent_events())
      if (p.at("state").at("kind") == "working" && p.contains("fields") && p.at("fields").value("kind", "") == "claude")
        return true;
    return false;
  })) << Json(agent_events()).dump();
  // The command's end puts the agent back to idle.
  EXPECT_TRUE(wait_until([&] { return agent_events().back().at("state").at("kind") == "idle"; }));
  // The agent is idle again by now, but the mark that it has sent signals stays.
  with_session(*registry, id, [](Session& s) { EXPECT_TRUE(s.agent.hooks_seen); });
}

// An agent at work when its shell is killed goes with the shell: nothing says
// it still works, nothing counts as running there.
TEST_F(BashSession, AKilledShellEndsItsAgentsWork) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  // Set by hand in place of an attach, so that the agent's events have a window to go to.
  with_session(*registry, id, [](Session& s) { s.window_label = "main"; });
  // The shell prints its own id first. The inner sh then sends the signal and becomes sleep
  // through exec, so the command keeps running and the agent stays at work until the shell is
  // killed.
  type(id, "echo PID=$$; sh -c 'printf \"\\033]777;notify;tavik://agent;working|kind=claude|title=T\\007\"; exec sleep 600'\r");
  ASSERT_TRUE(wait_until([&] {
    bool working = false;
    with_session(*registry, id, [&](Session& s) { working = s.agent.state == AgentState::working(); });
    return working;
  })) << replay(id);
  long shell = printed_number(id, "PID");
  // This guards the kill below: printed_number gives -1 when nothing is found, and kill with -1
  // would signal every process the user may signal.
  ASSERT_GT(shell, 1) << replay(id);
  // Earlier events are dropped, so the idle state found below can only come from the shell's end.
  app.clear_events();
  ASSERT_EQ(::kill(static_cast<pid_t>(shell), SIGKILL), 0);
  EXPECT_TRUE(wait_output(id, "[The shell has ended: killed by signal 9 (exit code 137).]")) << replay(id);
  EXPECT_TRUE(wait_until([&] {
    for (auto& e : app.events())
      if (e.name == "agent/state" && e.target == "main" && e.payload.at("state").at("kind") == "idle") return true;
    return false;
  }));
  // The recorded fields must go with the state, or the pane would still name an agent that has
  // ended.
  with_session(*registry, id, [](Session& s) {
    EXPECT_EQ(s.agent.state, AgentState::idle());
    EXPECT_FALSE(s.agent.fields.contains("kind"));
  });
  EXPECT_EQ(call(app, "list_busy_terminals", Json{{"all", true}}, main_window).value, Json::array());
}

// A window that holds a session it did not start asks for its record again.
TEST_F(BashSession, ReportSendsTheSessionsRecordToItsOwnWindowOnly) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  type(id, "cd /tmp && printf '\\033]777;notify;tavik://agent;session=abc\\007'\r");
  ASSERT_TRUE(wait_until([&] {
    bool seen = false;
    // All three are awaited: the agent's field, the new folder and the end of the command.
    // Otherwise a late event of this line could arrive after clear_events() and spoil the counts.
    with_session(*registry, id, [&](Session& s) { seen = s.agent.fields.contains("session") && s.cwd == "/tmp" && !s.command; });
    return seen;
  })) << replay(id);
  // The session has no window yet, so "main" gets the same answer as for an id that does not
  // exist.
  EXPECT_EQ(call(app, "pty_report", Json{{"id", id}}, main_window).error.value_or(""), "unknown terminal");
  with_session(*registry, id, [](Session& s) { s.window_label = "main"; });
  // Cleared so that what follows holds just what the report sends.
  app.clear_events();
  ASSERT_FALSE(call(app, "pty_report", Json{{"id", id}}, main_window).error);
  std::vector<std::string> names;
  for (auto& e : app.events()) {
    EXPECT_EQ(e.target, "main");
    names.push_back(e.name);
    if (e.name == "pty/context") {
      EXPECT_EQ(e.payload.at("context").at("cwd"), "/tmp") << e.payload.dump();
    }
    if (e.name == "agent/state") {
      EXPECT_EQ(e.payload.at("fields").at("session"), "abc") << e.payload.dump();
    }
  }
  // One of each: the report repeats the record once and does not replay earlier states.
  EXPECT_EQ(std::count(names.begin(), names.end(), "pty/context"), 1) << Json(names).dump();
  EXPECT_EQ(std::count(names.begin(), names.end(), "agent/state"), 1) << Json(names).dump();
  EXPECT_EQ(call(app, "pty_report", Json{{"id", "t999"}}, main_window).error.value_or(""), "unknown terminal");

  // A session whose agent never spoke has only its context to tell.
  std::string quiet = create(root);
  // The second session is given a window too, since a report to a window that does not hold it is
  // refused.
  with_session(*registry, quiet, [](Session& s) { s.window_label = "main"; });
  app.clear_events();
  ASSERT_FALSE(call(app, "pty_report", Json{{"id", quiet}}, main_window).error);
  for (auto& e : app.events()) {
    // The first session is still open, so events that carry its id are left out of this check.
    if (e.payload.value("id", "") == quiet) {
      EXPECT_EQ(e.name, "pty/context");
    }
  }
}

}  // namespace
}  // namespace tavik::testing

namespace tavik::testing {
namespace {

TEST_F(BashSession, InputToAProgramThatDoesNotReadWaitsInTheQueueNotUnderTheLock) {
  std::string id = create(root);
  ASSERT_TRUE(wait_output(id, "$ "));
  // Not canonical: a canonical line discipline would take and drop whatever
  // passes its line limit, so the pty would seem to take much more.
  type(id, "stty -echo -icanon; sleep 5; cat > /dev/null; stty echo icanon\r");
  // cat must not have started yet: the paste has to arrive while sleep, which reads nothing, is in
  // front.
  ASSERT_TRUE(wait_context(id, [](const Json& c) { return c.at("command") == "sleep 5"; }));
  // Nothing reads while sleep runs: the pty takes some KiB, the rest waits.
  type(id, std::string(1u << 20, 'p') + "\n");
  size_t pending = 0;
  with_session(*registry, id, [&](Session& s) { pending = s.writer->pending(); });
  // Of 1,048,577 bytes typed, more than 524,288 must still wait in the session's own queue. The
  // margin leaves room for what the pty itself takes.
  EXPECT_GT(pending, 512u << 10);
  // The table is free meanwhile.
  EXPECT_FALSE(call(app, "pty_resize", Json{{"id", id}, {"cols", 100}, {"rows", 30}}).error);
  EXPECT_FALSE(call(app, "list_busy_terminals", Json{{"all", true}}, main_window).error);
  // Ctrl+C comes after the paste, in order: cat has read everything by then.
  type(id, "\x03");
  EXPECT_TRUE(wait_until([&] {
    // Starts at 1 so that a session that is not found does not pass for an empty queue.
    size_t left = 1;
    with_session(*registry, id, [&](Session& s) { left = s.writer->pending(); });
    return left == 0;
  }, std::chrono::seconds(30)));
  // Exit code 130, 128 + 2, shows that the interrupt reached cat and was not lost behind the
  // paste.
  EXPECT_TRUE(wait_context(id, [](const Json& c) { return c.at("lastExit") == 130; }, std::chrono::seconds(30)));
  // The stty at the end of the first line did not run, as the interrupt ended that line, so the
  // modes are restored here.
  type(id, "stty echo icanon; echo after-$((4+4))\r");
  EXPECT_TRUE(wait_output(id, "after-8"));
}

}  // namespace
}  // namespace tavik::testing

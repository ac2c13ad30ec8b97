// A page-drawn view holding its session's output back (pty_pause): the
// program writing blocks, nothing is lost, and no hold outlives the view it
// belongs to.
#include "shell_fixture.h"

#include <filesystem>

namespace tavik::testing {
namespace {

// Each test opens a session in a view, lets it print far more than the kernel can buffer and
// watches whether the program reaches its end. A file touched after the output shows from outside
// the terminal that the program got there; the replay shows what the reader has taken.
class OutputHold : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    shell_env.emplace("SHELL", "/bin/bash");
    expected.reserve(1400000);
    // The terminal turns the line feed that seq writes into CR LF, hence the two bytes. The lines
    // hold 1,088,895 digits and 400,000 line-end bytes, 1,488,895 in all, which is below the two
    // mebibytes a replay keeps, so the whole flood can be searched for there.
    for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  }

  // A shell at its prompt, shown by a view in `window`.
  std::string shown_session(const WindowPtr& window, std::shared_ptr<FakeChannel>* view = nullptr) {
    std::string id = create(root);
    EXPECT_TRUE(wait_output(id, "$ "));
    auto [ref, channel] = app.new_channel();
    EXPECT_FALSE(call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}, window).error);
    if (view) *view = channel;
    return id;
  }

  // Checks only that the command gave no error. An ignored pause answers the same way, so a test
  // has to look at output_held or at the program to learn whether the hold took effect.
  void pause(const std::string& id, bool paused, const WindowPtr& window) {
    auto c = call(app, "pty_pause", Json{{"id", id}, {"paused", paused}}, window);
    EXPECT_FALSE(c.error) << *c.error;
  }

  // Far more than the kernel's buffer holds; `done` is made once all of it
  // has been written.
  void flood(const std::string& id, const std::string& done) {
    // The terminal echoes the typed line, so the line must not contain the end marker itself. The
    // shell turns $((2+3)) into 5, and only the real output reads FLOOD-5-END.
    type(id, "seq 1 " + std::to_string(kLines) + "; touch " + done + "; echo FLOOD-$((2+3))-END\r");
  }
  bool exists(const std::string& name) { return std::filesystem::exists(root + "/" + name); }

  // The program is blocked: a while on, it has not finished and no output
  // was read since the hold took effect.
  void expect_blocked(const std::string& id, const std::string& done) {
    const size_t before = replay(id).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(exists(done));
    // An unchanged replay rules out a reader that is merely slow; the missing file above rules out
    // a program that has already finished.
    EXPECT_EQ(replay(id).size(), before);
    EXPECT_EQ(replay(id).find("FLOOD-5-END"), std::string::npos);
  }

  // Every line of the flood read once, in order, then its end.
  void expect_whole(const std::string& text) {
    const size_t at = text.find(expected);
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_NE(at, std::string::npos);
    // The byte before the match is read next, so a match at 0 has to stop here.
    ASSERT_GT(at, 0u);
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text[at - 1])));
    // A second full copy would mean that output was delivered twice.
    EXPECT_EQ(text.find(expected, at + 1), std::string::npos);
    EXPECT_NE(text.find("FLOOD-5-END", at + expected.size()), std::string::npos);
  }

  // The reader may add messages while a test looks, so the lock is held for the whole walk and a
  // joined copy is returned.
  static std::string chunks(FakeChannel& view) {
    std::lock_guard lock(view.mutex);
    std::string all;
    for (auto& m : view.messages) all += m.at("chunk").get<std::string>();
    return all;
  }

  static constexpr int kLines = 200000;  // 1.3 MB: within the replay
  std::string expected;
  std::optional<ScopedEnv> shell_env;
};

TEST_F(OutputHold, AHeldSessionsProgramBlocksAndGoesOnWithNothingLost) {
  std::shared_ptr<FakeChannel> view;
  std::string id = shown_session(main_window, &view);
  pause(id, true, main_window);
  // What the shell still wrote before the hold is read meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flood(id, "done-1");
  expect_blocked(id, "done-1");
  with_session(*registry, id, [](Session& s) { EXPECT_TRUE(s.master->output_held()); });
  // The table and the other commands stay usable while the reader waits.
  EXPECT_FALSE(call(app, "pty_resize", Json{{"id", id}, {"cols", 90}, {"rows", 30}}).error);

  pause(id, false, main_window);
  ASSERT_TRUE(wait_output(id, "FLOOD-5-END", std::chrono::seconds(30)));
  EXPECT_TRUE(exists("done-1"));
  expect_whole(replay(id));
  // The view is fed apart from the replay, so the marker in the replay does not mean that the
  // channel has it yet.
  ASSERT_TRUE(wait_until([&] { return chunks(*view).find("FLOOD-5-END") != std::string::npos; }));
  expect_whole(chunks(*view));
}

TEST_F(OutputHold, TheHoldEndsWithTheViewItBelongsTo) {
  auto other = app.add_window("detach-1");
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> end;
  };
  // No case sends a pause with false: the change of view alone must let the reader go on, or the
  // program would stay blocked with no page left to release it.
  const std::vector<Case> cases = {
      {"another view of the window attaches",
       [&](const std::string& id) {
         auto [ref, channel] = app.new_channel();
         EXPECT_FALSE(
             call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}, main_window).error);
       }},
      {"a view in another window attaches",
       [&](const std::string& id) {
         auto [ref, channel] = app.new_channel();
         EXPECT_FALSE(call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}, other).error);
       }},
      {"the session moves to a detached window",
       [&](const std::string& id) { EXPECT_TRUE(move_session_to_window(*registry, id, "detach-1")); }},
      // What the program does when the window's page reloads, its web process
      // ends or the window is closed.
      {"the window's page goes away", [&](const std::string&) { release_window_output(*registry, "main"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string done = "done-" + std::to_string(++n);
    // Every round needs its own session, since the actions leave theirs with another view, in
    // another window or without a view.
    std::string id = shown_session(main_window);
    pause(id, true, main_window);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flood(id, done);
    expect_blocked(id, done);
    c.end(id);
    EXPECT_TRUE(wait_output(id, "FLOOD-5-END", std::chrono::seconds(30)));
    EXPECT_TRUE(exists(done));
    expect_whole(replay(id));
    remove_session(*registry, id);
  }
}

TEST_F(OutputHold, APauseFromAnythingButTheSessionsViewIsIgnored) {
  auto other = app.add_window("detach-1");
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> pause;
  };
  const std::vector<Case> cases = {
      {"a window that does not show the session", [&](const std::string& id) { pause(id, true, other); }},
      {"a page whose document is gone",
       [&](const std::string& id) {
         // Closes the fake page's channel but leaves it attached, so the session still names this
         // window and only the closed state can make the pause be ignored.
         with_session(*registry, id, [](Session& s) {
           static_cast<FakeChannel&>(*s.output_channel).is_open = false;
         });
         pause(id, true, main_window);
       }},
      {"a window whose view of it went away",
       [&](const std::string& id) {
         // The move takes the channel away and no view in detach-1 has attached, so neither the
         // new window nor the old one may hold the session.
         EXPECT_TRUE(move_session_to_window(*registry, id, "detach-1"));
         pause(id, true, other);
         pause(id, true, main_window);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string done = "ignored-" + std::to_string(++n);
    std::string id = shown_session(main_window);
    c.pause(id);
    // The flag shows that no hold was set; the flood running to its end below shows that nothing
    // else stops the reader.
    with_session(*registry, id, [](Session& s) { EXPECT_FALSE(s.master->output_held()); });
    flood(id, done);
    EXPECT_TRUE(wait_output(id, "FLOOD-5-END", std::chrono::seconds(30)));
    EXPECT_TRUE(exists(done));
    remove_session(*registry, id);
  }
}

TEST_F(OutputHold, APageFarBehindOnWhatItWasSentHoldsTheReaderUntilItCatchesUpOrTheViewChanges) {
  struct Case {
    const char* what;
    std::function<void(const std::string& id, FakeChannel& view)> end;
  };
  const std::vector<Case> cases = {
      {"the page catches up", [](const std::string&, FakeChannel& view) { view.has_room = true; }},
      {"another view attaches",
       [&](const std::string& id, FakeChannel&) {
         auto [ref, channel] = app.new_channel();
         EXPECT_FALSE(
             call(app, "pty_attach", Json{{"id", id}, {"cols", 80}, {"rows", 24}, {"onOutput", ref}}, main_window).error);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string done = "behind-" + std::to_string(++n);
    std::shared_ptr<FakeChannel> view;
    std::string id = shown_session(main_window, &view);
    // The fake page reports no room, so the reader is stopped by its own wait. This test never
    // calls pty_pause.
    view->has_room = false;
    flood(id, done);
    // The reader sends what it read, then waits for the page.
    ASSERT_TRUE(wait_until([&] { return !chunks(*view).empty(); }));
    // Gives the reader time to stop after that first send, since expect_blocked compares replay
    // sizes from its first line on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expect_blocked(id, done);
    c.end(id, *view);
    EXPECT_TRUE(wait_output(id, "FLOOD-5-END", std::chrono::seconds(30)));
    EXPECT_TRUE(exists(done));
    expect_whole(replay(id));
    remove_session(*registry, id);
  }
}

TEST_F(OutputHold, ClosingAHeldSessionEndsItsReaderAndShell) {
  std::string id = shown_session(main_window);
  pause(id, true, main_window);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  flood(id, "done-closed");
  expect_blocked(id, "done-closed");
  ASSERT_EQ(running_readers(), 1u);
  ASSERT_FALSE(call(app, "pty_close", Json{{"id", id}}).error);
  // A reader waiting in a hold must notice the close. Otherwise its thread would never end and
  // this wait would time out.
  EXPECT_TRUE(wait_until([] { return running_readers() == 0; }));
}

}  // namespace
}  // namespace tavik::testing

// The session-context thread's handling of each report, without shells.
#include "sessions/context.h"
#include "sessions/registry.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavik::testing {
namespace {

// Feeds messages straight to handle_context_msg and reads back what FakeApp recorded, so no pty or
// shell takes part. Sessions are put into the registry by hand, which lets a test choose the
// window label, git state and agent state a report meets.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<Registry>();
    app.manage(registry);
    app.manage(std::make_shared<GitTracker>());
    app.add_window("main");
    char tmpl[] = "/tmp/tavik-context-test-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    // The finished path is copied to folder before the array goes out of scope.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Both folders start as "/start", so a context event showing another cwd must come from a
  // report.
  void add(const std::string& id, std::optional<std::string> label) {
    Session s;
    s.window_label = std::move(label);
    s.cwd = s.recorded_cwd = "/start";
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace(id, std::move(s));
  }
  // Copies the matching events in the order they were recorded; the tests index into that order.
  std::vector<SentEvent> named(const std::string& name) {
    std::vector<SentEvent> out;
    for (auto& e : app.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  FakeApp app;
  std::shared_ptr<Registry> registry;
  std::string folder;
};

TEST_F(ContextTest, CommandStartAndEnd) {
  add("t1", std::nullopt);
  // An end without a start still records the code.
  handle_context_msg(app, ContextMsg::command_finished("t1", 7));
  handle_context_msg(app, ContextMsg::command_started("t1", "make"));
  handle_context_msg(app, ContextMsg::command_started("t1", "make all"));
  handle_context_msg(app, ContextMsg::command_finished("t1", 0));
  auto e = named("pty/context");
  // Each of the four messages gives one event, so e[0] to e[3] line up with the calls above.
  ASSERT_EQ(e.size(), 4u);
  for (auto& x : e) EXPECT_EQ(x.target, "main");  // no label: the main window
  // Comparing the dumped text also pins the key order and that absent values are written as null.
  EXPECT_EQ(e[0].payload.at("context").dump(), R"({"cwd":"/start","command":null,"lastExit":7,"git":null})");
  EXPECT_EQ(e[1].payload.at("context").at("command"), "make");
  EXPECT_EQ(e[2].payload.at("context").at("command"), "make all");
  // The second end clears the command again and replaces exit code 7 with 0.
  EXPECT_EQ(e[3].payload.at("context").dump(), R"({"cwd":"/start","command":null,"lastExit":0,"git":null})");
}

TEST_F(ContextTest, AFinishedCommandResetsTheAgentAndTellsOnlyALabelledWindow) {
  add("t1", "detach-1");
  add("t2", std::nullopt);
  for (auto id : {"t1", "t2"}) {
    with_session(*registry, id, [](Session& s) {
      s.agent.state = AgentState::done();
      s.agent.fields = {{"kind", "claude"}, {"title", "T"}, {"session", "abc"}};
    });
    handle_context_msg(app, ContextMsg::command_finished(id, 0));
  }
  auto agent = named("agent/state");
  // Both sessions finish a command, yet only t1, labelled "detach-1", causes an agent event.
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0].target, "detach-1");
  EXPECT_EQ(agent[0].payload.at("state"), (Json{{"kind", "idle"}}));
  EXPECT_EQ(named("pty/context").size(), 2u);
  with_session(*registry, "t2", [](Session& s) {
    EXPECT_EQ(s.agent.state, AgentState::idle());
    // The reset drops kind and title but keeps session, even where no event was sent.
    EXPECT_EQ(s.agent.fields, (AgentFields{{"session", "abc"}}));
  });
}

TEST_F(ContextTest, FolderOutsideARepositoryClearsGit) {
  add("t1", "main");
  // Seeds a git state so that its clearing shows up in the second event.
  with_session(*registry, "t1", [](Session& s) { s.git = GitInfoDto{"/r", "r", "main"}; });
  handle_context_msg(app, ContextMsg::cwd("t1", folder));
  auto e = named("pty/context");
  ASSERT_EQ(e.size(), 2u);
  // First the new folder with the old state, then the cleared state.
  EXPECT_EQ(e[0].payload.at("context").at("cwd"), folder);
  EXPECT_TRUE(e[0].payload.at("context").at("git").is_object());
  EXPECT_TRUE(e[1].payload.at("context").at("git").is_null());
  with_session(*registry, "t1", [&](Session& s) {
    EXPECT_EQ(s.recorded_cwd, folder);
    EXPECT_FALSE(s.git_subscription);
  });
}

TEST_F(ContextTest, ReportsForUnknownSessionsAreDropped) {
  // No session is added in this test, so "t9" matches nothing for any of the three message kinds
  // or the git callback.
  handle_context_msg(app, ContextMsg::cwd("t9", folder));
  handle_context_msg(app, ContextMsg::command_started("t9", "x"));
  handle_context_msg(app, ContextMsg::command_finished("t9", 1));
  on_git_snapshot(app, "t9", std::nullopt);
  EXPECT_TRUE(app.events().empty());
}

TEST(ContextChannel, OrderAndEndOfSenders) {
  // The optionals let the test destroy each sender at a chosen moment. The pair holds a router
  // too, so it must be reset, or the final recv would keep waiting.
  std::optional<ContextPair> pair(context_channel());
  ContextReceiver receiver = std::move(pair->receiver);
  std::optional<ContextRouter> first(pair->router);
  std::optional<ContextRouter> second(*first);
  pair.reset();
  EXPECT_TRUE(second->send(ContextMsg::cwd("t1", "/a")));
  EXPECT_TRUE(first->send(ContextMsg::command_started("t1", "b")));
  // Messages from two copies of the router arrive in one queue, in sending order.
  EXPECT_EQ(receiver.recv(), ContextMsg::cwd("t1", "/a"));
  EXPECT_EQ(receiver.recv(), ContextMsg::command_started("t1", "b"));
  // The receiver ends once the last sender is gone, also while it waits.
  std::thread late([&] {
    // The delay gives recv time to block first. If the reset wins anyway, recv still returns
    // nullopt, so the result doesn't depend on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second.reset();
  });
  first.reset();
  EXPECT_EQ(receiver.recv(), std::nullopt);
  // A thread still joinable at destruction ends the program, and the lambda uses second by
  // reference.
  late.join();

  auto other = context_channel();
  ContextRouter keep = other.router;
  { ContextReceiver gone = std::move(other.receiver); }
  // Once the receiver is destroyed, send reports false.
  EXPECT_FALSE(keep.send(ContextMsg::cwd("t1", "/x")));
}

}  // namespace
}  // namespace tavik::testing

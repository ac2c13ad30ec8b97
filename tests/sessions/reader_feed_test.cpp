// The output reader's hand-over to a native pane: what it feeds is queued,
// and the taker is woken once the pty has nothing more for the moment, so
// nothing fed waits for output that may never come.
#include "platform/pty.h"
#include "sessions/context.h"
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik {
namespace {

// What the hooks saw, in order: "feed:<text>", "room", "idle".
std::mutex g_mutex;
std::vector<std::string> g_events;

void record(std::string event) {
  std::lock_guard lock(g_mutex);
  g_events.push_back(std::move(event));
}
void on_feed(App&, const std::string&, const std::string& text) { record("feed:" + text); }
void on_room(const std::string&) { record("room"); }
void on_idle(const std::string&) { record("idle"); }

// Runs `script` under /bin/sh in session "t1" of a native pane, through the
// real output reader, to the shell's end, with the hooks recording.
void run_reader(testing::FakeApp& app, const std::string& script) {
  g_events.clear();
  set_pane_output_feed(on_feed, on_room, on_idle);
  auto registry = std::make_shared<Registry>();
  app.manage(registry);
  std::string error;
  auto pty = Pty::open(24, 80, &error);
  ASSERT_TRUE(pty) << error;
  PtyCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  auto spawned = pty->spawn(command, &error);
  ASSERT_TRUE(spawned) << error;
  {
    Session session;
    session.native_pane = true;
    session.master = std::move(spawned->master);
    session.writer = std::move(spawned->writer);
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace("t1", std::move(session));
  }
  auto pair = context_channel();
  ReaderStart start{&app, OscTap(pair.router, "t1"), OscParser(), "t1", std::move(spawned->reader),
                    std::move(spawned->child)};
  std::thread reader(pty_reader_loop, std::move(start));
  reader.join();
}

TEST(ReaderFeed, TheTakerIsWokenOnceThePtyIsEmptyAndAfterTheLastOutput) {
  testing::FakeApp app;
  ASSERT_NO_FATAL_FAILURE(run_reader(app, "printf first; sleep 0.3; printf second"));
  set_pane_output_feed(nullptr);

  // Each part is followed by a wake-up before the next part or the end: the
  // first while the shell sleeps, the last once the output has ended.
  std::vector<std::string> fed_then_woken;
  std::string pending;
  for (const auto& e : g_events) {
    if (e.starts_with("feed:")) pending += e.substr(5);
    if (e == "idle" && !pending.empty()) fed_then_woken.push_back(std::exchange(pending, ""));
  }
  EXPECT_TRUE(pending.empty()) << "fed but never woken for: " << pending;
  ASSERT_EQ(fed_then_woken.size(), 2u) << ::testing::PrintToString(g_events);
  EXPECT_EQ(fed_then_woken[0], "first");
  EXPECT_EQ(fed_then_woken[1], "second");
  // The room wait follows every feed.
  for (size_t i = 0; i < g_events.size(); ++i)
    if (g_events[i].starts_with("feed:")) {
      ASSERT_LT(i + 1, g_events.size());
      EXPECT_EQ(g_events[i + 1], "room");
    }
}

// The notes of our own that a pane whose shell ended shows are woken for too:
// a pane with nothing else to draw would otherwise keep them queued.
TEST(ReaderFeed, TheEndedShellsNotesAreWokenFor) {
  testing::FakeApp app;
  ASSERT_NO_FATAL_FAILURE(run_reader(app, "exit 3"));
  EXPECT_EQ(write_session_input(app, "t1", "x").value_or(""), "the shell has ended");
  set_pane_output_feed(nullptr);

  std::vector<std::string> notes;
  bool woken = true;
  for (const auto& e : g_events) {
    // Our notes are dimmed.
    if (e.starts_with("feed:") && e.find("\x1b[2m[") != std::string::npos) {
      EXPECT_TRUE(woken) << "a note was fed before the last was woken for: " << ::testing::PrintToString(g_events);
      notes.push_back(e);
      woken = false;
    }
    if (e == "idle") woken = true;
  }
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(g_events);
  EXPECT_NE(notes[0].find("[The shell has ended"), std::string::npos);
  EXPECT_NE(notes[1].find("[Keys go nowhere"), std::string::npos);
  EXPECT_TRUE(woken) << "the last note was never woken for: " << ::testing::PrintToString(g_events);
}

}  // namespace
}  // namespace tavik

// Detached windows: labels that are never reused, the session moving with its
// pane, the editor pane kept for its window, and what a destroyed window ends.
#include "core/commands.h"
#include "sessions/registry.h"
#include "support/fake_app.h"
#include "windows/app_menu.h"
#include "windows/dirty_registry.h"
#include "windows/drag_router.h"
#include "windows/window_manager.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using testing::FakeApp;

// Gives each test a fresh app with a registry, a drag router and a main window. Sessions are put
// into the registry directly, so no shell is started.
class DetachedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = std::make_shared<Registry>();
    app.manage(registry);
    app.manage(std::make_shared<DragRouter>());
    main = app.add_window("main");
  }
  // The kept editor panes are process-wide: the windows of a test go with it.
  void TearDown() override {
    // Several tests use the label detach-1. A pane left under it would turn up in the window_hello
    // answer of a later test that expects an empty editorPanes list.
    for (const auto& o : app.created) forget_detached_window(app, o.label);
  }
  // An empty label stands for a session that no window shows. The shell name and the recorded
  // directory come back as title and cwd in the window_hello answer. emplace leaves an existing
  // session alone, so adding the same id twice keeps the first.
  void add_session(const std::string& id, std::optional<std::string> label, ChannelPtr channel = nullptr) {
    Session s;
    s.window_label = std::move(label);
    s.output_channel = std::move(channel);
    s.shell_name = "bash";
    s.recorded_cwd = "/home/u";
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace(id, std::move(s));
  }
  // at throws for an unknown id, so a session lost by a command ends the test; operator[] would
  // quietly create an empty one.
  Session& session(const std::string& id) { return registry->sessions.at(id); }
  testing::Call call(const std::string& name, Json body, const WindowPtr& w) {
    return testing::call(app, name, std::move(body), w);
  }
  // The keys are in reverse of the written order, so the expected answers also show that the pane
  // was read into a record and not passed along as it came.
  static Json editor_pane(const std::string& id) {
    // The extra pair of braces makes dirty a list holding one object; without it the three pairs
    // would become the object itself.
    return Json{{"dirty", {{{"savedText", "old"}, {"text", "new"}, {"path", "/w/a.rs"}}}},
                {"activePath", "/w/a.rs"},
                {"files", {{{"path", "/w/a.rs"}}, {{"path", "/w/b.rs"}}}},
                {"cwd", "/w"},
                {"id", id}};
  }

  FakeApp app;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<testing::FakeWindow> main;
};

// The session stays in the registry and changes its window label. Its output channel is cleared,
// because it belonged to the window that showed the pane before.
TEST_F(DetachedWindows, TerminalDetachMovesTheSessionToANewWindow) {
  // Starts with a real channel, so the null found at the end means it was taken away.
  auto channel = std::make_shared<testing::FakeChannel>();
  add_session("t1", "main", channel);
  auto r = call("pane_detach", Json{{"payload", {{"kind", "terminal"}, {"id", "t1"}}}}, main);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.value, nullptr);
  ASSERT_EQ(app.created.size(), 1u);
  const WindowOptions& o = app.created[0];
  EXPECT_EQ(o.label, "detach-1");
  EXPECT_EQ(o.url, "index.html");
  EXPECT_EQ(o.title, "Tavik");
  EXPECT_EQ(o.width, 900);
  EXPECT_EQ(o.height, 620);
  EXPECT_FALSE(o.decorations);
  EXPECT_FALSE(o.position) << "the system places a detached window";
  EXPECT_EQ(session("t1").window_label, "detach-1");
  EXPECT_EQ(session("t1").output_channel, nullptr);

  auto hello = call("window_hello", Json::object(), app.window("detach-1"));
  EXPECT_EQ(hello.value.dump(),
            R"({"windowId":"detach-1","isMain":false,"terminals":[{"id":"t1","title":"bash","cwd":"/home/u"}],"editorPanes":[]})");
  // The old window no longer lists the session: window_hello goes by the session's current label.
  hello = call("window_hello", Json::object(), main);
  EXPECT_EQ(hello.value.dump(), R"({"windowId":"main","isMain":true,"terminals":[],"editorPanes":[]})");
}

// The number is taken before the terminal is looked up: t1 uses 1, the unknown t7 uses 2 and
// fails, so t2 gets detach-3.
TEST_F(DetachedWindows, AFailedOpeningStillUsesUpItsNumber) {
  add_session("t1", "main");
  add_session("t2", "detach-9");  // shown by another window: moved all the same
  EXPECT_FALSE(call("pane_detach", Json{{"payload", {{"kind", "terminal"}, {"id", "t1"}}}}, main).error);
  EXPECT_EQ(call("pane_detach", Json{{"payload", {{"kind", "terminal"}, {"id", "t7"}}}}, main).error,
            "unknown terminal");
  EXPECT_EQ(app.created.size(), 1u);
  // The payload is in its array form here, tag first.
  EXPECT_FALSE(call("pane_detach", Json{{"payload", {"terminal", "t2"}}}, main).error);
  ASSERT_EQ(app.created.size(), 2u);
  EXPECT_EQ(app.created[1].label, "detach-3");
  EXPECT_EQ(session("t2").window_label, "detach-3");
}

// The move has to be undone as a whole. With only the label restored, the session would be back in
// main but without the channel its output goes to.
TEST_F(DetachedWindows, ABuildThatFailsGivesTheSessionBack) {
  auto channel = std::make_shared<testing::FakeChannel>();
  add_session("t1", "main", channel);
  app.fail_window_build = true;
  auto r = call("pane_detach", Json{{"payload", {{"kind", "terminal"}, {"id", "t1"}}}}, main);
  EXPECT_EQ(r.error, "window build failed");
  EXPECT_EQ(session("t1").window_label, "main");
  EXPECT_EQ(session("t1").output_channel, channel);
  app.fail_window_build = false;
  // The failed build used up number 1, so this window is detach-2 although it is the first one
  // built.
  EXPECT_FALSE(call("pane_detach", Json{{"payload", {{"kind", "editor"}, {"pane", editor_pane("e1")}}}}, main).error);
  EXPECT_EQ(app.created.back().label, "detach-2");
}

// window_hello reads the kept pane without removing it; the pane ends with its window.
TEST_F(DetachedWindows, AnEditorPaneIsKeptForItsWindowUntilItIsDestroyed) {
  auto r = call("pane_detach", Json{{"payload", {{"pane", editor_pane("e1")}, {"kind", "editor"}}}}, main);
  ASSERT_FALSE(r.error) << *r.error;
  auto w = app.window("detach-1");
  ASSERT_TRUE(w);
  const char* expected =
      R"({"windowId":"detach-1","isMain":false,"terminals":[],"editorPanes":[{"id":"e1","cwd":"/w","files":[{"path":"/w/a.rs"},{"path":"/w/b.rs"}],"activePath":"/w/a.rs","dirty":[{"path":"/w/a.rs","text":"new","savedText":"old"}]}]})";
  EXPECT_EQ(call("window_hello", Json::object(), w).value.dump(), expected);
  EXPECT_EQ(call("window_hello", Json::object(), w).value.dump(), expected) << "a reload gets it again";

  // This attempt would have been detach-2, the label that the next check asks for.
  app.fail_window_build = true;
  EXPECT_EQ(call("pane_detach", Json{{"payload", {{"kind", "editor"}, {"pane", editor_pane("e2")}}}}, main).error,
            "window build failed");
  EXPECT_FALSE(detached_editor_payload("detach-2")) << "nothing kept for a window that was not built";

  forget_detached_window(app, "detach-1");
  EXPECT_FALSE(detached_editor_payload("detach-1"));
}

// The rule is an exact match on the label: t1 goes with main, t2 belongs to another window, and
// t3, which has none, stays.
TEST_F(DetachedWindows, DestroyingAWindowEndsOnlyItsOwnSessions) {
  add_session("t1", "main");
  add_session("t2", "detach-1");
  add_session("t3", std::nullopt);
  forget_detached_window(app, "main");
  std::lock_guard lock(registry->mutex);
  EXPECT_EQ(registry->sessions.count("t1"), 0u);
  EXPECT_EQ(registry->sessions.count("t2"), 1u);
  EXPECT_EQ(registry->sessions.count("t3"), 1u);
}

// Half the width of 900 is taken from x and 20 from y, and y stops at 0. So 1000, 500 gives 550,
// 480, while 100, 10 gives -350, 0. The x is not limited and may lie left of the screen.
TEST(DetachedWindowPlacement, CentredOnThePointAndNeverAboveTheScreen) {
  struct Case {
    double x, y;
    int want_x, want_y;
  } cases[] = {{100, 10, -350, 0}, {1000, 500, 550, 480}, {450, 20, 0, 0}, {0, -5, -450, 0}};
  for (const auto& c : cases) {
    auto o = detached_window_options("detach-1", ScreenPoint{c.x, c.y});
    ASSERT_TRUE(o.position);
    EXPECT_EQ(*o.position, (std::pair<int, int>(c.want_x, c.want_y))) << c.x << "," << c.y;
  }
}

// Each window has its own list, and a report replaces it. A window's own list keeps repeats as
// reported; the list over all windows merges them.
TEST(UnsavedFiles, ReportsReplaceAndAllListsEachNameOnce) {
  FakeApp app;
  auto one = app.add_window("one");
  auto two = app.add_window("two");
  auto list = [&](const WindowPtr& w, Json body) { return testing::call(app, "list_dirty_files", body, w).value; };
  auto report = [&](const WindowPtr& w, Json files) {
    return testing::call(app, "report_dirty_files", Json{{"files", files}}, w);
  };
  EXPECT_EQ(list(one, Json::object()), Json::array());
  EXPECT_EQ(list(one, Json{{"all", true}}), Json::array());
  ASSERT_FALSE(report(one, {"A", "A"}).error);
  ASSERT_FALSE(report(two, {"A", "B"}).error);
  EXPECT_EQ(list(one, Json::object()), (Json{"A", "A"}));
  EXPECT_EQ(list(one, Json{{"all", false}}), (Json{"A", "A"}));
  // A null counts as absent, so the answer is the window's own list.
  EXPECT_EQ(list(one, Json{{"all", nullptr}}), (Json{"A", "A"}));
  // A comes from both windows and B from one, so two names remain. Their order is not checked,
  // only the size and the counts.
  auto all = list(two, Json{{"all", true}});
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(std::count(all.begin(), all.end(), "A"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "B"), 1);
  ASSERT_FALSE(report(two, {"C"}).error);
  // A single string in braces makes an array of one, not a string.
  EXPECT_EQ(list(two, Json::object()), (Json{"C"}));
  // An empty report is how a window says that nothing is unsaved any more; what the other window
  // reported stays.
  ASSERT_FALSE(report(one, Json::array()).error);
  EXPECT_EQ(list(one, Json::object()), Json::array());
  EXPECT_EQ(list(one, Json{{"all", true}}), (Json{"C"}));
  forget_window_dirty_files("two");
  EXPECT_EQ(list(one, Json{{"all", true}}), Json::array());
  EXPECT_EQ(testing::call(app, "report_dirty_files", Json{{"files", {"A", 1}}}, one).error,
            "invalid args `files` for command `report_dirty_files`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(testing::call(app, "list_dirty_files", Json{{"all", "yes"}}, one).error,
            "invalid args `all` for command `list_dirty_files`: invalid type: string \"yes\", expected a boolean");
}

TEST(ApplicationMenu, SetMenuAnswersNullEveryTimeAndAMenuClickSendsNothing) {
  FakeApp app;
  auto main = app.add_window("main");
  Json menu = {{"items", {{{"kind", "command"}, {"id", "terminal.new"}, {"label", "New terminal"}}}}};
  // Setting the menu again must succeed just like the first time.
  for (int i = 0; i < 2; ++i) {
    auto r = testing::call(app, "set_application_menu", Json{{"menu", menu}}, main);
    EXPECT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.value, nullptr);
  }
  // An item with nothing but its kind lacks both id and label; the reason names id, the first one
  // missing.
  EXPECT_EQ(testing::call(app, "set_application_menu", Json{{"menu", {{"items", {{{"kind", "command"}}}}}}}, main).error,
            "invalid args `menu` for command `set_application_menu`: missing field `id`");
  // Also covers the calls above, since events holds whatever this app has sent so far.
  run_menu_command(app, "terminal.new");
  EXPECT_TRUE(app.events().empty());
}

// Main is the answer even though no window of that name exists here, so a caller may get a label
// without a window.
TEST(ApplicationMenu, FocusedWindowLabelFallsBackToMain) {
  FakeApp app;
  auto d1 = app.add_window("detach-1");
  auto d2 = app.add_window("detach-2");
  EXPECT_EQ(focused_window_label(app), "main");
  d2->focused = true;
  EXPECT_EQ(focused_window_label(app), "detach-2");
}

}  // namespace
}  // namespace tavik

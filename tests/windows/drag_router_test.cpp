// The cross-window drag as the dragging page drives it: which window is told
// what, in which coordinates, and what a drop does to the session.
#include "sessions/registry.h"
#include "support/fake_app.h"
#include "windows/drag_router.h"
#include "windows/window_manager.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using testing::Call;
using testing::FakeApp;
using testing::FakeWindow;
using testing::SentEvent;

// Runs the pane_drag commands as the pages of fake windows would and checks the events sent, the
// answers returned and the state left in router and registry. SetUp() hands one Registry and one
// DragRouter to the fake app, so commands and tests share them. One window starts a drag and sends
// moves in its own client coordinates; the router turns them into screen points and picks a
// target, until a drop or a cancel. Events pile up in the app until clear_events() or
// take_events(), so tests empty the list between steps.
class DragRouterTest : public ::testing::Test {
 protected:
  // The order of adding matters: it decides overlaps while nothing has been focused. B and C share
  // x 700 to 900 and y 100 to 300.
  void SetUp() override {
    registry = std::make_shared<Registry>();
    router = std::make_shared<DragRouter>();
    app.manage(registry);
    app.manage(router);
    // A at (0,0) 400x300, B at (500,0) 400x300, C overlapping B at (700,100).
    a = app.add_window("main");
    a->place(0, 0, 400, 300);
    b = app.add_window("b");
    b->place(500, 0, 400, 300);
    c = app.add_window("c");
    c->place(700, 100, 400, 300);
  }

  Call call(const std::string& name, Json body, const WindowPtr& w) { return testing::call(app, name, body, w); }
  Call start(const WindowPtr& w) {
    return call("pane_drag_start", Json{{"meta", {{"kind", "terminal"}, {"paneId", "t1"}, {"title", "Shell"}}}}, w);
  }
  // The point is in w's client coordinates. A starts at (0,0), so for it they equal screen
  // coordinates unless a test moves it.
  Call move(const WindowPtr& w, double x, double y) {
    return call("pane_drag_move", Json{{"clientX", x}, {"clientY", y}}, w);
  }
  Call drop(const WindowPtr& w, double x, double y, Json payload) {
    return call("pane_drag_drop", Json{{"clientX", x}, {"clientY", y}, {"payload", payload}}, w);
  }
  static Json terminal(const std::string& id) {
    return Json{{"kind", "terminal"}, {"id", id}, {"title", "Shell"}, {"cwd", "/w"}};
  }
  // Without a label the session belongs to no window, and a drop of it is refused.
  void add_session(const std::string& id, std::optional<std::string> label, ChannelPtr channel = nullptr) {
    Session s;
    s.window_label = std::move(label);
    s.output_channel = std::move(channel);
    std::lock_guard lock(registry->mutex);
    registry->sessions.emplace(id, std::move(s));
  }
  // Takes the registry's mutex itself, so call it before locking in a test. An unknown id throws
  // and fails the test.
  std::optional<std::string> label_of(const std::string& id) {
    std::lock_guard lock(registry->mutex);
    return registry->sessions.at(id).window_label;
  }
  // The events as "target name", in order, and then forgotten.
  std::vector<std::string> take_events() {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.target + " " + e.name);
    app.clear_events();
    return out;
  }

  FakeApp app;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<DragRouter> router;
  std::shared_ptr<FakeWindow> a, b, c;
};

using Events = std::vector<std::string>;

TEST_F(DragRouterTest, MovesShowTheDragToTheWindowUnderThePointer) {
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 10, 10).error);
  EXPECT_EQ(take_events(), Events{}) << "the source window is no target";
  ASSERT_FALSE(move(a, 550, 20).error);  // over B
  ASSERT_FALSE(move(a, 560, 30).error);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "b");
  EXPECT_EQ(events[0].name, "dnd/enter");
  // B begins at x 500, so 550 on the screen is 50 in its client area. The exact text also pins key
  // order and the decimal form.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"meta":{"kind":"terminal","paneId":"t1","title":"Shell"},"clientX":50.0,"clientY":20.0})");
  EXPECT_EQ(events[1].name, "dnd/over");
  EXPECT_EQ(events[1].payload["clientX"], 60.0);
  app.clear_events();
  ASSERT_FALSE(move(a, 100, 100).error);  // back over the source
  EXPECT_EQ(take_events(), Events{"b dnd/leave"});
  ASSERT_FALSE(move(a, 1500, 900).error);  // empty screen
  EXPECT_EQ(take_events(), Events{});
  ASSERT_FALSE(move(a, 550, 20).error);
  ASSERT_FALSE(move(a, 1500, 900).error);
  EXPECT_EQ(take_events(), (Events{"b dnd/enter", "b dnd/leave"}));
}

// Geometry is physical and is divided by each window's own scale: B's frame starts at 1000 / 2 =
// 500 and its web view at 40 / 2 = 20 down. The point (510, 30) therefore arrives as (10, 10).
TEST_F(DragRouterTest, CoordinatesFollowEachWindowsScaleAndClientArea) {
  // B at scale 2: physical outer (1000,0) 800x600, web view 40 px below the frame's top.
  b->scale = 2;
  b->outer = ScreenRect{1000, 0, 800, 600};
  b->inner_x = 1000;
  b->inner_y = 40;
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 510, 30).error);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["clientX"], 10.0);
  EXPECT_EQ(events[0].payload["clientY"], 10.0);
}

TEST_F(DragRouterTest, FocusOrderDecidesBetweenOverlappingWindows) {
  ASSERT_FALSE(start(a).error);
  // (750, 150) lies in B and in C; neither was focused: B comes first in the list.
  ASSERT_FALSE(move(a, 750, 150).error);
  EXPECT_EQ(take_events(), Events{"b dnd/enter"});
  // C is focused last and so lies on top; the window left is told before the one entered.
  drag_router_window_focused(app, "b");
  drag_router_window_focused(app, "c");
  ASSERT_FALSE(move(a, 751, 150).error);
  EXPECT_EQ(take_events(), (Events{"b dnd/leave", "c dnd/enter"}));
  // Focusing B again moves it to the front of the order without a second entry.
  drag_router_window_focused(app, "b");
  EXPECT_EQ(router->focus_order(), (std::vector<std::string>{"b", "c"}));
  ASSERT_FALSE(move(a, 752, 150).error);
  EXPECT_EQ(take_events(), (Events{"c dnd/leave", "b dnd/enter"}));
}

TEST_F(DragRouterTest, SourceFocusedMoreRecentlyHidesTheWindowBelowIt) {
  a->place(450, 0, 400, 300);  // A now lies over B at (550, 20)
  drag_router_window_focused(app, "b");
  drag_router_window_focused(app, "main");
  ASSERT_FALSE(start(a).error);
  // The client point (100, 20) is (550, 20) on the screen, inside A and B. A is in front, and as
  // the source it is no target, so nobody is told.
  ASSERT_FALSE(move(a, 100, 20).error);
  EXPECT_EQ(take_events(), Events{});
}

TEST(WindowAtPoint, EdgesOverlapsMinimizedAndHiddenWindows) {
  FakeApp app;
  DragRouter router;
  auto b = app.add_window("b");
  b->place(100, 100, 200, 100);
  auto c = app.add_window("c");
  c->place(150, 150, 200, 100);
  auto hidden = app.add_window("hidden");
  hidden->place(0, 0, 1000, 1000);
  hidden->visible_state = false;
  auto minimized = app.add_window("minimized");
  minimized->place(0, 0, 1000, 1000);
  minimized->minimized_state = true;
  auto unknown = app.add_window("unknown");  // cannot tell: not excluded
  unknown->place(2000, 0, 100, 100);
  unknown->minimized_state = std::nullopt;
  unknown->visible_state = std::nullopt;
  auto broken = app.add_window("broken");  // no geometry: left out
  broken->place(3000, 0, 100, 100);
  broken->geometry_error = "gone";
  // The hidden and the minimized window come ahead of B in the focus order and cover it, yet must
  // be passed over. B was never focused, so it follows the focused ones.
  router.window_focused("minimized");
  router.window_focused("hidden");
  router.window_focused("c");

  // Left and top edges belong to a window, right and bottom do not: (100, 100) is in B, but (300,
  // 120) and (120, 200) are in none. Where B and C overlap, as at (200, 175), the focused C wins.
  struct Probe {
    double x, y;
    std::optional<std::string> want;
  } probes[] = {
      {100, 100, "b"},      {299.9, 199.9, "c"}, {120, 120, "b"},       {300, 120, std::nullopt},
      {120, 200, std::nullopt}, {349, 249, "c"}, {200, 175, "c"},       {2050, 50, "unknown"},
      {3050, 50, std::nullopt}, {-1, -1, std::nullopt},
  };
  for (const auto& p : probes)
    EXPECT_EQ(router.window_at_point(app, {p.x, p.y}), p.want) << p.x << "," << p.y;
}

TEST_F(DragRouterTest, MoveAndCancelErrorsChangeNothing) {
  EXPECT_EQ(move(a, 1, 1).error, "pane_drag_move: no drag in progress");
  EXPECT_EQ(call("pane_drag_cancel", Json::object(), a).error, std::nullopt);
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  app.clear_events();
  EXPECT_EQ(move(b, 1, 1).error, "pane_drag_move: caller is not the drag source");
  EXPECT_EQ(call("pane_drag_cancel", Json::object(), b).error, "pane_drag_cancel: caller is not the drag source");
  EXPECT_EQ(take_events(), Events{});
  EXPECT_TRUE(router->dragging());
  // A's position is needed to turn client into screen coordinates, so both commands fail before
  // they touch the drag or its hover.
  a->geometry_error = "the window's position cannot be read";
  EXPECT_EQ(move(a, 1, 1).error, "the window's position cannot be read");
  EXPECT_EQ(drop(a, 1, 1, terminal("t1")).error, "the window's position cannot be read");
  EXPECT_TRUE(router->dragging()) << "a failed conversion leaves the drag";
  a->geometry_error.clear();
  EXPECT_EQ(call("pane_drag_cancel", Json::object(), a).error, std::nullopt);
  EXPECT_EQ(take_events(), Events{"b dnd/leave"});
  EXPECT_FALSE(router->dragging());
}

TEST_F(DragRouterTest, ANewStartEndsTheDragThatHovers) {
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  app.clear_events();
  // A start replaces a running drag, even one from another window: the hovered B is left with an
  // empty payload, and A stops being the source.
  ASSERT_FALSE(start(c).error);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "b");
  EXPECT_EQ(events[0].name, "dnd/leave");
  EXPECT_EQ(events[0].payload, Json::object());
  EXPECT_EQ(move(a, 1, 1).error, "pane_drag_move: caller is not the drag source");
}

TEST_F(DragRouterTest, DropOnAnotherWindowMovesTheSession) {
  auto channel = std::make_shared<testing::FakeChannel>();
  add_session("t1", "main", channel);
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  app.clear_events();
  // The drop relabels the session for B and clears the output channel it had while it was shown in
  // A.
  auto r = drop(a, 560, 25, terminal("t1"));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.value.dump(), R"({"outcome":"movedToWindow","windowId":"b"})");
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u) << "no dnd/leave for the window dropped on";
  EXPECT_EQ(events[0].target, "b");
  EXPECT_EQ(events[0].name, "dnd/drop");
  EXPECT_EQ(events[0].payload.dump(),
            R"({"payload":{"kind":"terminal","id":"t1","title":"Shell","cwd":"/w"},"clientX":60.0,"clientY":25.0})");
  EXPECT_EQ(label_of("t1"), "b");
  std::lock_guard lock(registry->mutex);
  EXPECT_EQ(registry->sessions.at("t1").output_channel, nullptr);
  EXPECT_FALSE(router->dragging());
}

TEST_F(DragRouterTest, DropOnAWindowOtherThanTheHoveredOneLeavesItFirst) {
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  app.clear_events();
  add_session("t1", "main");
  // B ends at x 900, so (1050, 350) lies in C alone. No move announced C, and the drop must still
  // close B's hover first.
  auto r = drop(a, 1050, 350, terminal("t1"));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.value.dump(), R"({"outcome":"movedToWindow","windowId":"c"})");
  EXPECT_EQ(take_events(), (Events{"b dnd/leave", "c dnd/drop"}));
}

// An editor pane's unsaved text leaves its window only for what the target
// says it holds: the source's drop is answered by the target's word.
TEST_F(DragRouterTest, AnEditorDropIsAnsweredWithWhatTheTargetSaysItTook) {
  auto pane = Json{{"id", "p"},
                   {"cwd", "/w"},
                   {"files", Json::array({Json{{"path", "/w/a.ts"}}, Json{{"path", "/w/b.ts"}}})},
                   {"activePath", "/w/a.ts"},
                   {"dirty", Json::array({Json{{"path", "/w/a.ts"}, {"text", "draft"}, {"savedText", ""}}})}};
  // Sends the drop with a responder of its own, since the answer stays open until pane_drag_taken
  // comes; each use starts a new drag.
  auto editor_drop = [&](double x, double y) {
    EXPECT_FALSE(start(a).error);
    auto responder = std::make_shared<testing::RecordingResponder>();
    Json body{{"clientX", x}, {"clientY", y}, {"payload", Json{{"kind", "editor"}, {"pane", pane}}}};
    EXPECT_TRUE(invoke_handler(app, Request{"pane_drag_drop", body, a, responder}));
    return responder;
  };
  auto taken = [&](const WindowPtr& w, Json id, Json paths, std::optional<std::string> reason = std::nullopt) {
    Json body{{"dropId", id}, {"taken", paths}};
    if (reason) body["reason"] = *reason;
    return call("pane_drag_taken", body, w);
  };

  auto first = editor_drop(560, 20);
  EXPECT_FALSE(first->wait(std::chrono::milliseconds(50))) << "nothing is answered before B says what it took";
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target + " " + events[0].name, "b dnd/drop");
  EXPECT_EQ(events[0].payload["payload"]["pane"]["dirty"][0]["text"], "draft");
  // The id sent with the drop is what ties the target's later word to this pending answer.
  Json id = events[0].payload["dropId"];
  ASSERT_TRUE(id.is_number_unsigned()) << events[0].payload.dump();
  app.clear_events();
  // A wrong window or a wrong id is refused, and the drop stays open for B's real answer.
  EXPECT_EQ(taken(c, id, Json::array({"/w/a.ts"})).error, "pane_drag_taken: caller is not the drop's target");
  EXPECT_EQ(taken(b, id.get<uint64_t>() + 7, Json::array()).error,
            "pane_drag_taken: unknown drop " + std::to_string(id.get<uint64_t>() + 7));
  EXPECT_FALSE(first->done);
  // Part of the files is enough for movedToWindow; the list tells the source which ones B now
  // holds.
  auto r = taken(b, id, Json::array({"/w/a.ts"}), "b.ts stayed");
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(first->wait());
  EXPECT_EQ(first->value.dump(),
            R"({"outcome":"movedToWindow","windowId":"b","taken":["/w/a.ts"],"reason":"b.ts stayed"})");
  EXPECT_EQ(taken(b, id, Json::array()).error, "pane_drag_taken: unknown drop " + std::to_string(id.get<uint64_t>()));

  // Nothing taken: the pane stays where it was, with the target's reason.
  auto second = editor_drop(560, 20);
  r = taken(b, app.events().back().payload["dropId"], Json::array(), "a.ts has other unsaved changes there");
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(second->wait());
  EXPECT_EQ(second->value.dump(), R"({"outcome":"source","taken":[],"reason":"a.ts has other unsaved changes there"})");

  // A target that goes away before it answers took nothing; the source's going
  // away only forgets its drop.
  auto third = editor_drop(560, 20);
  Json third_id = app.events().back().payload["dropId"];
  // Only the router is told; the fake app still lists B, so the next drop at the same point can
  // reach it again.
  drag_router_window_gone(app, "b");
  ASSERT_TRUE(third->wait());
  EXPECT_EQ(third->value.dump(),
            R"({"outcome":"source","taken":[],"reason":"the window closed before it took the pane"})");
  EXPECT_EQ(taken(b, third_id, Json::array({"/w/a.ts"})).error,
            "pane_drag_taken: unknown drop " + std::to_string(third_id.get<uint64_t>()));
  // So does one whose page is reloaded (or whose web process ends) before it answers.
  auto reloaded = editor_drop(560, 20);
  drag_router_page_gone(app, "b");
  ASSERT_TRUE(reloaded->wait());
  EXPECT_EQ(reloaded->value.dump(),
            R"({"outcome":"source","taken":[],"reason":"the window's page was reloaded before it took the pane"})");
  // This point lies in C. Once the source is gone no answer is sent, and C's late word finds no
  // drop.
  auto fourth = editor_drop(1050, 350);
  Json fourth_id = app.events().back().payload["dropId"];
  drag_router_window_gone(app, "main");
  EXPECT_FALSE(fourth->wait(std::chrono::milliseconds(20)));
  EXPECT_TRUE(taken(c, fourth_id, Json::array({"/w/a.ts"})).error.has_value());
}

TEST_F(DragRouterTest, DropOnTheSourceAnswersSourceOnly) {
  add_session("t1", "main");
  ASSERT_FALSE(start(a).error);
  // Dropping on the source ends with no events and no windowId, and the session keeps its window.
  auto r = drop(a, 10, 10, terminal("t1"));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value.dump(), R"({"outcome":"source"})");
  EXPECT_EQ(take_events(), Events{});
  EXPECT_EQ(label_of("t1"), "main");
}

TEST_F(DragRouterTest, DropErrorsEndTheDragAndLeaveTheSession) {
  add_session("t1", "c");
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  app.clear_events();
  // The session is C's, so A may not give it away. The error reads as if the id were unknown, the
  // same as for a session without a window.
  auto r = drop(a, 560, 20, terminal("t1"));
  EXPECT_EQ(r.error, "pane_drag_drop: unknown terminal id t1");
  EXPECT_EQ(label_of("t1"), "c");
  EXPECT_EQ(take_events(), Events{}) << "no dnd/drop after an error";
  // The failed drop ended the drag, which is why every case below starts a new one.
  EXPECT_EQ(drop(a, 560, 20, terminal("t1")).error, "pane_drag_drop: no drag in progress");

  add_session("t2", std::nullopt);
  ASSERT_FALSE(start(a).error);
  EXPECT_EQ(drop(a, 560, 20, terminal("t2")).error, "pane_drag_drop: unknown terminal id t2");
  ASSERT_FALSE(start(a).error);
  EXPECT_EQ(drop(a, 560, 20, terminal("t9")).error, "unknown terminal");
  ASSERT_FALSE(start(a).error);
  // A drop from the wrong window ends the drag too, unlike a move or a cancel.
  EXPECT_EQ(drop(b, 560, 20, terminal("t1")).error, "pane_drag_drop: caller is not the drag source");
  EXPECT_FALSE(router->dragging());
  EXPECT_EQ(take_events(), Events{});
}

TEST_F(DragRouterTest, DropOutsideEveryWindowOpensOneAtThePointer) {
  add_session("t1", "main");
  ASSERT_FALSE(start(a).error);
  // (1000, 500) is below B and C. The new window is placed 450 left of and 20 above the pointer:
  // 1000 - 450 = 550 and 500 - 20 = 480.
  auto r = drop(a, 1000, 500, terminal("t1"));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.value.dump(), R"({"outcome":"newWindow","windowId":"detach-1"})");
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_EQ(app.created[0].position, (std::pair<int, int>(550, 480)));
  EXPECT_EQ(label_of("t1"), "detach-1");

  ASSERT_FALSE(start(a).error);
  // No window is opened for an unknown terminal, but the label number 2 is used up, so the next
  // window is detach-3.
  r = drop(a, 1500, 5, terminal("t9"));
  EXPECT_EQ(r.error, "unknown terminal");
  EXPECT_EQ(app.created.size(), 1u);

  // Near the top-left of the screen: x is not clamped, y is.
  add_session("t2", "main");
  a->place(2000, 2000, 10, 10);
  ASSERT_FALSE(start(a).error);
  // From A at (2000, 2000) this is screen point (100, 10): x gives 100 - 450 = -350 and is kept, y
  // gives 10 - 20 = -10 and becomes 0.
  r = drop(a, -1900, -1990, terminal("t2"));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.value["windowId"], "detach-3");
  EXPECT_EQ(app.created.back().position, (std::pair<int, int>(-350, 0)));
}

TEST_F(DragRouterTest, AWindowWhoseClientAreaCannotBeReadGetsNoHoverAndDropsAtZero) {
  // Hit testing still finds B by its outer frame; only the conversion to its client area fails. A
  // hover needs that point, while a drop goes ahead with (0, 0).
  b->inner_error = "no client area";
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  EXPECT_EQ(take_events(), Events{}) << "B is the target, but it cannot be told where";
  add_session("t1", "main");
  auto r = drop(a, 550, 20, terminal("t1"));
  ASSERT_FALSE(r.error) << *r.error;
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u) << "no dnd/leave: B was the target all along";
  EXPECT_EQ(events[0].name, "dnd/drop");
  EXPECT_EQ(events[0].payload["clientX"], 0.0);
  EXPECT_EQ(events[0].payload["clientY"], 0.0);
}

TEST_F(DragRouterTest, DestroyingWindowsDuringADrag) {
  ASSERT_FALSE(start(a).error);
  ASSERT_FALSE(move(a, 550, 20).error);
  app.clear_events();
  drag_router_window_gone(app, "b");  // the hovered window
  ASSERT_FALSE(move(a, 1500, 900).error);
  EXPECT_EQ(take_events(), Events{}) << "a window that is gone is not left again";
  ASSERT_FALSE(move(a, 1050, 350).error);
  EXPECT_EQ(take_events(), Events{"c dnd/enter"});
  drag_router_window_focused(app, "main");
  drag_router_window_focused(app, "c");
  // The source's end takes it out of the focus order, ends the drag and tells the hovered C, which
  // is still there.
  drag_router_window_gone(app, "main");  // the source
  EXPECT_EQ(router->focus_order(), std::vector<std::string>{"c"});
  EXPECT_FALSE(router->dragging());
  EXPECT_EQ(take_events(), Events{"c dnd/leave"});
  EXPECT_EQ(drop(a, 1, 1, terminal("t1")).error, "pane_drag_drop: no drag in progress");
}

}  // namespace
}  // namespace tavik

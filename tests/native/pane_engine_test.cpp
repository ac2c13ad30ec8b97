// The pane engine table and the pane windows, with recording surfaces in
// place of GtkGLAreas and real pty pairs under the sessions.
#include "native/pane_fixture.h"
#include "render/gl_context.h"
#include "render/gl_renderer.h"
#include "render/sprite_font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavik;
using namespace tavik::testing;

namespace {

// Reads one entry of the pane's live colour palette. The terminal hands over all 256 entries at
// once, so the buffer has to be that long whichever index is wanted. The engine is dereferenced
// without a check, so the pane must have been placed first. The result is a plain array because
// EXPECT_EQ can compare those.
std::array<uint8_t, 3> palette_entry(const std::string& id, int index) {
  GhosttyColorRgb palette[256];
  ghostty_terminal_get(find_pane_engine(id)->terminal, GHOSTTY_TERMINAL_DATA_COLOR_PALETTE, palette);
  return {palette[index].r, palette[index].g, palette[index].b};
}

// Key must name a value that is a single colour, because the terminal writes through the pointer
// as whatever type the key implies. Like palette_entry, it needs an engine to exist for the id.
std::array<uint8_t, 3> color_of(const std::string& id, GhosttyTerminalData key) {
  GhosttyColorRgb c{};
  ghostty_terminal_get(find_pane_engine(id)->terminal, key, &c);
  return {c.r, c.g, c.b};
}

// Builds a full theme in which only the parts under test vary. Colours go in as raw text, so a
// test can pass strings that do not parse.
PaneThemeDto theme(std::string background = "#102030", std::vector<std::string> palette = {}, double size = 13) {
  PaneThemeDto t;
  t.background = std::move(background);
  t.foreground = "#e0e0e0";
  t.cursor = "#ff8800";
  t.selection_background = "#535353";
  t.palette = std::move(palette);
  t.font_family = "JetBrainsMono Nerd Font Mono";
  t.font_size = size;
  return t;
}

}  // namespace

// A partly covered cell does not count: 3.99 cells of width give 3 columns. Anything below one
// cell, negative or NaN becomes 1, and both 70000 cells and infinity stop at 65535.
TEST_F(PaneTest, GridRuleClampsToOneAndTheSixteenBitRange) {
  const CellMetrics& m = current_cell_metrics();
  struct Case {
    double w, h;
    GridSize want;
  } cases[] = {
      {0, 0, {1, 1}},
      {m.cell_width * 0.5, m.cell_height * 0.99, {1, 1}},
      {m.cell_width * 3.99, m.cell_height * 2, {3, 2}},
      {m.cell_width * 70000, m.cell_height * 70000, {65535, 65535}},
      {std::nan(""), -5, {1, 1}},
      {std::numeric_limits<double>::infinity(), m.cell_height, {65535, 1}},
  };
  // The sizes are multiples of the measured cell, so the expected grids hold whatever font the
  // machine supplies.
  for (const auto& c : cases) EXPECT_EQ(grid_for_css_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// The fixture's upsert takes columns and rows, and one call has to do everything: make the engine,
// resize the pty to match, fill in the session's label and flag, and show a surface with a frame
// already drawn.
TEST_F(PaneTest, FirstPlacementCreatesTheEngineAndSizesThePty) {
  add_session("t1");
  upsert("t1", 50, 10);
  ASSERT_TRUE(find_pane_engine("t1"));
  EXPECT_EQ(engine_grid("t1"), (GridSize{50, 10}));
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{50, 10}));
  bool native = false;
  EXPECT_EQ(snapshot_flags("t1", &native).window_label, "main");
  EXPECT_TRUE(native);
  ASSERT_TRUE(surfaces->find("t1"));
  EXPECT_TRUE(surfaces->find("t1")->is_shown);
  EXPECT_GT(surfaces->find("t1")->frames, 0);
}

// The odd 7x7 size works as a marker. If the repeated upsert wrote to the pty at all, it would put
// 50x10 back and the marker would be gone.
TEST_F(PaneTest, SameSizeLeavesThePtyAloneAndANewSizeResizesBoth) {
  add_session("t1");
  upsert("t1", 50, 10);
  // Changed behind the engine's back: an unchanged grid must not touch it.
  with_session(*registry, "t1", [](Session& s) { s.master->resize(7, 7); });
  upsert("t1", 50, 10);
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{7, 7}));
  upsert("t1", 60, 12);
  EXPECT_EQ(engine_grid("t1"), (GridSize{60, 12}));
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{60, 12}));
}

TEST_F(PaneTest, TheReplayIsShownOnceWithRepliesMuted) {
  // The replay holds a device-attributes query from long ago.
  PtySession& pty = add_session("t1", std::nullopt, "old line\r\n\x1b[c");
  upsert("t1", 40, 5);
  EXPECT_NE(dump_pane_by_id("t1").find("old line"), std::string::npos);
  EXPECT_EQ(pty.typed(), "") << "an old query was answered into the live shell";

  // A live query is answered.
  feed_pane_output(app, "t1", "\x1b[c");
  wait_pane_output();
  app.run_posted();
  // Searching backwards from position 0 can match only at the start, so this says the typed bytes
  // begin with the reply's prefix and leaves the rest of the reply open.
  EXPECT_EQ(pty.typed().rfind("\x1b[?", 0), 0u);
  // First and last match being the same position means the text occurs once. It was found above,
  // so two failed searches cannot make this pass.
  EXPECT_EQ(dump_pane_by_id("t1").find("old line"), dump_pane_by_id("t1").rfind("old line"));
}

// Twenty columns divide the 2000 digits into 100 full rows, each reading 01234567890123456789.
// Every row therefore ends in 6789, and a piece lost or swapped near the end would break that run
// or push END out of place.
TEST_F(PaneTest, OutputFromAnotherThreadArrivesInOrder) {
  add_session("t1");
  upsert("t1", 20, 5);
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) feed_pane_output(app, "t1", std::to_string(i % 10));
    feed_pane_output(app, "t1", "\r\nEND");
  });
  reader.join();
  // Taken after the reader has finished but before the posted work runs, so the comparison at the
  // end counts frames drawn for this output.
  const int before = surfaces->find("t1")->frames;
  wait_pane_output();
  // Repeats until a pass runs nothing, since work that runs may post more.
  while (app.run_posted() > 0) {
  }
  const std::string dump = dump_pane_by_id("t1");
  EXPECT_NE(dump.find("END"), std::string::npos);
  EXPECT_NE(dump.find("6789"), std::string::npos);
  EXPECT_GT(surfaces->find("t1")->frames, before);
}

TEST_F(PaneTest, PanesTakeTurnsAndAReaderWaitsOnlyWhileItsPaneIsFarBehind) {
  add_session("t1");
  add_session("t2");
  upsert("t1", 20, 5);
  upsert("t2", 20, 5);
  // Far more than the queue holds for one pane: the reader waits for room
  // after each piece, as the session reader does.
  std::thread flood([&] {
    // Each piece homes the cursor and then writes 65536 characters, so the hundred pieces come to
    // about 6 MiB aimed at a 20x5 screen.
    const std::string piece = "\x1b[H" + std::string(64 << 10, 'x');
    for (int i = 0; i < 100; ++i) {
      feed_pane_output(app, "t1", piece);
      wait_pane_output_room("t1");
    }
    // Clears the screen and homes first, so the marker is not buried among the x characters.
    feed_pane_output(app, "t1", "\x1b[2J\x1b[HFLOOD-END");
  });
  feed_pane_output(app, "t2", "quiet pane");
  wait_pane_output_room("t2");  // the other pane's backlog does not hold this one
  // The main thread waits here without running any posted work. Room in the queue must therefore
  // open up without its help, or the flood thread and this one would wait on each other.
  flood.join();
  wait_pane_output();
  while (app.run_posted() > 0) {
  }
  EXPECT_NE(dump_pane_by_id("t1").find("FLOOD-END"), std::string::npos);
  EXPECT_NE(dump_pane_by_id("t2").find("quiet pane"), std::string::npos);
}

TEST_F(PaneTest, ReattachFillsOnlyAnAbsentLabelAndANewEngineTakesTheCallingWindow) {
  auto detached = app.add_window("detach-1");
  add_session("t1", "detach-1");
  upsert("t1", 20, 5, detached);
  bool native = false;
  EXPECT_EQ(snapshot_flags("t1", &native).window_label, "detach-1");
  EXPECT_EQ(surfaces->find("t1")->window, "detach-1") << "a detached window's pane is drawn in that window";

  add_session("t2", "detach-1");
  // The session says detach-1 but the call comes from main. Since this upsert makes the engine,
  // the calling window wins and the label is overwritten.
  upsert("t2", 20, 5, main);
  EXPECT_EQ(snapshot_flags("t2", &native).window_label, "main");

  // Re-attach after the flag was cleared elsewhere: the label stays.
  with_session(*registry, "t2", [](Session& s) {
    s.native_pane = false;
    s.window_label = "detach-1";
  });
  // The engine already exists this time, so the upsert only sets the flag again and leaves the
  // label that is there, even though the call comes from main.
  upsert("t2", 20, 5, main);
  EXPECT_EQ(snapshot_flags("t2", &native).window_label, "detach-1");
  EXPECT_TRUE(native);
}

TEST_F(PaneTest, APaneMovedToAnotherWindowIsDrawnThere) {
  auto detached = app.add_window("detach-1");
  add_session("t1");
  upsert("t1", 20, 5, main);
  // Same grid, different window and position. The second surface counted below shows that a move
  // makes a new surface in the target window and does not carry the old one across.
  upsert("t1", 20, 5, detached, 30, 40);
  ASSERT_TRUE(surfaces->find("t1"));
  EXPECT_EQ(surfaces->find("t1")->window, "detach-1");
  EXPECT_EQ(surfaces->created, 2);
  EXPECT_EQ(surfaces->find("t1")->rect.x, 30);
}

// While the hold is on, a new size for an existing pane is only remembered, each one replacing the
// last, and neither engine nor pty is touched. Release then takes both from 40x10 straight to
// 43x12, skipping 41x10 and 42x11.
TEST_F(PaneTest, GridHoldKeepsOnlyTheLastSizeAndReleaseAppliesItOnce) {
  add_session("t1");
  add_session("t2");
  upsert("t1", 40, 10);
  set_grid_hold(app, true);
  upsert("t1", 41, 10);
  upsert("t1", 42, 11);
  upsert("t1", 43, 12);
  // A pane first placed during the hold is still created at its size.
  upsert("t2", 30, 6);
  EXPECT_EQ(engine_grid("t2"), (GridSize{30, 6}));
  EXPECT_EQ(pty_size("t2"), (std::pair<int, int>{30, 6}));

  EXPECT_EQ(pending_grid("t1"), (GridSize{43, 12}));
  EXPECT_EQ(engine_grid("t1"), (GridSize{40, 10}));
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{40, 10}));
  set_grid_hold(app, false);
  EXPECT_EQ(engine_grid("t1"), (GridSize{43, 12}));
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{43, 12}));
  EXPECT_FALSE(pending_grid("t1"));

  // Disposing during a hold drops the pending size.
  set_grid_hold(app, true);
  upsert("t2", 35, 7);
  dispose_native_pane(app, "t2");
  EXPECT_FALSE(pending_grid("t2"));
  set_grid_hold(app, false);
  // The session outlives its pane, so its pty can still be read. It keeps 30x6 because the pending
  // 35x7 went with the pane.
  EXPECT_EQ(pty_size("t2"), (std::pair<int, int>{30, 6}));
}

TEST_F(PaneTest, ThemeRecoloursLivePanesAndPanesMadeLater) {
  // Received before any pane exists.
  apply_pane_theme(app, theme("#102030", {"#000000", "abc", "#00ff00"}));
  add_session("t1");
  upsert("t1", 20, 5);
  // Entry 1 was given as "abc": the leading hash is optional, and three digits are doubled to aa,
  // bb, cc.
  EXPECT_EQ(palette_entry("t1", 1), (std::array<uint8_t, 3>{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(color_of("t1", GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND), (std::array<uint8_t, 3>{0x10, 0x20, 0x30}));
  EXPECT_NEAR(overlay_host().backdrop_r, 0x10 / 255.0, 1e-9);

  GhosttyColorRgb defaults[256];
  ghostty_color_palette_default(defaults);
  // The first theme named only entries 0 to 2, so this is the value entry 3 had without a theme.
  // The second theme's unreadable text must leave it in place.
  const auto before3 = palette_entry("t1", 3);
  const int frames = surfaces->find("t1")->frames;
  // Four more colours than a theme can set. Entries 0 to 15 are taken and the rest ignored, which
  // is why entry 16 is compared with the library's default below.
  std::vector<std::string> twenty(20, "#123456");
  twenty[3] = "not a colour";
  apply_pane_theme(app, theme("red", twenty));
  EXPECT_EQ(palette_entry("t1", 0), (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
  EXPECT_EQ(palette_entry("t1", 15), (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
  EXPECT_EQ(palette_entry("t1", 3), before3);
  EXPECT_EQ(palette_entry("t1", 16), (std::array<uint8_t, 3>{defaults[16].r, defaults[16].g, defaults[16].b}));
  // An unreadable background leaves the backdrop as it was.
  EXPECT_NEAR(overlay_host().backdrop_r, 0x10 / 255.0, 1e-9);
  EXPECT_GT(surfaces->find("t1")->frames, frames);
}

TEST_F(PaneTest, AFontSizeChangeRegridsEveryPaneAndItsPty) {
  add_session("t1");
  // Placed by pixel size, not through the fixture's cell-based helper, because the pane must stay
  // 400x200 while the cells change under it.
  upsert_native_pane(app, main, "t1", 0, 0, 400, 200);
  const GridSize at13 = engine_grid("t1");
  apply_pane_theme(app, theme("#000", {}, 13.005));
  EXPECT_EQ(engine_grid("t1"), at13) << "a change under 0.01 is no change";
  apply_pane_theme(app, theme("#000", {}, 26));
  // Worked out after the theme is applied, so it uses the cell size of the new font. No upsert
  // follows the theme, so the regrid must come from the size the pane already had.
  const GridSize at26 = grid_for_css_size(400, 200);
  EXPECT_EQ(engine_grid("t1"), at26);
  EXPECT_LT(at26.cols, at13.cols);
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{at26.cols, at26.rows}));
}

TEST_F(PaneTest, DimBlendsEveryPaneAtNinetyOf255) {
  add_session("t1");
  add_session("t2");
  upsert("t1", 20, 5);
  set_panes_dim(true);
  EXPECT_DOUBLE_EQ(surfaces->find("t1")->opacity, 90.0 / 255.0);
  upsert("t2", 20, 5);
  EXPECT_DOUBLE_EQ(surfaces->find("t2")->opacity, 90.0 / 255.0) << "a pane made while dimmed starts dimmed";
  set_panes_dim(false);
  EXPECT_DOUBLE_EQ(surfaces->find("t1")->opacity, 1.0);
  EXPECT_DOUBLE_EQ(surfaces->find("t2")->opacity, 1.0);
}

TEST_F(PaneTest, DisposeFreesTheEngineAndClearsTheFlagOnly) {
  add_session("t1", "main");
  upsert("t1", 20, 5);
  ::testing::internal::CaptureStderr();
  dispose_native_pane(app, "t1");
  // The second call finds nothing left and must only log that the pane is already free.
  dispose_native_pane(app, "t1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(find_pane_engine("t1"));
  EXPECT_FALSE(surfaces->find("t1"));
  bool native = true;
  EXPECT_EQ(snapshot_flags("t1", &native).window_label, "main");
  EXPECT_FALSE(native);
  EXPECT_NE(err.find("[native-pane] disposed pane hwnd id=t1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vt] disposed engine id=t1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vt] cleared native_pane id=t1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[native-pane] dispose id=t1: no hwnd (already free)\n"), std::string::npos) << err;

  // Output queued for the old engine is not shown again by a new one.
  feed_pane_output(app, "t1", "late");
  upsert("t1", 20, 5);
  EXPECT_EQ(dump_pane_by_id("t1").find("late"), std::string::npos);
}

TEST_F(PaneTest, VisibilitySurvivesTheWindowAndShowingDrawsAtOnce) {
  add_session("t1");
  // Visibility is set before the pane has been placed, so it has to be remembered by id until the
  // upsert arrives.
  apply_pane_visibility("t1", false);
  upsert("t1", 20, 5);
  EXPECT_FALSE(surfaces->find("t1")) << "a pane placed while hidden got a surface";
  EXPECT_EQ(describe_native_panes().find("visible=true"), std::string::npos);
  apply_pane_visibility("t1", true);
  ASSERT_TRUE(surfaces->find("t1"));
  EXPECT_TRUE(surfaces->find("t1")->is_shown);
  EXPECT_GT(surfaces->find("t1")->frames, 0);
}

// A pane in another workspace keeps its engine and session but no surface;
// shown again it gets a new one at its last place, drawn at once, with the
// output that came while it was away.
TEST_F(PaneTest, AHiddenPaneGivesUpItsSurfaceAndGetsItBackWithItsOutput) {
  add_session("t1");
  upsert("t1", 30, 5, nullptr, 10, 20);
  feed_pane_output(app, "t1", "before\r\n");
  wait_pane_output();
  app.run_posted();
  ASSERT_TRUE(surfaces->find("t1"));
  // Copied by value, because hiding the pane destroys the surface it is read from.
  const DeviceRect rect = surfaces->find("t1")->rect;

  apply_pane_visibility("t1", false);
  EXPECT_FALSE(surfaces->find("t1")) << "the hidden pane still holds its surface";
  ASSERT_TRUE(find_pane_engine("t1"));
  // The pane's window record stays while its surface is gone. The record is what lets the pane
  // return to its old rectangle.
  EXPECT_TRUE(has_pane_window("t1"));
  feed_pane_output(app, "t1", "while away\r\n");
  wait_pane_output();
  while (app.run_posted() > 0) {
  }
  EXPECT_FALSE(surfaces->find("t1")) << "output made a surface for a hidden pane";

  const int made = surfaces->created;
  apply_pane_visibility("t1", true);
  ASSERT_TRUE(surfaces->find("t1"));
  EXPECT_EQ(surfaces->created, made + 1);
  EXPECT_TRUE(surfaces->find("t1")->is_shown);
  EXPECT_EQ(surfaces->find("t1")->rect, rect);
  EXPECT_GT(surfaces->find("t1")->frames, 0) << "shown without a frame";
  const std::string text = dump_pane_by_id("t1");
  EXPECT_NE(text.find("before"), std::string::npos) << text;
  EXPECT_NE(text.find("while away"), std::string::npos) << text;
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{30, 5}));
}

// Hiding a pane frees its GPU state (buffers, quad lists) while the glyph
// atlas the shown panes draw with stays.
TEST_F(PaneTest, AHiddenPaneFreesItsGpuStateAndLeavesTheSharedAtlas) {
  // Rendering needs a real GL context, so the test skips where none can be made.
  OffscreenGl gl(400, 200);
  if (!gl.ok()) GTEST_SKIP() << "offscreen OpenGL unavailable: " << gl.error();
  add_session("a");
  add_session("b");
  upsert("a", 20, 4);
  upsert("b", 20, 4, nullptr, 0, 100);
  for (const char* id : {"a", "b"}) {
    feed_pane_output(app, id, std::string("text of ") + id);
    wait_pane_output();
    app.run_posted();
    // The recording surfaces do no GL drawing, so the frame is rendered directly to make the pane
    // build its GPU state.
    render_pane_frame(id, pane_render_snapshot(id, 200, 100), backdrop_rgb());
    ASSERT_TRUE(find_pane_gpu(id)) << id;
  }
  ASSERT_TRUE(shared_gpu());
  const uint32_t atlas = shared_gpu()->atlas;
  apply_pane_visibility("a", false);
  EXPECT_FALSE(find_pane_gpu("a")) << "a hidden pane kept its GPU state";
  EXPECT_TRUE(find_pane_gpu("b"));
  // With every pane hidden (a switch to a workspace of editors) the atlas
  // stays for when they are shown again.
  apply_pane_visibility("b", false);
  EXPECT_FALSE(find_pane_gpu("b"));
  ASSERT_TRUE(shared_gpu()) << "the glyph atlas went with the panes shown";
  EXPECT_EQ(shared_gpu()->atlas, atlas);
  apply_pane_visibility("a", true);
  render_pane_frame("a", pane_render_snapshot("a", 200, 100), backdrop_rgb());
  ASSERT_TRUE(find_pane_gpu("a"));
  // The quad list was freed with the rest of the state, so a filled one means it was built again
  // for this frame.
  EXPECT_FALSE(find_pane_gpu("a")->quads.empty());
  EXPECT_EQ(shared_gpu()->atlas, atlas);
  // The last pane gone takes it, though it was hidden.
  dispose_native_pane(app, "b");
  EXPECT_TRUE(shared_gpu());
  apply_pane_visibility("a", false);
  EXPECT_TRUE(shared_gpu());
  dispose_native_pane(app, "a");
  EXPECT_FALSE(shared_gpu()) << "the atlas outlived the last pane";
}

// Two workspaces' panes switched back and forth, each taking output while
// the other is shown, and one moved while hidden (the window was resized).
TEST_F(PaneTest, SwitchingWorkspacesBackAndForthLosesNothing) {
  add_session("a");
  add_session("b");
  upsert("a", 30, 6);
  // Hidden before "b" is placed, so one pane is shown at a time from the start.
  apply_pane_visibility("a", false);
  upsert("b", 30, 6);
  for (int round = 0; round < 6; ++round) {
    const std::string shown = round % 2 ? "a" : "b", hidden = round % 2 ? "b" : "a";
    SCOPED_TRACE("round " + std::to_string(round));
    feed_pane_output(app, hidden, "line " + std::to_string(round) + "\r\n");
    wait_pane_output();
    while (app.run_posted() > 0) {
    }
    if (round == 3) upsert(hidden, 40, 6, nullptr, 5, 0);
    EXPECT_FALSE(surfaces->find(hidden));
    ASSERT_TRUE(surfaces->find(shown));
    apply_pane_visibility(shown, false);
    apply_pane_visibility(hidden, true);
    EXPECT_FALSE(surfaces->find(shown));
    ASSERT_TRUE(surfaces->find(hidden));
    EXPECT_GT(surfaces->find(hidden)->frames, 0);
    const std::string text = dump_pane_by_id(hidden);
    for (int r = round % 2; r <= round; r += 2)
      EXPECT_NE(text.find("line " + std::to_string(r)), std::string::npos) << hidden << ":\n" << text;
  }
  // "b" was moved and widened while hidden (round 3), and is shown there now.
  EXPECT_EQ(surfaces->find("b")->rect, device_rect(5, 0, css_w(40), css_h(6), 1));
  EXPECT_EQ(engine_grid("b"), (GridSize{40, 6}));
  // One surface for each first placement and one for each of the six switches makes 8. The move in
  // round 3 adds none, since "b" was hidden.
  EXPECT_EQ(surfaces->created, 8);
}

TEST_F(PaneTest, BackdropIsRedrawnOnlyWhenARectangleChanges) {
  add_session("t1");
  upsert_native_pane(app, main, "t1", 0, 0, 300, 200);
  const int n = surfaces->backdrop_changes;
  upsert_native_pane(app, main, "t1", 0, 0, 300, 200);
  EXPECT_EQ(surfaces->backdrop_changes, n);
  // A tenth of a pixel still counts as a change, although it would round away in device pixels at
  // scale 1. The comparison is made on the unrounded rectangle.
  upsert_native_pane(app, main, "t1", 0, 0, 300.1, 200);
  EXPECT_EQ(surfaces->backdrop_changes, n + 1);
}

TEST_F(PaneTest, DeviceRectanglesAndTheDescription) {
  // 10.5 times 1.5 is 15.75, giving 16, and 20.25 gives 30.375, so 30. The height of 0.3 would
  // round to 0 and is raised to 1.
  EXPECT_EQ(device_rect(10.5, 20.25, 300.7, 0.2, 1.5), (DeviceRect{16, 30, 451, 1}));
  // A scale below 1 is treated as 1, and halves round up here: 10.5 becomes 11 and 20.5 becomes
  // 21.
  EXPECT_EQ(device_rect(10.5, 20.5, 3, 3, 0.5), (DeviceRect{11, 21, 3, 3}));
  // NaN becomes 0, a value too large for the type stops at its maximum, and an empty size becomes
  // 1.
  EXPECT_EQ(device_rect(std::nan(""), 1e300, 0, 0, 1), (DeviceRect{0, std::numeric_limits<int32_t>::max(), 1, 1}));

  EXPECT_EQ(describe_native_panes(), "");
  surfaces->scale_value = 1.5;
  upsert_native_pane(app, main, "b", 0, 0, 10, 10);
  upsert_native_pane(app, main, "a", 10, 20, 100, 50);
  apply_pane_visibility("b", false);
  // Panes are listed by id, not in the order they were placed, and hidden ones are included.
  EXPECT_EQ(describe_native_panes(), "a=15,30,150,75,visible=true;b=0,0,15,15,visible=false");
  surfaces->scale_value = 0.5;
  upsert_native_pane(app, main, "a", 10, 20, 100, 50);
  // Only "a" was placed again, yet "b" also went from 15 to 10. Rectangles are kept unscaled and
  // converted with the current scale when described.
  EXPECT_EQ(describe_native_panes(), "a=10,20,100,50,visible=true;b=0,0,10,10,visible=false");
}

TEST_F(PaneTest, NoWindowToHostThePaneCreatesNothing) {
  app.remove_window("main");
  add_session("t1");
  ::testing::internal::CaptureStderr();
  // With no window passed and main removed there is nothing to fall back on, so the call must stop
  // before it makes an engine or a surface.
  upsert_native_pane(app, nullptr, "t1", 0, 0, 100, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[native-pane] upsert t1: no main window to splice\n");
  EXPECT_FALSE(find_pane_engine("t1"));
  EXPECT_EQ(surfaces->created, 0);
}

TEST_F(PaneTest, AnEngineWithoutASessionStillWorksAndSaysSo) {
  ::testing::internal::CaptureStderr();
  upsert("t9", 20, 5);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(find_pane_engine("t9"));
  EXPECT_NE(err.find("[vt] attach t9: no PTY session in registry"), std::string::npos) << err;
  EXPECT_NE(err.find("[vt] resize_grid on attach t9: unknown terminal\n"), std::string::npos) << err;
  // An unknown id gives this fixed text, not an empty string, so a missing engine can be told from
  // a blank screen.
  EXPECT_EQ(dump_pane_by_id("nope"), "no engine for pane");
}

// Pointer, wheel and focus input of native panes: real engines fed real VT
// sequences, the bytes read from the session's pty, the selection read back
// from the terminal and the events the page gets.
#include "native/pane_fixture.h"
#include "native/pane_mouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavik;
using namespace tavik::testing;

namespace {

class PaneMouseTest : public PaneTest {
 protected:
  // A session with a pane of that grid, shown in `window` (main when null).
  void pane(const std::string& id, int cols = 80, int rows = 24, WindowPtr window = nullptr) {
    add_session(id);
    upsert(id, cols, rows, window);
    ASSERT_TRUE(find_pane_engine(id));
  }

  // CSS position inside a cell: `fx` is the fraction across it.
  static double cx(int col, double fx = 0.5) { return (col + fx) * current_cell_metrics().cell_width; }
  static double cy(int row) { return (row + 0.5) * current_cell_metrics().cell_height; }

  Call mouse(const std::string& id, const char* phase, double x, double y, uint8_t mods = 0, uint8_t button = 0,
             std::optional<int> clicks = std::nullopt) {
    Json body{{"id", id}, {"phase", phase}, {"button", button}, {"x", x}, {"y", y}, {"mods", mods}};
    body["clicks"] = clicks ? Json(*clicks) : Json(nullptr);
    return call(app, "ghostty_pane_mouse", body);
  }
  Call wheel(const std::string& id, double dy, std::optional<double> x = std::nullopt,
             std::optional<double> y = std::nullopt) {
    Json body{{"id", id}, {"dy", dy}};
    if (x) body["x"] = *x;
    if (y) body["y"] = *y;
    return call(app, "ghostty_pane_scroll", body);
  }

  // What the pane typed into its session: waits for `want` bytes (at most
  // 2 s), then a little longer for any that should not be there.
  std::string typed(const std::string& id, size_t want = 0) {
    PtySession& p = ptys.at(id);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::optional<std::chrono::steady_clock::time_point> enough;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(p.slave, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (out.size() >= want) {
        if (!enough) enough = now;
        if (now - *enough >= std::chrono::milliseconds(30)) return out;
      } else if (now >= deadline) {
        return out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The hasSelection flags sent so far, each with its window.
  std::vector<std::pair<std::string, bool>> selection_events(const std::string& id) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : app.events())
      if (e.name == "native-pane/selection" && e.payload.at("id") == id) {
        EXPECT_EQ(e.payload.size(), 2u) << e.payload.dump();
        out.emplace_back(e.target, e.payload.at("hasSelection").get<bool>());
      }
    return out;
  }

  using Events = std::vector<std::pair<std::string, bool>>;
};

const std::string ESC = "\x1b";

}  // namespace

TEST_F(PaneMouseTest, TrackedDragsGoToTheProgramAndShiftDragsSelect) {
  pane("t1");
  write_pane_vt("t1", "hello world\x1b[?1002h\x1b[?1006h");
  EXPECT_EQ(mouse("t1", "press", cx(0), cy(0)).value, nullptr);
  mouse("t1", "drag", cx(4), cy(0));
  mouse("t1", "release", cx(4), cy(0));
  const std::string report = ESC + "[<0;1;1M" + ESC + "[<32;5;1M" + ESC + "[<0;5;1m";
  EXPECT_EQ(typed("t1", report.size()), report);
  EXPECT_EQ(pane_selection_text("t1"), "");
  EXPECT_TRUE(selection_events("t1").empty());

  // Shift: the same gesture selects and nothing reaches the program.
  mouse("t1", "press", cx(0, 0.1), cy(0), 8);
  mouse("t1", "drag", cx(4, 0.9), cy(0), 8);
  mouse("t1", "release", cx(4, 0.9), cy(0), 8);
  EXPECT_EQ(typed("t1"), "");
  EXPECT_EQ(pane_selection_text("t1"), "hello");
  EXPECT_EQ(selection_events("t1"), (Events{{"main", true}, {"main", true}}));
}

TEST_F(PaneMouseTest, ReportsFollowTheButtonModifiersAndFormat) {
  struct Case {
    const char* name;
    std::string modes;
    uint8_t button, mods;
    int col, row;
    std::string want;
  };
  const Case cases[] = {
      {"left, sgr", "\x1b[?1000h\x1b[?1006h", 0, 0, 2, 3, ESC + "[<0;3;4M"},
      {"right is button 2", "\x1b[?1000h\x1b[?1006h", 2, 0, 0, 0, ESC + "[<2;1;1M"},
      {"middle is button 1", "\x1b[?1000h\x1b[?1006h", 1, 0, 0, 0, ESC + "[<1;1;1M"},
      {"unknown button counts as left", "\x1b[?1000h\x1b[?1006h", 7, 0, 0, 0, ESC + "[<0;1;1M"},
      {"ctrl", "\x1b[?1000h\x1b[?1006h", 0, 1, 0, 0, ESC + "[<16;1;1M"},
      {"alt", "\x1b[?1000h\x1b[?1006h", 0, 2, 0, 0, ESC + "[<8;1;1M"},
      {"x10 bytes", "\x1b[?1000h", 0, 0, 2, 3, ESC + "[M #$"},
      {"mode 9", "\x1b[?9h", 0, 1, 0, 0, ESC + "[M !!"},
      {"any-motion mode", "\x1b[?1003h\x1b[?1006h", 0, 0, 1, 1, ESC + "[<0;2;2M"},
      {"outside the grid: the last cell", "\x1b[?1000h\x1b[?1006h", 0, 0, 500, 500, ESC + "[<0;80;24M"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    pane(id);
    write_pane_vt(id, c.modes);
    mouse(id, "press", cx(c.col), cy(c.row), c.mods, c.button);
    EXPECT_EQ(typed(id, c.want.size()), c.want) << c.name;
    EXPECT_TRUE(selection_events(id).empty()) << c.name;
  }
}

TEST_F(PaneMouseTest, AnEventTheTrackingModeDoesNotReportStillSelectsNothing) {
  pane("t1");
  write_pane_vt("t1", "hello world\x1b[?1000h");
  // A shift press anchors the gesture; a plain drag under mode 1000 is not
  // reported and must not extend a selection either.
  mouse("t1", "press", cx(0, 0.1), cy(0), 8);
  mouse("t1", "drag", cx(4, 0.9), cy(0));
  EXPECT_EQ(typed("t1"), "");
  EXPECT_EQ(pane_selection_text("t1"), "");

  // Mode 9 reports presses only: a release writes nothing and tells the page nothing.
  write_pane_vt("t1", "\x1b[?9h");
  mouse("t1", "release", cx(4), cy(0));
  EXPECT_EQ(typed("t1"), "");
  EXPECT_TRUE(selection_events("t1").empty());
}

TEST_F(PaneMouseTest, WithoutTrackingThePointerSelects) {
  auto detached = app.add_window("detach-1");
  pane("t1", 80, 24, detached);
  write_pane_vt("t1", "hello world\r\nsecond line");
  const int before = surfaces->find("t1")->frames;

  // A right press starts a selection like a left one.
  mouse("t1", "press", cx(0, 0.1), cy(0), 0, 2);
  EXPECT_TRUE(selection_events("t1").empty());
  mouse("t1", "drag", cx(4, 0.9), cy(0));
  EXPECT_EQ(pane_selection_text("t1"), "hello");
  mouse("t1", "release", cx(4, 0.9), cy(0));
  EXPECT_EQ(selection_events("t1"), (Events{{"detach-1", true}, {"detach-1", true}}));
  EXPECT_GE(surfaces->find("t1")->frames - before, 3) << "every step is drawn";

  // The frame shows it: the selected cells share a background of their own.
  auto snap = pane_render_snapshot("t1", 800, 400);
  ASSERT_TRUE(snap);
  const auto& row = snap->rows.at(0);
  for (int c = 1; c < 5; ++c) EXPECT_EQ(row[c].background, row[0].background) << c;
  EXPECT_NE(row[0].background, row[5].background);
  EXPECT_EQ(row[5].background, snap->default_background);

  // A press that selects nothing clears the old selection and says nothing;
  // its release reports that nothing is selected.
  app.clear_events();
  mouse("t1", "press", cx(7), cy(1));
  EXPECT_EQ(pane_selection_text("t1"), "");
  EXPECT_TRUE(selection_events("t1").empty());
  mouse("t1", "release", cx(7), cy(1));
  EXPECT_EQ(selection_events("t1"), (Events{{"detach-1", false}}));
  snap = pane_render_snapshot("t1", 800, 400);
  EXPECT_EQ(snap->rows.at(0)[0].background, snap->default_background);
  EXPECT_EQ(typed("t1"), "");
}

TEST_F(PaneMouseTest, MultipleClicksSelectWordsAndLines) {
  pane("t1");
  write_pane_vt("t1", "hello brave new-world");
  // The page counts the clicks; the second press of a double click says 2.
  mouse("t1", "press", cx(14), cy(0), 0, 0, 1);
  mouse("t1", "release", cx(14), cy(0));
  mouse("t1", "press", cx(14), cy(0), 0, 0, 2);
  EXPECT_EQ(pane_selection_text("t1"), "new-world");
  mouse("t1", "release", cx(14), cy(0));
  mouse("t1", "press", cx(14), cy(0), 0, 0, 3);
  EXPECT_EQ(pane_selection_text("t1"), "hello brave new-world");
  mouse("t1", "release", cx(14), cy(0));
  EXPECT_EQ(selection_events("t1"), (Events{{"main", false}, {"main", true}, {"main", true}, {"main", true}, {"main", true}}));

  // Quick presses that the page counts as single clicks stay single.
  mouse("t1", "press", cx(8), cy(0), 0, 0, 1);
  mouse("t1", "release", cx(8), cy(0));
  mouse("t1", "press", cx(8), cy(0));
  EXPECT_EQ(pane_selection_text("t1"), "");
}

TEST_F(PaneMouseTest, AtScaleTwoTheGridAndThePointerCountInCssPixels) {
  surfaces->scale_value = 2;
  add_session("t1");
  // 100 x 20 cells of 8 x 18 CSS pixels, drawn as 16 x 36 device pixels.
  upsert_native_pane(app, main, "t1", 0, 0, 800.5, 360.5);
  ASSERT_TRUE(find_pane_engine("t1"));
  EXPECT_EQ(current_cell_metrics().cell_width, 16);
  EXPECT_EQ(engine_grid("t1").cols, 100);
  EXPECT_EQ(engine_grid("t1").rows, 20);
  EXPECT_EQ(pty_size("t1"), (std::pair<int, int>{100, 20}));
  write_pane_vt("t1", "hello brave new-world");
  const double x = 7.5 * 8, y = 9;  // the middle of column 7, in CSS pixels
  mouse("t1", "press", x, y, 0, 0, 1);
  mouse("t1", "release", x, y);
  mouse("t1", "press", x, y, 0, 0, 2);
  EXPECT_EQ(pane_selection_text("t1"), "brave");
  mouse("t1", "release", x, y);
}

// At every font size the zoom steps reach, and at display scales 1 and 2, a
// drag along the first and along the last row selects that row's cells: the
// grid the pane is given, the cells it is drawn with and the cells the
// pointer lands on are the same.
TEST_F(PaneMouseTest, EveryZoomStepAndScaleMapsThePointerToTheDrawnCells) {
  int n = 0;
  for (const double scale : {1.0, 2.0}) {
    for (const double size : {10.0, 11.0, 13.0, 14.0, 17.0, 24.0}) {
      surfaces->scale_value = scale;
      set_font_scale(scale);
      set_font_size(size);
      const std::string id = "z" + std::to_string(++n);
      add_session(id);
      // CSS pixels per cell; the slot leaves most of a cell below the last row.
      const CellMetrics m = current_cell_metrics();
      const double cw = m.cell_width / scale, ch = m.cell_height / scale;
      upsert_native_pane(app, main, id, 0, 0, 40 * cw + 0.5, 12 * ch + 0.9 * ch);
      ASSERT_EQ(engine_grid(id), (GridSize{40, 12})) << size << "px at " << scale;
      write_pane_vt(id, "alpha beta\x1b[12;1Hdelta epsilon\x1b[H");
      // The frame draws row r from r times the cell height, in device pixels.
      auto snap = pane_render_snapshot(id, static_cast<float>(40 * m.cell_width), static_cast<float>(12 * m.cell_height));
      ASSERT_TRUE(snap);
      ASSERT_EQ(snap->rows.size(), 12u);
      const struct {
        int row;
        const char* want;
      } drags[] = {{0, "alpha"}, {11, "delta"}};
      for (const auto& d : drags) {
        const double y = (d.row + 0.5) * ch;
        mouse(id, "press", 0.3 * cw, y);
        mouse(id, "drag", 4.7 * cw, y);
        mouse(id, "release", 4.7 * cw, y);
        EXPECT_EQ(pane_selection_text(id), d.want) << size << "px at scale " << scale << ", row " << d.row;
        // The highlight is drawn on the cells selected.
        snap = pane_render_snapshot(id, static_cast<float>(40 * m.cell_width), static_cast<float>(12 * m.cell_height));
        const auto& cells = snap->rows.at(d.row);
        EXPECT_NE(cells[4].background, snap->default_background) << size << "px at " << scale;
        EXPECT_EQ(cells[5].background, snap->default_background) << size << "px at " << scale;
      }
      // Below the last row, where nothing is drawn, a drag reaches the row's end.
      mouse(id, "press", 0.3 * cw, 11.5 * ch);
      mouse(id, "drag", 4.7 * cw, 12.5 * ch);
      mouse(id, "release", 4.7 * cw, 12.5 * ch);
      EXPECT_EQ(pane_selection_text(id), "delta epsilon") << size << "px at " << scale;
    }
  }
}

TEST_F(PaneMouseTest, APointerOutsideTheGridSelectsAtItsEdge) {
  pane("t1", 10, 3);
  write_pane_vt("t1", "0123456789\r\nABCDEFGHIJ\r\nKLMNOPQRST");
  const std::string all = "0123456789\nABCDEFGHIJ\nKLMNOPQRST";
  struct Case {
    const char* name;
    double press_x, press_y, drag_x, drag_y;
    std::string want;
  };
  const double far = 1e6;
  const Case cases[] = {
      {"above-left to below-right", -40, -40, far, far, all},
      {"below-right to above-left", far, far, -40, -40, all},
      {"right of the last column", cx(0, 0.1), cy(1), far, cy(1), "ABCDEFGHIJ"},
      {"left of column 0", far, cy(2), -40, cy(2), "KLMNOPQRST"},
  };
  for (const auto& c : cases) {
    mouse("t1", "press", c.press_x, c.press_y);
    mouse("t1", "drag", c.drag_x, c.drag_y);
    mouse("t1", "release", c.drag_x, c.drag_y);
    EXPECT_EQ(pane_selection_text("t1"), c.want) << c.name;
  }
}

TEST_F(PaneMouseTest, ClearingASelectionTellsThePaneWindow) {
  auto detached = app.add_window("detach-2");
  pane("t1", 80, 24, detached);
  write_pane_vt("t1", "hello world");
  mouse("t1", "press", cx(0, 0.1), cy(0));
  mouse("t1", "drag", cx(4, 0.9), cy(0));
  ASSERT_EQ(pane_selection_text("t1"), "hello");
  app.clear_events();
  const int before = surfaces->find("t1")->frames;
  EXPECT_EQ(call(app, "ghostty_pane_clear_selection", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(pane_selection_text("t1"), "");
  EXPECT_GT(surfaces->find("t1")->frames, before);
  // Told also when nothing was selected; never for a pane without an engine.
  call(app, "ghostty_pane_clear_selection", Json{{"id", "t1"}});
  EXPECT_EQ(selection_events("t1"), (Events{{"detach-2", false}, {"detach-2", false}}));
  EXPECT_EQ(call(app, "ghostty_pane_clear_selection", Json{{"id", "nope"}}).value, nullptr);
  EXPECT_TRUE(selection_events("nope").empty());
}

// Select All takes the scrollback too, draws the selection and tells the page
// as a finished mouse selection does.
TEST_F(PaneMouseTest, SelectAllSelectsTheScrollbackAndTellsThePage) {
  pane("t1", 10, 3);
  write_pane_vt("t1", "one\r\ntwo\r\nthree\r\nfour\r\nfive");
  app.clear_events();
  const int before = surfaces->find("t1")->frames;
  EXPECT_EQ(call(app, "ghostty_pane_select_all", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(pane_selection_text("t1"), "one\ntwo\nthree\nfour\nfive");
  EXPECT_GT(surfaces->find("t1")->frames, before);
  EXPECT_EQ(selection_events("t1"), (Events{{"main", true}}));
  EXPECT_EQ(call(app, "ghostty_pane_select_all", Json{{"id", "nope"}}).value, nullptr);
  EXPECT_TRUE(selection_events("nope").empty());
}

// Output that never touches the selected text leaves a selection alone, even
// one the user changes while that output is being written.
TEST_F(PaneMouseTest, ASelectionMadeWhileOutputComesInElsewhereStays) {
  pane("t1");
  write_pane_vt("t1", "hello brave new world");
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += "\x1b[24;1H" + std::to_string(i) + std::string(60, '-') + "\r";
  for (int i = 0; i < 240; ++i) {
    feed_pane_output(app, "t1", flood);
    mouse("t1", "press", cx(0, 0.1), cy(0));
    for (int col = 4; col <= 4 + i % 11; ++col) mouse("t1", "drag", cx(col, 0.9), cy(0));
    mouse("t1", "release", cx(4 + i % 11, 0.9), cy(0));
  }
  wait_pane_output();
  EXPECT_EQ(pane_selection_text("t1"), std::string("hello brave new world").substr(0, 5 + 239 % 11));
  for (const auto& [window, has] : selection_events("t1")) EXPECT_TRUE(has) << "the output ended a selection";
}

TEST(PaneWheel, LinesRoundHalfAwayFromZeroAndStayWithinFifty) {
  const struct {
    double dy;
    int32_t want;
  } cases[] = {
      {0.4, 0},   {0.49, 0},   {0.5, 1},    {-0.5, -1},   {2.5, 3},
      {-2.5, -3}, {-120, -50}, {50.4, 50},  {1e300, 50},  {-std::numeric_limits<double>::infinity(), -50},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(wheel_lines(c.dy), c.want) << c.dy;
}

TEST_F(PaneMouseTest, WheelGoesToTheProgramWhileItTracksOrShowsTheAlternateScreen) {
  struct Case {
    const char* name;
    std::string modes;
    int cols;
    double dy;
    int col, row;
    std::string want;
  };
  auto times = [](int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const Case cases[] = {
      {"sgr down", "\x1b[?1000h\x1b[?1006h", 80, 1, 2, 3, ESC + "[<65;3;4M"},
      {"sgr up, at most 10 reports", "\x1b[?1002h\x1b[?1006h", 80, -120, 0, 0, times(10, ESC + "[<64;1;1M")},
      {"half a line is one", "\x1b[?1003h\x1b[?1006h", 80, 0.5, 0, 0, ESC + "[<65;1;1M"},
      {"under half a line is nothing", "\x1b[?1000h\x1b[?1006h", 80, 0.4, 0, 0, ""},
      {"x10 bytes", "\x1b[?1000h", 80, 2, 2, 3, times(2, ESC + "[Ma#$")},
      {"x10 at column 300", "\x1b[?9h", 300, -1, 299, 0, ESC + "[M`\xff!"},
      {"outside the grid", "\x1b[?1000h\x1b[?1006h", 80, 1, 500, 500, ESC + "[<65;80;24M"},
      {"alternate screen: arrows", "\x1b[?1049h", 80, 3, 0, 0, times(3, ESC + "[B")},
      {"alternate screen: arrows up", "\x1b[?1047h", 80, -120, 0, 0, times(10, ESC + "[A")},
      {"alternate screen, application keys", "\x1b[?47h\x1b[?1h", 80, 1, 0, 0, ESC + "OB"},
      {"alternate screen, application keys up", "\x1b[?1049h\x1b[?1h", 80, -2, 0, 0, times(2, ESC + "OA")},
      {"tracking wins over the alternate screen", "\x1b[?1049h\x1b[?1000h\x1b[?1006h", 80, 1, 0, 0, ESC + "[<65;1;1M"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "w" + std::to_string(n++);
    pane(id, c.cols, 24);
    write_pane_vt(id, c.modes);
    EXPECT_EQ(wheel(id, c.dy, cx(c.col), cy(c.row)).value, nullptr);
    EXPECT_EQ(typed(id, c.want.size()), c.want) << c.name;
  }
}

TEST_F(PaneMouseTest, WheelScrollsTheViewportOtherwise) {
  pane("t1", 80, 24);
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\r\n";
  write_pane_vt("t1", lines);
  auto offset = [&] {
    size_t v = 0;
    ghostty_terminal_get(find_pane_engine("t1")->terminal, GHOSTTY_TERMINAL_DATA_VIEWPORT_OFFSET, &v);
    return v;
  };
  const int before = surfaces->find("t1")->frames;
  wheel("t1", -120);  // no position: the top-left cell
  EXPECT_EQ(offset(), 50u);
  EXPECT_GT(surfaces->find("t1")->frames, before);
  wheel("t1", 0.4);
  EXPECT_EQ(offset(), 50u);
  wheel("t1", 0.5);
  EXPECT_EQ(offset(), 49u);
  wheel("t1", 7.6, 10, 10);
  EXPECT_EQ(offset(), 41u);
  EXPECT_EQ(typed("t1"), "");
  // A pane without an engine: nothing happens.
  EXPECT_EQ(wheel("nope", 3).value, nullptr);
}

TEST_F(PaneMouseTest, FocusIsReportedOnlyWhenTheProgramAsksForIt) {
  ::testing::internal::CaptureStderr();
  call(app, "ghostty_pane_blur_all");  // no engines: nothing
  pane("t1");
  pane("t2");
  call(app, "ghostty_pane_focus", Json{{"id", "t1"}});
  call(app, "ghostty_pane_blur_all");
  EXPECT_EQ(typed("t1"), "");
  EXPECT_EQ(typed("t2"), "");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("focus report"), std::string::npos) << err;

  write_pane_vt("t1", "\x1b[?1004h");
  write_pane_vt("t2", "\x1b[?1004h");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(app, "ghostty_pane_focus", Json{{"id", "t1"}}).value, nullptr);
  EXPECT_EQ(call(app, "ghostty_pane_blur_all").value, nullptr);
  call(app, "ghostty_pane_focus", Json{{"id", "nope"}});
  EXPECT_EQ(typed("t1", 6), ESC + "[I" + ESC + "[O");
  EXPECT_EQ(typed("t2", 3), ESC + "[O");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[vt] focus report id=t1 gained\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vt] focus report id=t1 lost\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[vt] focus report id=t2 lost\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("id=nope"), std::string::npos) << err;

  write_pane_vt("t1", "\x1b[?1004l");
  call(app, "ghostty_pane_focus", Json{{"id", "t1"}});
  EXPECT_EQ(typed("t1"), "");
}

TEST_F(PaneMouseTest, PointerCommandChecksItsArguments) {
  const std::string prefix = "invalid args ";
  struct Case {
    Json body;
    std::optional<std::string> error;  // none: answers null
  };
  auto body = [](Json phase, Json button, Json clicks, Json mods) {
    return Json{{"id", "t1"}, {"phase", phase}, {"button", button}, {"x", 1.5}, {"y", 2}, {"clicks", clicks}, {"mods", mods}};
  };
  const Case cases[] = {
      {body("press", 0, 2, 9), std::nullopt},
      {body("drag", 0, nullptr, 0), std::nullopt},
      {body("release", 2, 1, 0), std::nullopt},
      {body("Press", 0, 1, 0), "unknown pointer phase: Press"},
      {body("press ", 0, 1, 0), "unknown pointer phase: press "},
      {body("", 0, 1, 0), "unknown pointer phase: "},
      {body(3, 0, 1, 0), prefix + "`phase` for command `ghostty_pane_mouse`: invalid type: integer `3`, expected a string"},
      {body("Press", 0, 1, 256), prefix + "`mods` for command `ghostty_pane_mouse`: invalid value: integer `256`, expected u8"},
      {body("press", 2.5, 1, 0), prefix + "`button` for command `ghostty_pane_mouse`: invalid type: floating point `2.5`, expected u8"},
      {body("drag", 0, -1, 0), prefix + "`clicks` for command `ghostty_pane_mouse`: invalid value: integer `-1`, expected u8"},
  };
  for (const auto& c : cases) {
    const Call r = call(app, "ghostty_pane_mouse", c.body);
    EXPECT_EQ(r.error, c.error) << c.body.dump();
    if (!c.error) {
      EXPECT_EQ(r.value, nullptr);
    }
  }
  const Call no_dy = call(app, "ghostty_pane_scroll", Json{{"id", "t1"}});
  ASSERT_TRUE(no_dy.error);
  EXPECT_EQ(no_dy.error->rfind("invalid args `dy` for command `ghostty_pane_scroll`", 0), 0u) << *no_dy.error;
}

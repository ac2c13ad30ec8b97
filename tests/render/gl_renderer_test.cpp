#include "render/gl_renderer.h"
#include "render/sprite_font.h"
#include "render/gl_context.h"
#include "render/snapshot_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavik {
namespace {

using testing::OffscreenGl;

// One offscreen context per test and a pane id of its own.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_font_size(13);
    gl_ = std::make_unique<OffscreenGl>(160, 108);
    if (!gl_->ok()) GTEST_SKIP() << "offscreen OpenGL unavailable: " << gl_->error();
    pane_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (gl_ && gl_->ok()) dispose_pane_gpu(pane_, true);
    gl_.reset();
    set_font_size(13);
    set_glyph_raster_budget_us(kGlyphRasterBudgetUs);
    set_texture_background_runs(kTextureBackgroundRuns);
  }

  void draw(const RenderSnapshot& snap) {
    // Frames until every glyph is made, as the pane's widget draws them.
    for (int i = 0; i < 64 && render_pane_frame(pane_, snap, kBackdrop); ++i) {
    }
    pixels_ = gl_->read();
  }
  Px at(int x, int y) const { return pixel_at(pixels_, gl_->width(), x, y); }

  static constexpr Rgb kBackdrop{0.2f, 0.4f, 0.6f};
  std::unique_ptr<OffscreenGl> gl_;
  std::string pane_;
  std::vector<uint8_t> pixels_;
};

TEST_F(RendererTest, DecorationsLieAtTheirRows) {
  // 13 px: cells 8 × 18, baseline 13, t = 1; a cell in row 2 starts at y = 36.
  struct Case {
    const char* name;
    void (*style)(SnapshotCell&);
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"underline", [](SnapshotCell& c) { c.underline = 1; }, {50}},
      {"double underline", [](SnapshotCell& c) { c.underline = 2; }, {50, 52}},
      {"strikethrough", [](SnapshotCell& c) { c.strikethrough = true; }, {45}},
      {"overline", [](SnapshotCell& c) { c.overline = true; }, {36}},
  };
  for (const Case& c : cases) {
    SnapshotBuilder b(20, 6);
    c.style(b.cell(2, 0));
    draw(b.snap);
    for (int y = 30; y < 60; ++y) {
      const bool inked = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
      EXPECT_EQ(at(3, y), inked ? kWhite : kBlack) << c.name << " row " << y;
      EXPECT_EQ(at(9, y), kBlack) << c.name << " next cell, row " << y;
    }
  }
}

TEST_F(RendererTest, UnderlineStylesAcrossTheCell) {
  // Columns 0..7 of the underline row 50 (curly: row 49 for even segments).
  struct Case {
    uint8_t style;
    const char* row49;
    const char* row50;
  };
  const Case cases[] = {
      {3, "##..##..", "..##..##"},
      {4, "........", "##..##.."},
      {5, "........", "#####..."},  // 0.6 × 8 = 4.8 px
  };
  for (const Case& c : cases) {
    SnapshotBuilder b(20, 6);
    b.cell(2, 0).underline = c.style;
    draw(b.snap);
    std::string r49, r50;
    for (int x = 0; x < 8; ++x) {
      r49 += at(x, 49) == kWhite ? '#' : '.';
      r50 += at(x, 50) == kWhite ? '#' : '.';
    }
    EXPECT_EQ(r49, c.row49) << int(c.style);
    EXPECT_EQ(r50, c.row50) << int(c.style);
  }
}

TEST_F(RendererTest, FullBlockFillsItsCellAndFaintDims) {
  SnapshotBuilder b(20, 6);
  SnapshotCell& block = b.cell(1, 2);
  block.codepoint = 0x2588;
  block.foreground = {1, 0, 0};
  SnapshotCell& faint = b.cell(1, 4);
  faint.codepoint = 0x2588;
  faint.foreground = {1, 0, 0};
  faint.faint = true;
  faint.strikethrough = true;
  faint.underline = 1;
  faint.underline_color = Rgb{0, 1, 0};
  draw(b.snap);
  for (int y = 10; y < 44; ++y)
    for (int x = 8; x < 32; ++x) {
      const bool inside = x >= 16 && x < 24 && y >= 18 && y < 36;
      ASSERT_EQ(at(x, y), inside ? (Px{255, 0, 0}) : kBlack) << x << "," << y;
    }
  // Glyph and strikethrough at 0.55 of the red; the explicit underline colour is not dimmed.
  EXPECT_EQ(at(33, 20), (Px{140, 0, 0}));
  EXPECT_EQ(at(33, 18 + 9), (Px{140, 0, 0}));
  EXPECT_EQ(at(33, 18 + 14), (Px{0, 255, 0}));
}

TEST_F(RendererTest, BackgroundQuadsOnlyForRealDifferences) {
  ASSERT_TRUE(setup_pane_gpu(pane_));
  SnapshotBuilder b(4, 1);
  b.snap.default_background = {0.5f, 0.5f, 0.5f};
  for (auto& cell : b.snap.rows[0]) cell.background = {0.5f, 0.5f, 0.5f};
  b.cell(0, 0).background = {0.501f, 0.5f, 0.5f};
  b.cell(0, 1).background = {0.5f, 0.4985f, 0.5f};
  EXPECT_EQ(frame_quads(b.snap).size(), 0u);  // the clear is the whole background
  b.cell(0, 2).background = {0.5f, 0.5f, 0.5025f};
  EXPECT_EQ(frame_quads(b.snap).size(), 1u);
}

// The whole frame is in the default background, also where an earlier frame
// had ink, though no quad but the clear puts it there.
TEST_F(RendererTest, EachFrameStartsFromTheDefaultBackground) {
  SnapshotBuilder b(20, 6);
  for (auto& row : b.snap.rows)
    for (auto& cell : row) cell.codepoint = 0x2588;
  draw(b.snap);
  ASSERT_EQ(at(3, 3), kWhite);
  SnapshotBuilder next(20, 6);
  next.snap.default_background = {0.2f, 0.4f, 0.8f};
  for (auto& row : next.snap.rows)
    for (auto& cell : row) cell.background = next.snap.default_background;
  draw(next.snap);
  for (int y = 0; y < gl_->height(); ++y)
    for (int x = 0; x < gl_->width(); ++x) ASSERT_EQ(at(x, y), (Px{51, 102, 204})) << x << "," << y;
}

TEST_F(RendererTest, RowsBelowTheFrameAreNotEmitted) {
  ASSERT_TRUE(setup_pane_gpu(pane_));
  SnapshotBuilder b(30, 10);  // 30 columns run past the 160-pixel width; they are still emitted
  b.snap.viewport_height = 100;
  for (auto& row : b.snap.rows)
    for (auto& cell : row) cell.background = {1, 1, 1};
  // Rows 0..5 (y = 0..90), each one run of white.
  EXPECT_EQ(frame_quads(b.snap).size(), 6u);
}

TEST_F(RendererTest, BackgroundRunsAreOneQuadUnderEveryGlyphOfTheRow) {
  ASSERT_TRUE(setup_pane_gpu(pane_));
  SnapshotBuilder b(20, 6);
  for (size_t c = 2; c < 8; ++c) b.cell(1, c).background = {0, 0, 1};
  b.cell(1, 5).background = {0, 1, 0};
  const std::vector<Quad> quads = frame_quads(b.snap);
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_EQ(quads[0].x, 16);
  EXPECT_EQ(quads[0].w, 24);  // columns 2..4
  EXPECT_EQ(quads[1].w, 8);   // 5
  EXPECT_EQ(quads[2].x, 48);  // 6..7
  EXPECT_EQ(quads[2].w, 16);

  // A selected wide character: its right half's background is its own cell,
  // which must not cover the glyph (a full block placed narrow first, so
  // the wide cell stretches it over both halves).
  b.cell(3, 0).codepoint = 0x2588;
  SnapshotCell& wide = b.cell(3, 10);
  wide.codepoint = 0x2588;
  wide.wide = true;
  wide.background = {0, 0, 1};
  b.cell(3, 11).codepoint = 0;
  b.cell(3, 11).background = {0, 0, 1};
  draw(b.snap);
  for (int x = 80; x < 96; ++x) EXPECT_EQ(at(x, 60), kWhite) << x;
  EXPECT_EQ(at(20, 20), (Px{0, 0, 255}));
  EXPECT_EQ(at(44, 20), (Px{0, 255, 0}));
}

// A frame of many background runs takes them from one texture of a texel a
// cell: its pixels must be those of the quads, whatever the cells hold.
TEST_F(RendererTest, TexturedBackgroundsDrawWhatTheQuadsDraw) {
  ASSERT_TRUE(setup_pane_gpu(pane_));
  SnapshotBuilder b(20, 5);  // 90 px of the 108: the last rows are the clear's
  b.snap.default_background = {0.1f, 0.1f, 0.2f};
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
  for (auto& row : b.snap.rows)
    for (auto& cell : row) {
      cell.background = {next() / 255.0f, next() / 255.0f, next() / 255.0f};
      cell.codepoint = 0x21 + next() % 90;
      cell.underline = next() % 7 == 0 ? 1 : 0;
      cell.bold = next() % 5 == 0;
    }
  b.cell(0, 3).background = {0.1f, 0.1f, 0.201f};      // within the tolerance of the default
  b.cell(0, 4).background = b.snap.default_background;  // the default itself
  b.cell(1, 7).background = {0.333f, 0.5f, 0.9999f};   // not from 8-bit channels
  b.cell(2, 10).codepoint = 0x2588;                     // a wide full block over two cells
  b.cell(2, 10).wide = true;
  b.cell(2, 11).codepoint = 0;
  b.snap.rows[4].resize(12);  // a short row
  b.snap.cursor = SnapshotCursor{5, 3};

  set_texture_background_runs(1u << 30);
  draw(b.snap);
  const std::vector<uint8_t> by_quads = pixels_;
  ASSERT_EQ(find_pane_gpu(pane_)->background_cols, 0u);
  set_texture_background_runs(0);
  draw(b.snap);
  ASSERT_EQ(find_pane_gpu(pane_)->background_cols, 20u);
  EXPECT_LT(find_pane_gpu(pane_)->quads.size(), frame_quads(b.snap).size() + 1);
  for (int y = 0; y < gl_->height(); ++y)
    for (int x = 0; x < gl_->width(); ++x) ASSERT_EQ(at(x, y), pixel_at(by_quads, gl_->width(), x, y)) << x << "," << y;
  // And back: the rows are built again with their background quads.
  set_texture_background_runs(1u << 30);
  draw(b.snap);
  EXPECT_EQ(find_pane_gpu(pane_)->background_cols, 0u);
  EXPECT_EQ(pixels_, by_quads);
}

TEST_F(RendererTest, WideCellsSpanTwoColumns) {
  // A one-tile full block drawn later in a wide cell is stretched over two cells.
  SnapshotBuilder b(20, 6);
  b.cell(0, 3).codepoint = 0x2588;
  SnapshotCell& wide = b.cell(2, 10);
  wide.codepoint = 0x2588;
  wide.wide = true;
  b.cell(2, 11).codepoint = 0;
  draw(b.snap);
  for (int x = 72; x < 104; ++x) EXPECT_EQ(at(x, 40), x >= 80 && x < 96 ? kWhite : kBlack) << x;
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 1u);

  // A new wide glyph never straddles two atlas rows.
  SharedGpu& gpu = *shared_gpu();
  gpu.next_slot = 63;
  SnapshotBuilder c(20, 6);
  c.cell(0, 0).codepoint = 0x2500;
  c.cell(0, 0).wide = true;
  draw(c.snap);
  const auto it = gpu.glyph_slots.find((uint64_t{0x2500} << 8) | 0);
  ASSERT_NE(it, gpu.glyph_slots.end());
  EXPECT_EQ(it->second.slot, 64u);
  EXPECT_EQ(it->second.tiles, 2);
  EXPECT_EQ(gpu.next_slot, 66u);
  // The two-tile image comes from the faces, not the procedural line.
  int inked = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 16; ++x) inked += at(x, y) != kBlack;
  EXPECT_GT(inked, 0);
  EXPECT_NE(*glyph_bitmap(0x2500, 0, 2), Coverage(16 * 18, 0));
}

// A cell of several code points draws its whole cluster: the acute over an
// e inks rows above it where a plain e beside it leaves them dark.
TEST_F(RendererTest, ACellDrawsItsWholeCluster) {
  SnapshotBuilder b(20, 6);
  b.cell(1, 2).codepoint = 'e';
  b.snap.set_cluster(b.cell(1, 4), U"e\u0301");
  b.snap.set_cluster(b.cell(1, 6), U" \u0301");  // a mark on a blank still draws
  draw(b.snap);
  int plain_top = 36, marked_top = 36, blank_ink = 0;
  for (int y = 18; y < 36; ++y)
    for (int x = 0; x < 8; ++x) {
      if (at(16 + x, y) != kBlack) plain_top = std::min(plain_top, y);
      if (at(32 + x, y) != kBlack) marked_top = std::min(marked_top, y);
      blank_ink += at(48 + x, y) != kBlack;
    }
  ASSERT_LT(plain_top, 36);
  EXPECT_LT(marked_top, plain_top - 1);
  EXPECT_GT(blank_ink, 0);
  EXPECT_EQ(shared_gpu()->cluster_slots.size(), 2u);
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 1u);
}

TEST_F(RendererTest, CursorBlockIsOpaque) {
  SnapshotBuilder b(20, 6);
  b.cell(1, 5).codepoint = 'X';
  b.snap.cursor = SnapshotCursor{5, 1};
  b.snap.cursor_color = {0, 0, 1};
  draw(b.snap);
  for (int y = 18; y < 36; ++y)
    for (int x = 40; x < 48; ++x) ASSERT_EQ(at(x, y), (Px{0, 0, 255})) << x << "," << y;
  EXPECT_EQ(at(39, 20), kBlack);
  EXPECT_EQ(at(48, 20), kBlack);
}

TEST_F(RendererTest, CursorOfAPaneWithoutTheKeyboardIsAnOutlineAroundItsCharacter) {
  SnapshotBuilder b(20, 6);
  b.cell(1, 5).codepoint = 0x2588;  // a full block, white
  b.snap.cursor = SnapshotCursor{5, 1};
  b.snap.cursor_color = {0, 0, 1};
  b.snap.cursor_hollow = true;
  draw(b.snap);
  for (auto [x, y] : {std::pair{40, 18}, {47, 18}, {40, 35}, {47, 35}, {43, 18}, {43, 35}, {40, 27}, {47, 27}})
    EXPECT_EQ(at(x, y), (Px{0, 0, 255})) << x << "," << y;
  EXPECT_EQ(at(43, 27), kWhite);
  EXPECT_EQ(at(39, 27), kBlack);
}

TEST_F(RendererTest, FullAtlasStillDrawsDecorationsAndStartsOverNextFrame) {
  SnapshotBuilder b(20, 6);
  b.cell(0, 0).codepoint = 0x2588;
  draw(b.snap);
  shared_gpu()->next_slot = kAtlasSlots;  // slots 1..4095 taken
  b.cell(0, 1).codepoint = 0x2589;
  b.cell(0, 1).underline = 1;
  draw(b.snap);
  EXPECT_EQ(at(2, 5), kWhite);   // the glyph already in the atlas
  EXPECT_EQ(at(10, 5), kBlack);  // no room for the new one
  EXPECT_EQ(at(10, 14), kWhite);  // its underline
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 1u);
  // The next frame finds an empty atlas and places both again.
  const uint64_t generation = shared_gpu()->generation;
  draw(b.snap);
  EXPECT_EQ(shared_gpu()->generation, generation + 1);
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 2u);
  EXPECT_EQ(at(2, 5), kWhite);
  EXPECT_EQ(at(10, 5), kWhite);
}

GLint texture_height(uint32_t texture) {
  GLint h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  return h;
}

// Two panes in one context, as GTK's panes of one display share their objects.
TEST_F(RendererTest, PanesShareOneAtlasThatOutlivesAnyButTheLast) {
  const std::string other = pane_ + "-other";
  SnapshotBuilder a(20, 6), b(20, 6);
  a.cell(0, 0).codepoint = 0x2588;
  b.cell(1, 1).codepoint = 0x2588;
  b.cell(1, 2).codepoint = 'B';
  draw(a.snap);
  const uint32_t atlas = shared_gpu()->atlas;
  render_pane_frame(other, b.snap, kBackdrop);
  EXPECT_EQ(shared_gpu()->atlas, atlas);
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 2u);  // the full block once for both
  EXPECT_NE(find_pane_gpu(pane_)->vao, find_pane_gpu(other)->vao);

  // A font size change makes the one atlas again, for both panes.
  ASSERT_TRUE(set_font_size(14));
  draw(a.snap);
  render_pane_frame(other, b.snap, kBackdrop);
  EXPECT_EQ(shared_gpu()->atlas_font_size, 14);
  EXPECT_EQ(texture_height(shared_gpu()->atlas), 64 * static_cast<GLint>(current_cell_metrics().cell_height));
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 2u);
  ASSERT_TRUE(set_font_size(13));

  dispose_pane_gpu(pane_, true);
  ASSERT_NE(shared_gpu(), nullptr);
  EXPECT_TRUE(glIsTexture(shared_gpu()->atlas));
  render_pane_frame(other, b.snap, kBackdrop);
  pixels_ = gl_->read();
  EXPECT_EQ(at(2, 5), kBlack);    // the first pane's frame is gone
  EXPECT_EQ(at(10, 20), kWhite);  // the other draws on
  int inked = 0;
  for (int y = 18; y < 36; ++y)
    for (int x = 16; x < 24; ++x) inked += at(x, y) != kBlack;
  EXPECT_GT(inked, 0);

  dispose_pane_gpu(other, true);
  EXPECT_EQ(shared_gpu(), nullptr);
}

TEST_F(RendererTest, FontSizeChangeRebuildsTheAtlas) {
  SnapshotBuilder b(20, 6);
  b.cell(0, 0).codepoint = 'A';
  draw(b.snap);
  GLint w = 0;
  glBindTexture(GL_TEXTURE_2D, shared_gpu()->atlas);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(texture_height(shared_gpu()->atlas), 1152);

  ASSERT_TRUE(set_font_size(14));
  b.cell(0, 1).codepoint = 'B';
  draw(b.snap);
  SharedGpu* gpu = shared_gpu();
  EXPECT_EQ(gpu->atlas_font_size, 14);
  EXPECT_EQ(gpu->glyph_slots.size(), 2u);
  EXPECT_EQ(gpu->next_slot, 3u);
  glBindTexture(GL_TEXTURE_2D, gpu->atlas);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(texture_height(gpu->atlas), 1216);
}

// A row whose cells and frame are as last time keeps its quads; the test
// marks row 0's kept quads red to see whether they were kept.
TEST_F(RendererTest, OnlyChangedRowsAreBuiltAgain) {
  struct Case {
    const char* name;
    void (*change)(SnapshotBuilder&);
    bool row0_kept;
    int inked_x = 2, inked_y = 23;  // a pixel the changed frame inks (row 1's block unless said)
  };
  const Case cases[] = {
      {"nothing", [](SnapshotBuilder&) {}, true},
      {"another row", [](SnapshotBuilder& b) { b.cell(2, 0).codepoint = 0x2588; }, true, 2, 41},
      {"cursor onto row 0", [](SnapshotBuilder& b) { b.snap.cursor = SnapshotCursor{5, 0}; }, true, 42, 5},
      {"row 0 selected", [](SnapshotBuilder& b) { b.cell(0, 3).background = {0.5f, 0.5f, 0.5f}; }, false},
      {"row 0 text", [](SnapshotBuilder& b) { b.cell(0, 1).codepoint = 0x2588; }, false, 10, 5},
      {"row 0 mark", [](SnapshotBuilder& b) { b.snap.set_cluster(b.cell(0, 0), U"\u2588\u0301"); }, false},
      {"row 0 colour", [](SnapshotBuilder& b) { b.cell(0, 0).foreground = {0, 1, 0}; }, false},
      {"scrolled", [](SnapshotBuilder& b) { std::rotate(b.snap.rows.begin(), b.snap.rows.begin() + 1, b.snap.rows.end()); },
       false, 2, 5},
      {"wider", [](SnapshotBuilder& b) { for (auto& row : b.snap.rows) row.resize(row.size() + 1, row.back()); }, false},
      {"default background", [](SnapshotBuilder& b) { b.snap.default_background = {0, 0, 0.2f}; }, false},
  };
  for (const Case& c : cases) {
    SnapshotBuilder b(20, 6);
    b.cell(0, 0).codepoint = 0x2588;
    b.cell(1, 0).codepoint = 0x2589;  // unlike row 0, so a scroll changes row 0
    draw(b.snap);
    PaneGpu& gpu = *find_pane_gpu(pane_);
    ASSERT_EQ(gpu.rows.size(), 6u);
    ASSERT_EQ(gpu.rows[0].count, 1u);
    gpu.quads[gpu.rows[0].first].color = {1, 0, 0};
    c.change(b);
    draw(b.snap);
    if (c.row0_kept) {
      EXPECT_EQ(at(2, 5), (Px{255, 0, 0})) << c.name;
    } else {
      EXPECT_NE(at(2, 5), (Px{255, 0, 0})) << c.name;
    }
    EXPECT_EQ(at(c.inked_x, c.inked_y), kWhite) << c.name;
    dispose_pane_gpu(pane_, true);
  }
  // A new font size builds every row again.
  SnapshotBuilder b(20, 6);
  b.cell(0, 0).codepoint = 0x2588;
  draw(b.snap);
  find_pane_gpu(pane_)->quads[0].color = {1, 0, 0};
  ASSERT_TRUE(set_font_size(14));
  draw(b.snap);
  EXPECT_EQ(at(2, 5), kWhite);
}

// A frame of many new glyphs makes only some; the caller draws more frames
// until all are there.
TEST_F(RendererTest, NewGlyphsBeyondTheBudgetWaitForTheNextFrame) {
  ASSERT_TRUE(set_font_size(15));  // an empty glyph cache
  set_glyph_raster_budget_us(0);   // one new glyph a frame
  SnapshotBuilder b(20, 6);
  const char32_t text[] = U"AZ#";
  for (int i = 0; i < 3; ++i) b.cell(0, static_cast<size_t>(i * 2)).codepoint = text[i];
  const auto inked_cells = [&] {
    pixels_ = gl_->read();
    const int cw = static_cast<int>(current_cell_metrics().cell_width);
    int cells = 0;
    for (int i = 0; i < 3; ++i) {
      bool ink = false;
      for (int y = 0; y < 18; ++y)
        for (int x = i * 2 * cw; x < (i * 2 + 1) * cw; ++x) ink = ink || at(x, y) != kBlack;
      cells += ink;
    }
    return cells;
  };
  EXPECT_TRUE(render_pane_frame(pane_, b.snap, kBackdrop));
  EXPECT_EQ(inked_cells(), 1);
  EXPECT_TRUE(render_pane_frame(pane_, b.snap, kBackdrop));
  EXPECT_EQ(inked_cells(), 2);
  EXPECT_FALSE(render_pane_frame(pane_, b.snap, kBackdrop));
  EXPECT_EQ(inked_cells(), 3);
  EXPECT_FALSE(render_pane_frame(pane_, b.snap, kBackdrop));  // all made: nothing left
}

TEST_F(RendererTest, NoSnapshotClearsToTheBackdrop) {
  render_pane_frame(pane_, std::nullopt, kBackdrop);
  pixels_ = gl_->read();
  EXPECT_EQ(at(0, 0), (Px{51, 102, 153}));
  EXPECT_EQ(at(159, 107), (Px{51, 102, 153}));
  EXPECT_EQ(find_pane_gpu(pane_), nullptr);  // made at the first frame with a snapshot
  draw(SnapshotBuilder(2, 2).snap);
  EXPECT_NE(find_pane_gpu(pane_), nullptr);
  EXPECT_EQ(at(0, 0), kBlack);
}

TEST_F(RendererTest, InvisibleCellsKeepOnlyTheirBackground) {
  SnapshotBuilder b(20, 6);
  SnapshotCell& cell = b.cell(0, 0);
  cell.codepoint = 0x2588;
  cell.invisible = true;
  cell.underline = 1;
  cell.background = {0, 1, 0};
  draw(b.snap);
  EXPECT_EQ(at(3, 5), (Px{0, 255, 0}));
  EXPECT_EQ(at(3, 14), (Px{0, 255, 0}));
}

TEST_F(RendererTest, AGlyphIsOneQuadOverTheInkedPartOfItsTiles) {
  ASSERT_TRUE(setup_pane_gpu(pane_));
  SnapshotBuilder b(20, 6);
  b.cell(1, 2).codepoint = 0x2588;  // full block, slot 1: right of the solid tile
  b.cell(1, 2).foreground = {0.5f, 0.25f, 1};
  b.cell(1, 3).codepoint = 0x2584;  // lower half block, slot 2
  b.cell(1, 4).codepoint = 0x2800;  // blank braille: nothing inked
  const std::vector<Quad> quads = frame_quads(b.snap);
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0], (Quad{16, 18, 8, 18, TexRect{1 / 64.0f, 0, 2 / 64.0f, 1 / 64.0f}, Rgb{0.5f, 0.25f, 1}}));
  EXPECT_EQ(quads[1], (Quad{24, 27, 8, 9, TexRect{2 / 64.0f, 9 / 1152.0f, 3 / 64.0f, 18 / 1152.0f}, Rgb{1, 1, 1}}));
  EXPECT_EQ(shared_gpu()->glyph_slots.size(), 3u);  // the blank one too, so it is not looked for again
}

TEST(DecorationThickness, FollowsTheFontSize) {
  const std::pair<double, float> cases[] = {{13, 1}, {19, 1}, {19.5, 2}, {32, 2}, {8, 1}};
  for (auto [size, t] : cases) {
    set_font_size(size);
    EXPECT_EQ(decoration_thickness(), t) << size;
  }
  set_font_size(13);
}

}  // namespace
}  // namespace tavik

#include "gl_renderer.h"
#include "sprite_font.h"
#include "render/gl_context.h"
#include "render/snapshot_builder.h"

#include <gtest/gtest.h>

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
  }

  void draw(const RenderSnapshot& snap) {
    render_pane_frame(pane_, snap, kBackdrop);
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
  PaneGpu& gpu = *find_pane_gpu(pane_);
  SnapshotBuilder b(4, 1);
  b.snap.default_background = {0.5f, 0.5f, 0.5f};
  for (auto& cell : b.snap.rows[0]) cell.background = {0.5f, 0.5f, 0.5f};
  b.cell(0, 0).background = {0.501f, 0.5f, 0.5f};
  b.cell(0, 1).background = {0.5f, 0.4985f, 0.5f};
  EXPECT_EQ(frame_vertices(gpu, b.snap).size(), 42u);  // the full-frame quad alone
  b.cell(0, 2).background = {0.5f, 0.5f, 0.5025f};
  EXPECT_EQ(frame_vertices(gpu, b.snap).size(), 84u);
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
  PaneGpu& gpu = *find_pane_gpu(pane_);
  SnapshotBuilder b(30, 10);  // 30 columns run past the 160-pixel width; they are still emitted
  b.snap.viewport_height = 100;
  for (auto& row : b.snap.rows)
    for (auto& cell : row) cell.background = {1, 1, 1};
  // Rows 0..5 (y = 0..90) × 30 cells, plus the frame quad.
  EXPECT_EQ(frame_vertices(gpu, b.snap).size(), (1u + 6u * 30u) * 42u);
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
  EXPECT_EQ(find_pane_gpu(pane_)->glyph_slots.size(), 1u);

  // A new wide glyph never straddles two atlas rows.
  PaneGpu& gpu = *find_pane_gpu(pane_);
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

TEST_F(RendererTest, FullAtlasStillDrawsDecorations) {
  SnapshotBuilder b(20, 6);
  b.cell(0, 0).codepoint = 0x2588;
  draw(b.snap);
  find_pane_gpu(pane_)->next_slot = kAtlasSlots;  // slots 1..4095 taken
  b.cell(0, 1).codepoint = 0x2589;
  b.cell(0, 1).underline = 1;
  draw(b.snap);
  EXPECT_EQ(at(2, 5), kWhite);   // the glyph already in the atlas
  EXPECT_EQ(at(10, 5), kBlack);  // no room for the new one
  EXPECT_EQ(at(10, 14), kWhite);  // its underline
  EXPECT_EQ(find_pane_gpu(pane_)->glyph_slots.size(), 1u);
}

TEST_F(RendererTest, FontSizeChangeRebuildsTheAtlas) {
  SnapshotBuilder b(20, 6);
  b.cell(0, 0).codepoint = 'A';
  draw(b.snap);
  PaneGpu* gpu = find_pane_gpu(pane_);
  const uint32_t before = gpu->atlas;
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, before);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 1152);

  ASSERT_TRUE(set_font_size(14));
  b.cell(0, 1).codepoint = 'B';
  draw(b.snap);
  gpu = find_pane_gpu(pane_);
  EXPECT_EQ(gpu->atlas_font_size, 14);
  EXPECT_EQ(gpu->glyph_slots.size(), 2u);
  EXPECT_EQ(gpu->next_slot, 3u);
  glBindTexture(GL_TEXTURE_2D, gpu->atlas);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 1216);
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

TEST(PushQuad, SixVerticesInTriangleOrder) {
  std::vector<float> v;
  push_quad(v, 1, 2, 3, 4, TexRect{0.1f, 0.2f, 0.3f, 0.4f}, Rgb{0.5f, 0.6f, 0.7f});
  const std::vector<float> want = {
      1, 2, 0.1f, 0.2f, 0.5f, 0.6f, 0.7f,  4, 2, 0.3f, 0.2f, 0.5f, 0.6f, 0.7f,  4, 6, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f,
      1, 2, 0.1f, 0.2f, 0.5f, 0.6f, 0.7f,  4, 6, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f,  1, 6, 0.1f, 0.4f, 0.5f, 0.6f, 0.7f,
  };
  EXPECT_EQ(v, want);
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

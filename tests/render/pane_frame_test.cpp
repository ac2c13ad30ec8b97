/*
 * Feeds escape sequences to a real Ghostty terminal and checks the RenderSnapshot taken from it.
 * Engine owns the terminal and its render state; a test writes bytes, may set a selection or
 * scroll, then takes a snapshot and inspects cells, colours and cursor by zero-based row and
 * column. After further writes or scrolling the tests take a new snapshot. The last test passes a
 * snapshot on to the OpenGL renderer and checks single pixels.
 */
#include "render/pane_frame.h"
#include "render/gl_renderer.h"
#include "render/sprite_font.h"
#include "render/gl_context.h"
#include "render/snapshot_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <string_view>

namespace tavik {
namespace {

// A real engine with its render state, fed escape sequences.
class Engine {
 public:
  // The default 20 × 4 grid goes with the 160 × 72 viewport that snapshot() passes, which works
  // out at 8 × 18 pixels per cell. Black and white are set explicitly so that colour checks do not
  // depend on the engine's own defaults.
  explicit Engine(uint16_t cols = 20, uint16_t rows = 4) {
    GhosttyTerminalOptions options{cols, rows, 100};
    ok_ = ghostty_terminal_new(nullptr, &terminal_, options) == GHOSTTY_SUCCESS &&
          ghostty_render_state_new(nullptr, &state_) == GHOSTTY_SUCCESS;
    const GhosttyColorRgb black{0, 0, 0}, white{255, 255, 255};
    ghostty_terminal_set(terminal_, GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, &black);
    ghostty_terminal_set(terminal_, GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND, &white);
  }
  ~Engine() {
    if (state_) ghostty_render_state_free(state_);
    if (terminal_) ghostty_terminal_free(terminal_);
  }
  bool ok() const { return ok_; }
  void write(std::string_view bytes) {
    ghostty_terminal_vt_write(terminal_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void select_all() {
    GhosttySelection selection{};
    selection.size = sizeof selection;
    ASSERT_EQ(ghostty_terminal_select_all(terminal_, &selection), GHOSTTY_SUCCESS);
    ASSERT_EQ(ghostty_terminal_set(terminal_, GHOSTTY_TERMINAL_OPT_SELECTION, &selection), GHOSTTY_SUCCESS);
  }
  RenderSnapshot snapshot(const std::optional<std::array<uint8_t, 3>>& selection = std::nullopt) {
    auto snap = snapshot_render_state("pane-1", terminal_, state_, selection, 160, 72);
    // Not ASSERT_TRUE, because a fatal assertion cannot be used in a function that returns a
    // value. A failed snapshot is recorded and the caller gets a default-constructed one.
    EXPECT_TRUE(snap);
    return snap ? *snap : RenderSnapshot{};
  }
  GhosttyRenderState state() const { return state_; }
  void scroll_to_top() {
    GhosttyTerminalScrollViewport top{};
    top.tag = GHOSTTY_SCROLL_VIEWPORT_TOP;
    ASSERT_EQ(ghostty_terminal_scroll_viewport(terminal_, top), GHOSTTY_SUCCESS);
  }

 private:
  GhosttyTerminal terminal_ = nullptr;
  GhosttyRenderState state_ = nullptr;
  bool ok_ = false;
};

constexpr Rgb kBlackRgb{0, 0, 0}, kWhiteRgb{1, 1, 1};

TEST(Snapshot, CopiesTheViewportWithDefaultsAndCursor) {
  Engine e;
  ASSERT_TRUE(e.ok());
  e.write("hi\r\nthere");
  const RenderSnapshot s = e.snapshot();
  EXPECT_EQ(s.viewport_width, 160);
  EXPECT_EQ(s.viewport_height, 72);
  EXPECT_EQ(s.default_background, kBlackRgb);
  EXPECT_EQ(s.default_foreground, kWhiteRgb);
  EXPECT_EQ(s.cursor_color, kWhiteRgb);  // no cursor colour set: the foreground
  ASSERT_EQ(s.rows.size(), 4u);
  ASSERT_EQ(s.rows[0].size(), 20u);
  EXPECT_EQ(s.rows[0][0].codepoint, U'h');
  EXPECT_EQ(s.rows[0][1].codepoint, U'i');
  EXPECT_EQ(s.rows[0][2].codepoint, 0x20u);  // blank
  EXPECT_EQ(s.rows[1][4].codepoint, U'e');
  EXPECT_EQ(s.rows[0][0].foreground, kWhiteRgb);
  EXPECT_EQ(s.rows[0][0].background, kBlackRgb);
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(*s.cursor, (SnapshotCursor{5, 1}));

  // Everything is marked clean afterwards.
  uint32_t dirty = 99;
  ASSERT_EQ(ghostty_render_state_get(e.state(), GHOSTTY_RENDER_STATE_DATA_DIRTY, &dirty), GHOSTTY_SUCCESS);
  EXPECT_EQ(dirty, uint32_t{GHOSTTY_RENDER_STATE_DIRTY_FALSE});
}

TEST(Snapshot, StyleFlagsAndColours) {
  Engine e;
  ASSERT_TRUE(e.ok());
  // Each letter has a column and an attribute of its own, with resets between them, so a flag in a
  // neighbouring cell means it leaked. Columns 6 and 7 hold K with and without blink; column 8 has
  // direct foreground and background colours.
  e.write("\x1b[1mB\x1b[0m\x1b[3mI\x1b[0m\x1b[2mF\x1b[0m\x1b[8mH\x1b[0m\x1b[9mS\x1b[0m\x1b[53mO\x1b[0m"
          "\x1b[5mK\x1b[0mK\x1b[38;2;10;20;30;48;2;40;50;60mC\x1b[0m");
  // Kept in a named variable because row is a reference into it; taking rows[0] from a temporary
  // snapshot would leave row dangling.
  const RenderSnapshot snap = e.snapshot();
  const auto& row = snap.rows[0];
  EXPECT_TRUE(row[0].bold);
  EXPECT_TRUE(row[1].italic);
  EXPECT_TRUE(row[2].faint);
  EXPECT_TRUE(row[3].invisible);
  EXPECT_TRUE(row[4].strikethrough);
  EXPECT_TRUE(row[5].overline);
  EXPECT_FALSE(row[0].italic || row[1].bold || row[2].invisible);
  // Blink changes nothing in the snapshot.
  SnapshotCell blink = row[6], plain = row[7];
  EXPECT_EQ(blink.codepoint, plain.codepoint);
  EXPECT_EQ(blink.foreground, plain.foreground);
  EXPECT_EQ(blink.background, plain.background);
  EXPECT_EQ(blink.bold || blink.italic || blink.faint || blink.invisible, false);
  EXPECT_EQ(row[8].foreground, rgb_from_bytes(10, 20, 30));
  EXPECT_EQ(row[8].background, rgb_from_bytes(40, 50, 60));
}

TEST(Snapshot, UnderlineStyleAndColour) {
  Engine e;
  ASSERT_TRUE(e.ok());
  // A gets a direct RGB underline colour, B palette entry 9. C to F have no reset between them:
  // each 4:n replaces the style before it, giving 2 to 5. The reset before G brings the style back
  // to 0.
  e.write("\x1b[4;58;2;10;20;30mA\x1b[0m\x1b[4;58;5;9mB\x1b[0m\x1b[4:2mC\x1b[4:3mD\x1b[4:4mE\x1b[4:5mF\x1b[0mG");
  const RenderSnapshot snap = e.snapshot();
  const auto& row = snap.rows[0];
  EXPECT_EQ(row[0].underline, 1);
  ASSERT_TRUE(row[0].underline_color);
  EXPECT_EQ(*row[0].underline_color, rgb_from_bytes(10, 20, 30));
  EXPECT_EQ(row[1].underline, 1);
  EXPECT_FALSE(row[1].underline_color);  // a palette colour counts as none
  EXPECT_EQ(row[2].underline, 2);
  EXPECT_EQ(row[3].underline, 3);
  EXPECT_EQ(row[4].underline, 4);
  EXPECT_EQ(row[5].underline, 5);
  EXPECT_EQ(row[6].underline, 0);
}

TEST(Snapshot, WideCharactersAndClusters) {
  Engine e;
  ASSERT_TRUE(e.ok());
  // The literal is split because e is a hexadecimal digit: unsplit, it would be read as part of
  // the \xad escape.
  e.write("\xe4\xb8\xad" "e\xcc\x81");  // 中 then e + combining acute
  const RenderSnapshot snap = e.snapshot();
  const auto& row = snap.rows[0];
  EXPECT_EQ(row[0].codepoint, 0x4E2Du);
  EXPECT_TRUE(row[0].wide);
  // The wide character fills columns 0 and 1; its right half reads as code point 0 and is not
  // itself wide, so e lands in column 2.
  EXPECT_EQ(row[1].codepoint, 0u);
  EXPECT_FALSE(row[1].wide);
  EXPECT_EQ(row[2].codepoint, U'e');
  EXPECT_FALSE(row[2].wide);
}

// Every code point of a cell's cluster reaches the snapshot, in order; a
// cell of one code point keeps it alone.
TEST(Snapshot, KeepsEachCellsWholeCluster) {
  // Columns count cells, not code points: combining marks take no column, so in the first text e,
  // n and a stand at 0, 2 and 4 with blanks between them.
  struct Case {
    const char* bytes;
    size_t column;
    std::u32string cluster;  // empty: one code point
    uint32_t codepoint;
  };
  const Case cases[] = {
      {"e\u0301 n\u0303 a\u0308", 0, U"e\u0301", U'e'},
      {"e\u0301 n\u0303 a\u0308", 2, U"n\u0303", U'n'},
      {"e\u0301 n\u0303 a\u0308", 4, U"a\u0308", U'a'},
      {"e\u0301 n\u0303 a\u0308", 1, U"", U' '},
      {"x\u0323\u0302y", 0, U"x\u0323\u0302", U'x'},                        // two marks
      {"x\u0323\u0302y", 1, U"", U'y'},
      {"\u1100\u1161\u11a8", 0, U"\u1100\u1161\u11a8", 0x1100},                // Hangul jamo: one syllable
      {"\u0915\u094d", 0, U"\u0915\u094d", 0x0915},                             // Devanagari ka + virama
      {"\U0001F469\u200d\U0001F4BB", 0, U"\U0001F469\u200d\U0001F4BB", 0x1F469},  // a ZWJ sequence
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_TRUE(e.ok());
    e.write(c.bytes);  // UTF-8
    const RenderSnapshot snap = e.snapshot();
    const SnapshotCell& cell = snap.rows[0][c.column];
    EXPECT_EQ(cell.codepoint, c.codepoint) << c.bytes << " column " << c.column;
    EXPECT_EQ(snap.cluster_of(cell), c.cluster) << c.bytes << " column " << c.column;
  }
}

TEST(Snapshot, CursorCoversTheWholeWideCharacter) {
  Engine e;
  ASSERT_TRUE(e.ok());
  e.write("abcdef\xe4\xb8\xad\x1b[1;8H");  // wide char in columns 6-7, cursor on its right half
  auto s = e.snapshot();
  ASSERT_TRUE(s.cursor);
  // The escape counts from 1, so 1;8 is column 7, the right half; the snapshot reports the left
  // half, column 6.
  EXPECT_EQ(*s.cursor, (SnapshotCursor{6, 0}));
  e.write("\x1b[?25l");
  EXPECT_FALSE(e.snapshot().cursor);
}

TEST(Snapshot, CursorScrolledOutOfTheViewport) {
  Engine e(20, 2);
  ASSERT_TRUE(e.ok());
  // Five lines on a two-row screen push 1, 2 and 3 into the scrollback. The cursor stays on the
  // row of 5, so scrolling to the top shows 1 and 2 without it.
  e.write("1\r\n2\r\n3\r\n4\r\n5");
  ASSERT_TRUE(e.snapshot().cursor);
  e.scroll_to_top();  // the cursor's row is now below the viewport
  const RenderSnapshot s = e.snapshot();
  EXPECT_FALSE(s.cursor);
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0][0].codepoint, U'1');
}

TEST(Snapshot, SelectionColour) {
  struct Case {
    std::optional<std::array<uint8_t, 3>> theme;
    Rgb want;
  };
  const Case cases[] = {
      {std::nullopt, {0.5f, 0.5f, 0.5f}},  // mean of black and white
      {std::array<uint8_t, 3>{0xAA, 0xBB, 0xCC}, rgb_from_bytes(0xAA, 0xBB, 0xCC)},
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_TRUE(e.ok());
    // Columns 0 and 1 are plain, 2 and 3 inverse, so row[0] and row[2] cover both cases. The
    // selection is made after the write so that it spans the finished text.
    e.write("ab\x1b[7mcd\x1b[0m");
    e.select_all();
    const RenderSnapshot snap = e.snapshot(c.theme);
    const auto& row = snap.rows[0];
    EXPECT_EQ(row[0].background, c.want);
    EXPECT_EQ(row[0].foreground, kWhiteRgb);  // the foreground stays
    // Inverse and selected: the selection behind, the former background in front.
    EXPECT_EQ(row[2].background, c.want);
    EXPECT_EQ(row[2].foreground, kBlackRgb);
  }
}

TEST(Snapshot, EngineOutputReachesThePixels) {
  testing::OffscreenGl gl(160, 72);
  if (!gl.ok()) GTEST_SKIP() << "offscreen OpenGL unavailable: " << gl.error();
  set_font_size(13);
  Engine e;
  ASSERT_TRUE(e.ok());
  // Red background in column 0, a full block in green in column 1, underline in column 2.
  e.write("\x1b[41m \x1b[0m\x1b[32m\xe2\x96\x88\x1b[0m\x1b[4m \x1b[0m\x1b[?25l");
  const RenderSnapshot frame = e.snapshot();
  // Draws again for as long as render_pane_frame returns true; the limit of 64 keeps a frame that
  // never settles from hanging the test.
  for (int i = 0; i < 64 && render_pane_frame("engine-pixels", frame, Rgb{}); ++i) {
  }
  const auto px = gl.read();
  dispose_pane_gpu("engine-pixels", true);
  GhosttyColorRgb palette[256];
  // SGR 41 and 32 select palette entries 1 and 2, and the test leaves the engine's palette alone,
  // so the library's defaults give the expected colours.
  ASSERT_EQ(ghostty_color_palette_default(palette), GHOSTTY_SUCCESS);
  // With cells 8 pixels wide, x = 4, 12 and 20 fall in the middle of columns 0, 1 and 2.
  EXPECT_EQ(pixel_at(px, 160, 4, 9), (Px{palette[1].r, palette[1].g, palette[1].b}));
  EXPECT_EQ(pixel_at(px, 160, 12, 9), (Px{palette[2].r, palette[2].g, palette[2].b}));
  EXPECT_EQ(pixel_at(px, 160, 20, 14), kWhite);  // underline row: baseline 13 + 1
  EXPECT_EQ(pixel_at(px, 160, 20, 13), kBlack);
}

}  // namespace
}  // namespace tavik

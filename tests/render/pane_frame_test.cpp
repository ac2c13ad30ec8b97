#include "pane_frame.h"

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

constexpr Rgb kBlack{0, 0, 0}, kWhite{1, 1, 1};

TEST(Snapshot, CopiesTheViewportWithDefaultsAndCursor) {
  Engine e;
  ASSERT_TRUE(e.ok());
  e.write("hi\r\nthere");
  const RenderSnapshot s = e.snapshot();
  EXPECT_EQ(s.viewport_width, 160);
  EXPECT_EQ(s.viewport_height, 72);
  EXPECT_EQ(s.default_background, kBlack);
  EXPECT_EQ(s.default_foreground, kWhite);
  EXPECT_EQ(s.cursor_color, kWhite);  // no cursor colour set: the foreground
  ASSERT_EQ(s.rows.size(), 4u);
  ASSERT_EQ(s.rows[0].size(), 20u);
  EXPECT_EQ(s.rows[0][0].codepoint, U'h');
  EXPECT_EQ(s.rows[0][1].codepoint, U'i');
  EXPECT_EQ(s.rows[0][2].codepoint, 0x20u);  // blank
  EXPECT_EQ(s.rows[1][4].codepoint, U'e');
  EXPECT_EQ(s.rows[0][0].foreground, kWhite);
  EXPECT_EQ(s.rows[0][0].background, kBlack);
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
  e.write("\x1b[1mB\x1b[0m\x1b[3mI\x1b[0m\x1b[2mF\x1b[0m\x1b[8mH\x1b[0m\x1b[9mS\x1b[0m\x1b[53mO\x1b[0m"
          "\x1b[5mK\x1b[0mK\x1b[38;2;10;20;30;48;2;40;50;60mC\x1b[0m");
  const auto& row = e.snapshot().rows[0];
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
  e.write("\x1b[4;58;2;10;20;30mA\x1b[0m\x1b[4;58;5;9mB\x1b[0m\x1b[4:2mC\x1b[4:3mD\x1b[4:4mE\x1b[4:5mF\x1b[0mG");
  const auto& row = e.snapshot().rows[0];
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
  e.write("\xe4\xb8\xad" "e\xcc\x81");  // 中 then e + combining acute
  const auto& row = e.snapshot().rows[0];
  EXPECT_EQ(row[0].codepoint, 0x4E2Du);
  EXPECT_TRUE(row[0].wide);
  EXPECT_EQ(row[1].codepoint, 0u);
  EXPECT_FALSE(row[1].wide);
  EXPECT_EQ(row[2].codepoint, U'e');
  EXPECT_FALSE(row[2].wide);
}

TEST(Snapshot, CursorCoversTheWholeWideCharacter) {
  Engine e;
  ASSERT_TRUE(e.ok());
  e.write("abcdef\xe4\xb8\xad\x1b[1;8H");  // wide char in columns 6-7, cursor on its right half
  auto s = e.snapshot();
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(*s.cursor, (SnapshotCursor{6, 0}));
  e.write("\x1b[?25l");
  EXPECT_FALSE(e.snapshot().cursor);
}

TEST(Snapshot, CursorScrolledOutOfTheViewport) {
  Engine e(20, 2);
  ASSERT_TRUE(e.ok());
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
    e.write("ab\x1b[7mcd\x1b[0m");
    e.select_all();
    const auto& row = e.snapshot(c.theme).rows[0];
    EXPECT_EQ(row[0].background, c.want);
    EXPECT_EQ(row[0].foreground, kWhite);  // the foreground stays
    // Inverse and selected: the selection behind, the former background in front.
    EXPECT_EQ(row[2].background, c.want);
    EXPECT_EQ(row[2].foreground, kBlack);
  }
}

}  // namespace
}  // namespace tavik

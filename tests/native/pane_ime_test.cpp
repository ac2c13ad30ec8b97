// Input-method text in native panes: which key presses the method keeps
// from the page, and the preedit drawn at the cursor.
#include "native/pane_ime.h"

#include <gtest/gtest.h>

using namespace tavik;

// The page gets a key in two cases: the method did not handle it, or it committed exactly the
// key's own character with no composition open. The outcome's flags read handled, composing
// before, composing after; the committed text follows.
TEST(PaneIme, OnlyKeysThatComposeStayWithTheMethod) {
  struct Case {
    const char* what;
    ImeOutcome outcome;
    uint32_t key_char;
    bool took;
  };
  const Case cases[] = {
      {"a plain letter, committed as itself", {true, false, false, "e"}, 'e', false},
      {"a key the method lets pass", {false, false, false, ""}, '\r', false},
      {"a dead key starts a composition", {true, false, true, ""}, 0, true},
      {"a letter after it ends the composition", {true, true, false, "\xc3\xaa"}, 'e', true},
      {"Space after it gives the dead key's own mark", {true, true, false, "^"}, ' ', true},
      {"a key the composition does not know", {true, true, false, "^x"}, 'x', true},
      {"an editor that answers later", {true, false, false, ""}, 'n', true},
      {"a key committed as something else", {true, false, false, "\xe2\x82\xac"}, 'e', true},
      {"a key with no character of its own", {true, false, false, "a"}, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ime_took_key(c.outcome, c.key_char), c.took) << c.what;
}

namespace {

// Dots fill the first row, so an untouched cell can be told from one the preedit wrote.
RenderSnapshot screen(uint16_t cols, uint16_t column) {
  RenderSnapshot s;
  s.default_foreground = {1, 1, 1};
  s.default_background = {0, 0, 0};
  s.rows.assign(2, std::vector<SnapshotCell>(cols));
  for (auto& cell : s.rows[0]) cell.codepoint = '.';
  s.cursor = SnapshotCursor{column, 0};
  return s;
}

// Zero code points are kept, so the second half of a wide character shows up as \0.
std::u32string row_text(const RenderSnapshot& s) {
  std::u32string out;
  for (const auto& c : s.rows[0]) out += static_cast<char32_t>(c.codepoint);
  return out;
}

}  // namespace

TEST(PaneIme, ThePreeditIsDrawnAtTheCursorUnderlined) {
  struct Case {
    const char* what;
    uint16_t cols, column;
    Preedit preedit;
    std::u32string row;
    uint16_t cursor;
  };
  // The preedit's number is a cursor position in characters: one wide character from column 1
  // covers two cells, giving column 3. Past the edge it stops at the last column: 3 + 3 becomes 4
  // in a row of 5. The wide row needs its explicit length because the literal contains \0.
  const Case cases[] = {
      {"a dead key's mark", 8, 3, {"^", 1}, U"...^....", 4},
      {"wide characters, the cursor inside", 8, 1, {"\xe6\x97\xa5\xe6\x9c\xac", 1}, std::u32string(U".\x65e5\0\x672c\0...", 8), 3},
      {"cut at the right edge", 5, 3, {"abc", 3}, U"...ab", 4},
      {"a wide character that does not fit", 4, 3, {"\xe6\x97\xa5", 1}, U"....", 3},
      {"nothing to show", 5, 2, {"", 0}, U".....", 2},
  };
  for (const Case& c : cases) {
    RenderSnapshot s = screen(c.cols, c.column);
    draw_preedit(s, c.preedit);
    EXPECT_EQ(row_text(s), c.row) << c.what;
    ASSERT_TRUE(s.cursor) << c.what;
    EXPECT_EQ(s.cursor->column, c.cursor) << c.what;
    // The text's size counts bytes, which in these cases reaches at least as far as its cells;
    // leftover dots are skipped, while the \0 half of a wide character must be underlined too.
    for (size_t i = c.column; i < c.column + c.preedit.text.size() && i < s.rows[0].size(); ++i) {
      if (s.rows[0][i].codepoint != '.') {
        EXPECT_EQ(s.rows[0][i].underline, 1) << c.what << " at " << i;
      }
    }
  }
  // No cursor, no place for it.
  RenderSnapshot hidden = screen(5, 0);
  hidden.cursor.reset();
  draw_preedit(hidden, {"^", 1});
  EXPECT_EQ(row_text(hidden), U".....");
}

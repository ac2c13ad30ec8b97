// Resizing the primary screen re-wraps soft-wrapped lines.
#include <gtest/gtest.h>

#include "vt/vt_fixture.h"

using namespace vt;
using namespace vt::test;

namespace {

// All rows, scrollback included, as text joined with '|'.
std::string all_rows(const Terminal& t) {
  const Screen& s = t.screen();
  std::string out;
  size_t last = s.total();
  // Walks up from the bottom past rows that hold only empty cells and spaces. Codepoints alone
  // count, so a row that is merely coloured is dropped too.
  while (last > 0) {
    const Row& r = s.at(last - 1);
    bool empty = true;
    for (auto& c : r.cells)
      if (c.cp() && c.cp() != ' ') empty = false;
    if (!empty) break;
    --last;
  }
  for (size_t i = 0; i < last; ++i) {
    const Row& r = s.at(i);
    std::string line;
    for (auto& c : r.cells)
      if (c.wide() != kSpacerTail && c.wide() != kSpacerHead) vt::unicode::append_utf8(line, c.cp() ? c.cp() : ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += (i ? "|" : "") + line + (r.wrapped ? "~" : "");
  }
  return out;
}

struct ReflowCase {
  const char* name;
  uint16_t cols, rows;
  std::string in;
  uint16_t to_cols, to_rows;
  std::string want;  // '~' marks a soft-wrapped row
  // Where the cursor must be after the resize, counted from the top of the screen and not of the
  // scrollback: four rows shrunk to two still give four in `want`, but row 1 here.
  int cx, cy;
};

TEST(Reflow, Table) {
  const ReflowCase cases[] = {
      {"narrow re-wraps", 10, 4, "abcdefgh\r\nxy", 4, 4, "abcd~|efgh|xy", 2, 2},
      {"widen joins", 4, 4, "abcdefgh\r\nxy", 10, 4, "abcdefgh|xy", 2, 1},
      {"hard lines stay", 10, 4, "ab\r\ncd", 5, 4, "ab|cd", 2, 1},
      {"wide char moves to the next row", 5, 3, "abcd\xe4\xb8\xad", 4, 3, "abcd~|\xe4\xb8\xad", 2, 1},
      {"cursor in the middle of a wrapped line", 8, 3, "abcdefghij\x1b[1;7H", 4, 3, "abcd~|efgh~|ij", 2, 1},
      {"shrinking rows pushes to scrollback", 5, 4, "1\r\n2\r\n3\r\n4", 5, 2, "1|2|3|4", 1, 1},
      {"growing rows pulls back", 5, 2, "1\r\n2\r\n3\r\n4", 5, 4, "1|2|3|4", 1, 3},
      {"blank rows below the cursor go first", 5, 4, "1", 5, 2, "1", 1, 0},
  };
  for (const auto& c : cases) {
    Terminal t(c.cols, c.rows, 100);
    feed(t, c.in);
    t.resize(c.to_cols, c.to_rows, 8, 16);
    EXPECT_EQ(all_rows(t), c.want) << c.name;
    EXPECT_EQ(t.cursor().x, c.cx) << c.name;
    EXPECT_EQ(t.cursor().y, c.cy) << c.name;
  }
}

TEST(Reflow, NarrowAndBackGivesTheOriginalLines) {
  Terminal t(80, 24, 5000);
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    // Lines are padded to 10 + (i * 7) % 70 characters, that is 10 to 73: none wraps at 80
    // columns, while the longer ones must wrap at 40.
    std::string l = "line " + std::to_string(i) + " ";
    while (l.size() < static_cast<size_t>(10 + (i * 7) % 70)) l += static_cast<char>('a' + i % 26);
    lines += l + "\r\n";
  }
  feed(t, lines + "\x1b[31mred \xe4\xb8\xad\xe6\x96\x87 end\x1b[m");
  std::string before = all_rows(t);
  uint16_t cx = t.cursor().x;
  t.resize(40, 24, 8, 16);
  // Without this, a resize that did nothing would pass the checks below.
  EXPECT_NE(all_rows(t), before);
  t.resize(80, 24, 8, 16);
  EXPECT_EQ(all_rows(t), before);
  EXPECT_EQ(t.cursor().x, cx);
  EXPECT_EQ(row_text(t, t.cursor().y), "red \xe4\xb8\xad\xe6\x96\x87 end");
  EXPECT_EQ(cell(t, 0, t.cursor().y).style.fg, Color::palette(1));
}

TEST(Reflow, ScrollbackLimitHoldsAfterResize) {
  Terminal t(20, 5, 50);
  // The 19 characters fit one row of 20 columns but take two at 10, so the 50 rows kept would
  // outgrow the limit unless the resize drops the oldest.
  for (int i = 0; i < 200; ++i) feed(t, "0123456789012345678\r\n");
  t.resize(10, 5, 8, 16);
  EXPECT_LE(t.primary().scrollback(), 50u);
}

TEST(Reflow, AltScreenIsCutNotWrapped) {
  Terminal t(10, 3, 50);
  feed(t, "keep\x1b[?1049h\x1b[Habcdefghij");
  t.resize(5, 3, 8, 16);
  EXPECT_EQ(row_text(t, 0), "abcde");
  feed(t, "\x1b[?1049l");
  EXPECT_EQ(row_text(t, 0), "keep");
}

TEST(Reflow, GraphemesSurvive) {
  Terminal t(6, 3, 50);
  // The literal is split because a hex escape takes in every hex digit after it, "f" included. The
  // accent needs no column, so at three columns the second row is d, accented e and f.
  feed(t, "abcde\xcc\x81" "f");
  t.resize(3, 3, 8, 16);
  EXPECT_EQ(row_text(t, 1), "de\xcc\x81" "f");
}

}  // namespace

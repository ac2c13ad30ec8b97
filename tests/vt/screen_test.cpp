// Bytes in, the visible grid out.
#include <gtest/gtest.h>

#include "vt/input.h"
#include "vt/vt_fixture.h"

using namespace vt;
using namespace vt::test;

namespace {

struct GridCase {
  const char* name;
  uint16_t cols, rows;
  std::string in;
  std::string want;  // rows joined with '|', trailing blank rows dropped
  // A negative cx means the case says nothing about the cursor. In the loops that test it, cx
  // alone decides whether both coordinates are compared, so a case gives both or neither.
  // LeftRightMargins compares them every time, and there each case must fill them in.
  int cx = -1, cy = -1;
};

TEST(Screen, Grid) {
  // Two cases traced. In "scroll region" only rows 2 and 3 scroll: the line feed on row 3 drops
  // the 2, moves the 3 up and leaves room for X, while 1 and 4 stay. In "tabs" b lands on the stop
  // at column 8, counted from 0; once CSI 3 g has removed the stops, the next tab runs to the last
  // column, 19, and c lands there.
  const GridCase cases[] = {
      {"text and newline", 10, 3, "ab\r\ncd", "ab|cd", 2, 1},
      {"lf keeps the column", 10, 3, "ab\ncd", "ab|  cd"},
      {"autowrap", 5, 3, "abcdefg", "abcde|fg", 2, 1},
      {"pending wrap: cursor stays on the last column", 5, 3, "abcde", "abcde", 4, 0},
      {"pending wrap cleared by CR", 5, 3, "abcde\rX", "Xbcde", 1, 0},
      {"no autowrap overwrites the last column", 5, 3, "\x1b[?7labcdefg", "abcdg", 4, 0},
      // With the wrap pending the cursor stands on the last column written:
      // the step back lands on the one before it, as in xterm.
      {"backspace from pending wrap", 5, 3, "abcde\bX", "abcXe", 4, 0},
      {"backspace from pending wrap at column 80", 80, 2, "\x1b[1;79Hab\bX", std::string(78, ' ') + "Xb", 79, 0},
      {"backspace from pending wrap after a wide char", 6, 2, "\x1b[1;5H\xe4\xb8\xad\bX", "    X", 5, 0},
      {"backspace from pending wrap at the right margin", 10, 2, "\x1b[?69h\x1b[1;5s\x1b[1;4Hab\bX", "   Xb", 4, 0},
      {"scroll at the bottom", 5, 2, "a\r\nb\r\nc", "b|c"},
      {"cursor position", 10, 5, "\x1b[3;4HX", "||   X", 4, 2},
      {"cup clamps", 10, 3, "\x1b[99;99HX", "||         X"},
      {"relative moves", 10, 5, "\x1b[3;3H\x1b[A\x1b[2CX\x1b[2BY", "|    X||     Y"},
      {"cha vpa", 10, 5, "\x1b[4GX\x1b[3dY", "   X||    Y"},
      {"erase in line", 10, 2, "abcdefgh\x1b[4G\x1b[K", "abc"},
      {"erase line start", 10, 2, "abcdefgh\x1b[4G\x1b[1K", "    efgh"},
      {"erase display below", 5, 3, "aaaaabbbbbccccc\x1b[2;3H\x1b[J", "aaaaa|bb"},
      {"erase display above", 5, 3, "aaaaabbbbbcc\x1b[2;3H\x1b[1J", "|   bb|cc"},
      {"erase chars", 10, 2, "abcdefgh\x1b[3G\x1b[3X", "ab   fgh"},
      {"insert chars", 10, 2, "abcdef\x1b[3G\x1b[2@X", "abX cdef"},
      {"delete chars", 10, 2, "abcdef\x1b[2G\x1b[2P", "adef"},
      {"insert mode", 10, 2, "abcd\x1b[2G\x1b[4hXY\x1b[4l", "aXYbcd"},
      {"insert lines", 5, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[L", "a||b|c"},
      {"delete lines", 5, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2M", "a|d"},
      {"scroll region", 5, 4, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\nX", "1|3|X|4"},
      {"reverse index at region top", 5, 4, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;1H\x1bMX", "1|X|2|4"},
      {"scroll up and down", 5, 3, "1\r\n2\r\n3\x1b[S", "2|3"},
      {"scroll down", 5, 3, "1\r\n2\r\n3\x1b[T", "|1|2"},
      {"origin mode", 10, 5, "\x1b[2;4r\x1b[?6h\x1b[1;1HX\x1b[99;1HY", "|X||Y"},
      {"tabs", 20, 2, "a\tb\x1b[3g\r\tc", "a       b          c"},
      {"tab set and back tab", 20, 2, "\x1b[5G\x1bH\r\tX\x1b[Z\x1b[ZY", "Y   X"},
      {"rep", 10, 2, "ab\x1b[3b", "abbbb"},
      {"dec special graphics", 10, 2, "\x1b(0lqqk\x1b(Bx", "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90x"},
      {"shift out to G1", 10, 2, "\x1b)0a\x0eq\x0fq", "a\xe2\x94\x80q"},
      {"save and restore cursor", 10, 3, "ab\x1b" "7\x1b[3;5Hx\x1b" "8c", "abc||    x"},
      {"csi s and u", 10, 3, "ab\x1b[s\x1b[3;5Hx\x1b[uc", "abc||    x"},
      {"alignment test", 3, 2, "\x1b#8", "EEE|EEE"},
      {"wide char", 6, 2, "a\xe4\xb8\xad" "b", "a\xe4\xb8\xad" "b", 4, 0},
      {"wide char wraps at the edge", 4, 2, "abc\xe4\xb8\xad", "abc|\xe4\xb8\xad", 2, 1},
      {"overwrite half of a wide char", 6, 2, "\xe4\xb8\xad\xe4\xb8\xad\x1b[2GX", " X\xe4\xb8\xad"},
      // Text pushed along or pulled back keeps its wide characters whole.
      {"insert mode before wide chars", 6, 2, "\xe4\xb8\xad\xe4\xb8\xad\x1b[1G\x1b[4hx", "x\xe4\xb8\xad\xe4\xb8\xad", 1, 0},
      {"insert chars before a wide char", 6, 2, "\xe4\xb8\xad" "a\x1b[1G\x1b[@", " \xe4\xb8\xad" "a", 0, 0},
      {"delete chars before a wide char", 6, 2, "a\xe4\xb8\xad" "b\x1b[1G\x1b[P", "\xe4\xb8\xad" "b", 0, 0},
      {"combining mark joins", 6, 2, "e\xcc\x81x", "e\xcc\x81x", 2, 0},
      {"lone combining mark at start dropped", 6, 2, "\xcc\x81x", "x"},
      {"alt screen 1049 keeps primary", 10, 3, "main\x1b[?1049halt\x1b[?1049l", "main", 4, 0},
      {"alt screen 47 shows alt", 10, 3, "main\x1b[?47hX", "    X"},
      {"alt screen 1047 clears on entry", 10, 3, "m\x1b[?1047hX\x1b[?1047l\x1b[?1047h", ""},
      {"ris", 10, 3, "abc\x1b[?1049h\x1b" "c", ""},
      {"unknown sequences are dropped", 10, 2, "a\x1b[?9999h\x1b[99;99;99z\x1b]9999;x\x07\x1bPzz\x1b\\b", "ab"},
      {"cursor up stops at region top", 5, 5, "\x1b[2;4r\x1b[3;1H\x1b[9AX", "|X"},
      {"newline mode", 10, 3, "\x1b[20hab\ncd", "ab|cd"},
      {"erase uses the background colour", 4, 1, "\x1b[41m\x1b[2K\x1b[m", ""},
  };
  for (const auto& c : cases) {
    Terminal t(c.cols, c.rows, 100);
    feed(t, c.in);
    EXPECT_EQ(screen_lines(t), c.want) << c.name;
    if (c.cx >= 0) {
      EXPECT_EQ(t.cursor().x, c.cx) << c.name;
      EXPECT_EQ(t.cursor().y, c.cy) << c.name;
    }
  }
}

// Switching between 80 and 132 columns keeps the pane's width but brings the
// switch's side effects, or a program's next screen draws over the last one.
TEST(Screen, ColumnModeClearsHomesAndResetsMargins) {
  const std::string border = "+----+\r\n|    |\r\n|    |\r\n+----+";
  // In "scroll region gone" the 1 is written on the last row. With the margins reset, the line
  // feed scrolls the whole screen, so the 1 moves up to row 3 and the 2 lands on row 4 in the
  // second column. Were rows 2 to 3 still the region, nothing would scroll and both digits would
  // share the last row.
  const GridCase cases[] = {
      {"set", 8, 4, border + "\x1b[?3hX", "X", 1, 0},
      {"reset", 8, 4, border + "\x1b[?3h\x1b[?3lX", "X", 1, 0},
      {"scroll region gone", 8, 4, "\x1b[2;3r\x1b[?3h\x1b[4;1H1\n2", "||1| 2"},
      {"origin mode homes to the corner", 8, 4, "\x1b[2;3r\x1b[?6h\x1b[?3lX", "X", 1, 0},
      {"left and right margins gone", 8, 4, "\x1b[?69h\x1b[3;5s\x1b[?3h\x1b[1;1Habcdefgh", "abcdefgh"},
      {"on the alternate screen", 8, 4, "main\x1b[?1049h" + border + "\x1b[?3lX", "X", 1, 0},
  };
  for (const auto& c : cases) {
    Terminal t(c.cols, c.rows, 100);
    feed(t, c.in);
    EXPECT_EQ(screen_lines(t), c.want) << c.name;
    EXPECT_EQ(t.cols(), c.cols) << c.name;
    if (c.cx >= 0) {
      EXPECT_EQ(t.cursor().x, c.cx) << c.name;
      EXPECT_EQ(t.cursor().y, c.cy) << c.name;
    }
  }
}

// With left and right margins (mode 69) the screen changes as xterm's does:
// from outside the margins line feeds only move the cursor, the editing
// functions leave the row alone, and backspace stops at the left margin
// from inside them.
TEST(Screen, LeftRightMargins) {
  // The order matters: mode 69 has to be on before the last sequence, because CSI s sets the left
  // and right margins only in that mode. Otherwise it saves the cursor, which the "csi s and u"
  // case in Grid relies on.
  const std::string region = "\x1b[2;5r\x1b[?69h\x1b[2;5s";  // rows 2-5, columns 2-5
  // In the line feed cases the x sits inside the margins on the edge row of the region, where a
  // wrong scroll would move it. "DL inside the margins" moves columns 2 to 4 only: "bcd" goes,
  // "ghi" comes up between the untouched a and e, and three blanks remain between f and j. The
  // cursor ends on the left margin, column 1 counted from 0.
  const GridCase cases[] = {
      {"line feeds at the bottom right of the margins", 10, 6, region + "\x1b[5;3Hx\x1b[5;6H\n\v\f\x1b" "D", "||||  x", 5, 4},
      {"next line at the bottom goes to the left margin only", 10, 6, region + "\x1b[5;3Hx\x1b[5;6H\x1b" "E", "||||  x", 1, 4},
      {"line feed at the bottom left of the margins", 10, 6, "\x1b[2;5r\x1b[?69h\x1b[3;5s\x1b[5;3Hx\x1b[5;1H\n", "||||  x", 0, 4},
      {"reverse index at the top right of the margins", 10, 6, region + "\x1b[2;3Hx\x1b[2;6H\x1bM", "|  x", 5, 1},
      {"line feed inside the margins still scrolls", 10, 6, region + "\x1b[5;3Hx\n", "|||  x", 3, 4},
      {"line feed above the bottom moves down", 10, 6, region + "\x1b[3;6H\nx", "|||     x", 6, 3},
      {"DCH left of the margins", 10, 3, "abcde\x1b[?69h\x1b[2;4s\x1b[1;1H\x1b[99P", "abcde", 0, 0},
      // xterm keeps the pending wrap through it: the next letter goes to the left margin below.
      {"DCH right of the margins at a pending wrap", 10, 3, "\x1b[?69h\x1b[2;4s\x1b[1;9Hab\x1b[PX", "        ab| X", 2, 1},
      {"ICH left of the margins", 10, 3, "abcde\x1b[?69h\x1b[2;4s\x1b[1;1H\x1b[99@", "abcde", 0, 0},
      {"ICH right of the margins", 10, 3, "abcdef\x1b[?69h\x1b[2;4s\x1b[1;5H\x1b[2@", "abcdef", 4, 0},
      {"DL left of the margins", 10, 3, "abcde\r\nfghij\x1b[?69h\x1b[2;4s\x1b[1;1H\x1b[99M", "abcde|fghij", 0, 0},
      {"IL right of the margins", 10, 3, "abcde\r\nfghij\x1b[?69h\x1b[2;4s\x1b[1;5H\x1b[L", "abcde|fghij", 4, 0},
      {"DL inside the margins", 10, 3, "abcde\r\nfghij\x1b[?69h\x1b[2;4s\x1b[1;3H\x1b[M", "aghie|f   j", 1, 0},
      {"backspace stops at the left margin", 12, 2, "\x1b[?69h\x1b[5;10s\x1b[1;5H\b", "", 4, 0},
      {"backspace left of the margins", 12, 2, "\x1b[?69h\x1b[5;10s\x1b[1;3H\b", "", 1, 0},
      {"DECALN resets the margins", 6, 3, "\x1b[?69h\x1b[2;4s\x1b[2;3r\x1b#8\x1b[3;1Habcdef", "EEEEEE|EEEEEE|abcdef", 5, 2},
  };
  for (const auto& c : cases) {
    Terminal t(c.cols, c.rows, 100);
    feed(t, c.in);
    EXPECT_EQ(screen_lines(t), c.want) << c.name;
    EXPECT_EQ(t.cursor().x, c.cx) << c.name;
    EXPECT_EQ(t.cursor().y, c.cy) << c.name;
  }
}

TEST(Screen, SoftWrapFlag) {
  Terminal t(5, 3, 10);
  feed(t, "abcdefg\r\nxy");
  EXPECT_TRUE(t.screen().row(0).wrapped);
  EXPECT_FALSE(t.screen().row(1).wrapped);
  EXPECT_FALSE(t.screen().row(2).wrapped);
  // Row 0 still counts as continued by the "fg" on row 1 here. Erasing it from the first column to
  // the end has to break that link, or a later resize would join the emptied row to the text
  // below.
  feed(t, "\x1b[1;1H\x1b[K");
  EXPECT_FALSE(t.screen().row(0).wrapped);
}

TEST(Screen, WideCellsAndSpacers) {
  Terminal t(4, 2, 10);
  feed(t, "abc\xf0\x9f\xa7\xa0");  // does not fit in the last column
  EXPECT_EQ(cell(t, 3, 0).wide, kSpacerHead);
  EXPECT_EQ(cell(t, 0, 1).cp, 0x1F9E0u);
  EXPECT_EQ(cell(t, 0, 1).wide, kWide);
  EXPECT_EQ(cell(t, 1, 1).wide, kSpacerTail);
}

struct WidthCase {
  const char* name;
  std::string in;
  // The row starts empty and has 20 columns, so nothing wraps and the cursor column is the sum of
  // the widths: "Thai SARA AM" gives 3, two for the widened cluster and one for the bar after it.
  int columns;  // cursor column after printing
  int clusters;  // cells holding a character
};

TEST(Screen, Widths) {
  const WidthCase cases[] = {
      {"brain emoji", "\xf0\x9f\xa7\xa0", 2, 1},
      {"heart with VS16", "\xe2\x9d\xa4\xef\xb8\x8f", 2, 1},
      {"heart alone", "\xe2\x9d\xa4", 1, 1},
      {"ZWJ family", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d\xf0\x9f\x91\xa6", 2, 1},
      {"skin tone modifier", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2, 1},
      {"flag pair", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 2, 1},
      {"CJK", "\xe4\xb8\xad\xe6\x96\x87", 4, 2},
      {"emoji with VS15", "\xf0\x9f\x98\x80\xef\xb8\x8e", 1, 1},
      {"hangul jamo", "\xe1\x84\x80\xe1\x85\xa1", 2, 1},
      {"e acute combining", "e\xcc\x81", 1, 1},
      {"zero width space", "a\xe2\x80\x8b" "b", 2, 2},
      {"fullwidth A", "\xef\xbc\xa1", 2, 1},
      {"keycap", "#\xef\xb8\x8f\xe2\x83\xa3", 2, 1},
      // Spacing marks join their letter in its cell; SARA AM is a vowel
      // besides and widens the cluster to two columns.
      {"Thai SARA AM", "\xe0\xb8\x84\xe0\xb8\xb3|", 3, 2},
      {"Thai SARA AM after a tone mark", "\xe0\xb8\x84\xe0\xb9\x88\xe0\xb8\xb3|", 3, 2},
      {"Lao AM", "\xe0\xba\xa5\xe0\xba\xb3|", 3, 2},
      {"Thai SARA AM with nothing before it", "\xe0\xb8\xb3|", 2, 2},
      {"Mon vowel sign AA", "\xe1\x80\x9e\xe1\x80\xac|", 2, 2},
      {"Shan vowel sign AA", "\xe1\x80\x90\xe1\x82\x83|", 2, 2},
      {"Burmese visarga", "\xe1\x80\x80\xe1\x80\xb8|", 2, 2},
      {"Khuen vowel sign AA", "\xe1\xa8\xa0\xe1\xa9\xa3|", 2, 2},
      {"Devanagari vowel sign AA", "\xe0\xa4\x95\xe0\xa4\xbe|", 2, 2},
      {"Myanmar vowel sign with nothing before it", "\xe1\x80\xac|", 2, 2},
  };
  for (const auto& c : cases) {
    Terminal t(20, 2, 10);
    feed(t, c.in);
    EXPECT_EQ(t.cursor().x, c.columns) << c.name;
    int n = 0;
    // Only the cell that starts a cluster carries a codepoint; the tail of a wide one reads as 0.
    // The CJK case thus fills four columns and counts two, and a mark that wrongly took a cell of
    // its own would raise the count.
    for (uint16_t x = 0; x < 20; ++x)
      if (cell(t, x, 0).cp) ++n;
    EXPECT_EQ(n, c.clusters) << c.name;
  }
}

TEST(Screen, EmojiWidenedAtTheLastColumnMovesDown) {
  Terminal t(5, 3, 10);
  // The heart alone is one column wide and fits in column 4. The VS16 after it makes it two wide,
  // so it has to leave a cell already written, turn that cell into a head spacer and start again
  // on the next row, where z follows it.
  feed(t, "abcd\xe2\x9d\xa4\xef\xb8\x8fz");
  EXPECT_EQ(cell(t, 4, 0).wide, kSpacerHead);
  EXPECT_EQ(cell(t, 0, 1).cp, 0x2764u);
  EXPECT_EQ(cell(t, 0, 1).wide, kWide);
  EXPECT_EQ(row_text(t, 1), "\xe2\x9d\xa4\xef\xb8\x8fz");
  EXPECT_TRUE(t.screen().row(0).wrapped);
}

TEST(Screen, ClusterSplitAcrossWrites) {
  Terminal t(20, 2, 10);
  std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  // With every byte in its own write, the terminal has to keep both a half-read UTF-8 sequence and
  // the still open cluster between calls. Closing the cluster at the end of a write would give
  // three emoji and six columns.
  for (char ch : family) feed(t, std::string(1, ch));
  EXPECT_EQ(t.cursor().x, 2);
  EXPECT_EQ(row_text(t, 0), family);
}

// Everything a print leaves behind on the visible rows, to compare runs.
std::string grid_state(const Terminal& t) {
  std::string s;
  for (uint16_t y = 0; y < t.rows(); ++y) {
    const Row& r = t.screen().row(y);
    s += r.wrapped ? "w" : "-";
    for (uint16_t x = 0; x < r.cells.size(); ++x) {
      const CellData c = t.cell_data(r.cells[x]);
      // Of the style only the flags are recorded, along with a bit for a cell that has a cluster.
      // Colours and the underline kind stay out, so two runs that differ in these alone compare
      // equal.
      const unsigned flags = c.style.flags | (c.grapheme ? 0x100u : 0u);
      // Plain empty cells are left out, but each entry starts with its column, so gaps still show:
      // text in columns 0 and 2 gives entries for 0 and 2. Spacers are not narrow and therefore
      // stay in.
      if (!c.cp && c.wide == kNarrow && !flags) continue;
      s += " " + std::to_string(x) + ":" + std::to_string(c.cp) + "/" + std::to_string(c.wide) + "/" + std::to_string(flags);
      if (const Extra* e = r.extra(x))
        for (uint16_t i = 0; i < e->len; ++i) s += "+" + std::to_string(r.cps(*e)[i]);
    }
    s += "\n";
  }
  const Cursor& c = t.cursor();
  return s + "cursor " + std::to_string(c.x) + "," + std::to_string(c.y) + (c.pending_wrap ? " pending" : "");
}

struct RunCase {
  const char* name;
  uint16_t cols;
  std::string in;
  std::string want;  // screen_lines
  int cx, cy;
};

// Text written in one go takes the fused run path; one byte per write,
// every codepoint meets the general cluster rules on its own. Both must
// leave the same cells, and so must every split into two writes (one that
// cuts a UTF-8 sequence or a cluster in two).
TEST(Screen, TextRunsMatchTheGeneralPath) {
  const std::string heart = "\xe2\x9d\xa4", vs16 = "\xef\xb8\x8f", vs15 = "\xef\xb8\x8e", acute = "\xcc\x81";
  const std::string zwj = "\xe2\x80\x8d", man = "\xf0\x9f\x91\xa8", woman = "\xf0\x9f\x91\xa9", girl = "\xf0\x9f\x91\xa7";
  const std::string family = man + zwj + woman + zwj + girl, han = "\xe4\xb8\xad", grin = "\xf0\x9f\x98\x80";
  // Thai KHO KHWAI, MAI EK and SARA AM; Myanmar KA and vowel sign AA.
  const std::string ko = "\xe0\xb8\x84", tone = "\xe0\xb9\x88", am = "\xe0\xb8\xb3";
  const std::string ma = "\xe1\x80\x80", aa = "\xe1\x80\xac";
  // Forty marks go in, and the case built from them expects 32 to stay in the cell with the cursor
  // at column 2 after "e" and "x": the surplus marks neither take a column nor start a cell.
  std::string marks40;
  for (int i = 0; i < 40; ++i) marks40 += acute;
  std::string marks32;
  for (int i = 0; i < 32; ++i) marks32 += acute;
  // The last case traced, with margins at columns 3 and 6: abc takes 3 to 5 and the heart 6.
  // Widening it needs a seventh column, so it moves to column 3 of the next row and z follows in
  // column 5, which leaves the cursor at x = 5 counted from 0.
  const RunCase cases[] = {
      {"mark right after a run", 10, "abc" + acute + "d", "abc" + acute + "d", 4, 0},
      {"VS16 widens an emoji inside a run", 10, "x" + heart + vs16 + "y", "x" + heart + vs16 + "y", 4, 0},
      {"VS16 on a letter keeps it narrow", 10, "a" + vs16 + "b", "a" + vs16 + "b", 2, 0},
      {"VS16 on a wide character", 10, han + vs16 + "b", han + vs16 + "b", 3, 0},
      {"VS15 narrows an emoji after a run", 10, "x" + grin + vs15 + "y", "x" + grin + vs15 + "y", 3, 0},
      {"ZWJ family amid text", 10, "a" + family + "b", "a" + family + "b", 4, 0},
      {"joiner then a plain letter", 10, "a" + zwj + "b", "a" + zwj + "b", 2, 0},
      {"keycap", 10, "#" + vs16 + "\xe2\x83\xa3x", "#" + vs16 + "\xe2\x83\xa3x", 3, 0},
      {"widened emoji reaches the last column", 5, "abc" + heart + vs16 + "d", "abc" + heart + vs16 + "|d", 1, 1},
      {"emoji at the last column moves down when widened", 5, "abcd" + heart + vs16 + "z",
       "abcd|" + heart + vs16 + "z", 3, 1},
      // Without autowrap the next character lands on the last column, over the wide emoji's tail.
      {"no autowrap: widened emoji reaches the last column", 5, "\x1b[?7labc" + heart + vs16 + "d", "abc d", 4, 0},
      {"no autowrap: emoji at the last column", 5, "\x1b[?7labcd" + heart + vs16 + "z", "abcdz", 4, 0},
      {"insert mode", 10, "abcd\x1b[2G\x1b[4h" + grin + "e" + acute + "\x1b[4l", "a" + grin + "e" + acute + "bcd", 4, 0},
      {"widened onto a wide character", 10, "a" + han + "\r" + heart + vs16, heart + vs16, 2, 0},
      {"widened onto a cluster", 10, "ab" + acute + "\r" + heart + vs16 + "c", heart + vs16 + "c", 3, 0},
      {"marks beyond the cluster limit are dropped", 10, "e" + marks40 + "x", "e" + marks32 + "x", 2, 0},
      {"left and right margins", 10, "\x1b[?69h\x1b[1;4sab" + han + "c" + acute + "d", "ab" + han + "|c" + acute + "d", 2, 1},
      {"grapheme clustering off", 10, "\x1b[?2027la" + heart + vs16 + "b", "a" + heart + vs16 + "b", 4, 0},
      {"insert mode: a widened emoji pushes the line right", 10, "abcd\x1b[1;2H\x1b[4h" + heart + vs16 + "e\x1b[4l",
       "a" + heart + vs16 + "ebcd", 4, 0},
      {"insert mode: a widened emoji at the last column", 6, "abcdefgh\x1b[1;6H\x1b[4h" + heart + vs16 + "x",
       "abcde|" + heart + vs16 + "xgh", 3, 1},
      {"margins: a widened emoji wraps what follows", 10, "\x1b[?69h\x1b[1;4sab" + heart + vs16 + "cd",
       "ab" + heart + vs16 + "|cd", 2, 1},
      {"SARA AM widens a Thai letter inside a run", 10, "a" + ko + am + "b", "a" + ko + am + "b", 4, 0},
      {"SARA AM after a tone mark", 10, "a" + ko + tone + am + "b", "a" + ko + tone + am + "b", 4, 0},
      {"SARA AM at the last column moves down", 5, "abcd" + ko + am + "z", "abcd|" + ko + am + "z", 3, 1},
      {"insert mode: SARA AM pushes the line right", 10, "abcd\x1b[1;2H\x1b[4h" + ko + am + "\x1b[4l",
       "a" + ko + am + "bcd", 3, 0},
      {"Myanmar spacing vowel sign joins inside a run", 10, "a" + ma + aa + "b", "a" + ma + aa + "b", 3, 0},
      {"margins: widened at the right margin, it moves to the left one", 10,
       "\x1b[?69h\x1b[3;6s\x1b[1;3Habc" + heart + vs16 + "z", "  abc|  " + heart + vs16 + "z", 5, 1},
  };
  // Feeds one case to a fresh terminal. A non-zero `first` sends that many bytes in a write of
  // their own, and the rest follows in pieces of `chunk` bytes. substr stops at the end of the
  // string, so the whole size as `chunk` sends all that is left at once, which together with
  // `first` makes exactly two writes.
  auto run = [](const RunCase& c, size_t chunk, size_t first) {
    Terminal t(c.cols, 3, 10);
    std::string in = c.in;
    size_t off = 0;
    if (first) {
      feed(t, in.substr(0, first));
      off = first;
    }
    for (; off < in.size(); off += chunk) feed(t, in.substr(off, chunk));
    return t;
  };
  for (const auto& c : cases) {
    Terminal whole = run(c, c.in.size(), 0);
    EXPECT_EQ(screen_lines(whole), c.want) << c.name;
    EXPECT_EQ(whole.cursor().x, c.cx) << c.name;
    EXPECT_EQ(whole.cursor().y, c.cy) << c.name;
    // The run just checked against the table becomes the reference for the split ones. It adds
    // what the table does not spell out: cell widths, cluster codepoints, wrap flags and the
    // pending wrap.
    std::string want = grid_state(whole);
    EXPECT_EQ(grid_state(run(c, 1, 0)), want) << c.name << ": a byte at a time";
    for (size_t cut = 1; cut < c.in.size(); ++cut)
      EXPECT_EQ(grid_state(run(c, c.in.size(), cut)), want) << c.name << ": split at " << cut;
  }
}

// An emoji that VS16 widens takes the place a wide character printed at the
// same spot would: "@" stands for one or the other.
TEST(Screen, WidenedEmojiLaysOutLikeAWideCharacter) {
  struct Case {
    const char* name;
    uint16_t cols;
    std::string in;
  };
  const std::string han = "\xe4\xb8\xad";
  const Case cases[] = {
      {"plain", 10, "ab@c"},
      {"insert mode", 10, "abcd\x1b[1;2H\x1b[4h@e"},
      {"insert mode pushes text past the edge", 6, "abcdef\x1b[1;2H\x1b[4h@x"},
      {"insert mode next to the last column", 6, "abcdef\x1b[1;5H\x1b[4h@x"},
      {"insert mode at the last column", 6, "abcdefgh\x1b[1;6H\x1b[4h@x"},
      {"insert mode before wide chars", 8, han + han + "\x1b[1G\x1b[4h@x"},
      {"insert mode within margins", 10, "\x1b[?69h\x1b[1;6sabcdefgh\x1b[1;2H\x1b[4h@x"},
      {"insert mode at the right margin", 10, "\x1b[?69h\x1b[2;6sabcdefgh\x1b[1;6H\x1b[4h@x"},
      {"margins: fits exactly", 10, "\x1b[?69h\x1b[1;4sab@cd"},
      {"margins: no room left", 10, "\x1b[?69h\x1b[1;4sabc@d"},
      {"margins: a left margin", 10, "\x1b[?69h\x1b[3;6s\x1b[1;3Habc@z"},
      {"margins: scrolls at the bottom", 10, "\x1b[?69h\x1b[1;4s\x1b[3;1Habc@z"},
      {"margins: cursor right of them", 10, "\x1b[?69h\x1b[1;4s\x1b[1;7H@xyz"},
      {"margins: cursor at the last column right of them", 10, "\x1b[?69h\x1b[1;4s\x1b[1;10H@x"},
      {"margins without autowrap", 10, "\x1b[?7l\x1b[?69h\x1b[1;4sab@cd"},
  };
  const std::string heart = "\xe2\x9d\xa4\xef\xb8\x8f", brain = "\xf0\x9f\xa7\xa0";
  // Replaces the first '@' only. Each case needs one, since replace throws when find returns npos,
  // and no escape sequence before it may contain that character, which rules out CSI @ for
  // inserting blanks.
  auto with = [](std::string s, const std::string& emoji) {
    s.replace(s.find('@'), 1, emoji);
    return s;
  };
  // Cells by width, the emoji as "E"; the cursor last.
  auto layout = [](const Terminal& t) {
    std::string s;
    for (uint16_t y = 0; y < t.rows(); ++y) {
      const Row& r = t.screen().row(y);
      for (const Cell& c : r.cells) {
        // Both emoji map to one letter, so that the layouts can be compared although the
        // codepoints differ. The width after every cell tells a wide character and its tail from
        // two narrow cells.
        if (c.cp() == 0x2764 || c.cp() == 0x1F9E0) s += "E";
        else vt::unicode::append_utf8(s, c.cp() ? c.cp() : '.');
        s += std::to_string(c.wide());
      }
      s += "|";
    }
    return s + " at " + std::to_string(t.cursor().x) + "," + std::to_string(t.cursor().y) +
           (t.cursor().pending_wrap ? " pending" : "");
  };
  for (const auto& c : cases) {
    Terminal wide(c.cols, 3, 10);
    feed(wide, with(c.in, brain));
    Terminal widened(c.cols, 3, 10);
    feed(widened, with(c.in, heart));
    EXPECT_EQ(layout(widened), layout(wide)) << c.name;
    // Byte by byte, the heart is first printed narrow and widened only when the last byte of VS16
    // arrives. In insert mode the line has by then moved one column and has to move one more, with
    // the same result as a character that was wide from the start.
    Terminal bytes(c.cols, 3, 10);
    for (char ch : with(c.in, heart)) feed(bytes, std::string(1, ch));
    EXPECT_EQ(layout(bytes), layout(wide)) << c.name << ": a byte at a time";
  }
}

struct SgrCase {
  const char* name;
  std::string sgr;
  Style want;
};

TEST(Screen, Sgr) {
  // Builds the complete expected style; arguments left out mean no underline and default colours.
  // An empty {} passes over one colour to reach a later one, as the background and underline
  // colour cases do.
  auto st = [](uint16_t flags, uint8_t ul = 0, Color fg = {}, Color bg = {}, Color ulc = {}) {
    Style s;
    s.flags = flags;
    s.underline = ul;
    s.fg = fg;
    s.bg = bg;
    s.ul = ulc;
    return s;
  };
  // In "an unknown colour kind" the 38 and the 3 after it are both consumed, so the 3 does not set
  // italic, and the 1 is then read as bold. In "colour values clamp" 300 and 256 both become 255.
  // Bright codes continue the palette at 8: 91 gives 9 and 104 gives 12. A colour cut short
  // changes nothing.
  const SgrCase cases[] = {
      {"bold faint italic", "1;2;3", st(kBold | kFaint | kItalic)},
      {"underline kinds", "4", st(0, 1)},
      {"double underline", "21", st(0, 2)},
      {"curly", "4:3", st(0, 3)},
      {"dotted", "4:4", st(0, 4)},
      {"dashed", "4:5", st(0, 5)},
      {"underline off by 4:0", "4;4:0", st(0, 0)},
      {"blink inverse invisible strike overline", "5;7;8;9;53", st(kBlink | kInverse | kInvisible | kStrike | kOverline)},
      {"resets", "1;3;4;5;7;8;9;53;22;23;24;25;27;28;29;55", st(0)},
      {"16 colours", "31;44", st(0, 0, Color::palette(1), Color::palette(4))},
      {"bright", "91;104", st(0, 0, Color::palette(9), Color::palette(12))},
      {"256 semicolon", "38;5;200;48;5;17", st(0, 0, Color::palette(200), Color::palette(17))},
      {"256 colon", "38:5:200", st(0, 0, Color::palette(200))},
      {"rgb semicolon", "38;2;1;2;3", st(0, 0, Color::rgb(1, 2, 3))},
      {"rgb colon with colour space", "48:2::4:5:6", st(0, 0, {}, Color::rgb(4, 5, 6))},
      {"rgb colon without colour space", "48:2:4:5:6", st(0, 0, {}, Color::rgb(4, 5, 6))},
      {"underline colour rgb", "58;2;9;8;7", st(0, 0, {}, {}, Color::rgb(9, 8, 7))},
      {"underline colour palette", "58:5:33", st(0, 0, {}, {}, Color::palette(33))},
      {"underline colour reset", "58;5;3;59", st(0)},
      {"underline colour keeps other attributes", "1;58;2;1;1;1;3", st(kBold | kItalic, 0, {}, {}, Color::rgb(1, 1, 1))},
      {"default colours", "31;41;39;49", st(0)},
      {"sgr 0 in the middle", "1;0;3", st(kItalic)},
      {"empty is reset", "1m\x1b[", st(0)},
      {"rgb then attribute", "38;2;10;20;30;1", st(kBold, 0, Color::rgb(10, 20, 30))},
      {"truncated extended colour", "38;5", st(0)},
      {"truncated direct colour", "48;2;1;2", st(0)},
      {"colour values clamp", "38;5;300;48;2;300;7;256", st(0, 0, Color::palette(255), Color::rgb(255, 7, 255))},
      {"attributes around both colours", "1;38;5;4;48;2;1;2;3;7", st(kBold | kInverse, 0, Color::palette(4), Color::rgb(1, 2, 3))},
      {"an unknown colour kind is passed over", "38;3;1", st(kBold)},
      {"sub-parameters of a colour code are passed over", "31:1;4", st(0, 1, Color::palette(1))},
      {"sub-parameters of unknown codes are passed over", "99:1:4;200:4;3", st(kItalic)},
      {"rapid blink and bright backgrounds", "6;107", st(kBlink, 0, {}, Color::palette(15))},
  };
  for (const auto& c : cases) {
    Terminal t(10, 2, 10);
    // The sequence is opened and closed here, so `sgr` holds just what stands between. "empty is
    // reset" makes use of that: its text ends one sequence and opens a second without parameters,
    // after which X has to come out plain.
    feed(t, "\x1b[" + c.sgr + "mX");
    EXPECT_EQ(cell(t, 0, 0).style, c.want) << c.name;
  }
}

// Cells hold ids into the terminal's style table; ids no cell holds any more
// are reused. A program that paints ever new colours over the same cells
// must not grow the table without end, nor lose the styles still shown.
TEST(Styles, UnusedStylesAreReusedAndShownOnesKept) {
  Terminal t(20, 4, 50);
  // These rows hold the styles that must outlast the loop. The three newlines leave the cursor on
  // row 4 without scrolling, and the loop writes to that row alone.
  feed(t, "\x1b[1;38;2;1;2;3mkeep\x1b[0m\r\n\x1b[4:3;58;5;9mcurly\x1b[0m\r\n");
  feed(t, "\x1b[48;2;7;7;7m\x1b[K\x1b[0m\r\n");  // an erased row keeps its colour
  for (int i = 0; i < 30000; ++i) {
    // The counter is spread over red and green, so each of the 30000 rounds has a colour of its
    // own; the last, 29999, gives 47 and 117, with background 29999 % 200 = 199. Each X overwrites
    // the one before, after which no cell holds the previous style.
    std::string fg = std::to_string(i & 0xFF) + ";" + std::to_string((i >> 8) & 0xFF) + ";9";
    feed(t, "\x1b[4;1H\x1b[38;2;" + fg + ";48;5;" + std::to_string(i % 200) + "mX\x1b[0m");
  }
  // The loop used 30000 different styles, so this bound holds only if ids are reused while it
  // runs. It is no exact size: unused styles may stay until a sweep.
  EXPECT_LT(t.styles().size(), 10000u);
  EXPECT_EQ(cell(t, 0, 0).style.fg, Color::rgb(1, 2, 3));
  EXPECT_EQ(cell(t, 0, 0).style.flags, kBold);
  EXPECT_EQ(cell(t, 4, 1).style.underline, 3);
  EXPECT_EQ(cell(t, 4, 1).style.ul, Color::palette(9));
  // Column 19 was erased but never printed to. A sweep that looked only at cells with text would
  // lose this background.
  EXPECT_EQ(cell(t, 19, 2).style.bg, Color::rgb(7, 7, 7));
  const int last = 29999;
  EXPECT_EQ(cell(t, 0, 3).style.fg, Color::rgb(last & 0xFF, (last >> 8) & 0xFF, 9));
  EXPECT_EQ(cell(t, 0, 3).style.bg, Color::palette(last % 200));
  // New styles after a sweep read back as written.
  feed(t, "\x1b[2;1H\x1b[3;38;5;77mnew\x1b[0m");
  EXPECT_EQ(cell(t, 0, 1).style.fg, Color::palette(77));
  EXPECT_EQ(cell(t, 0, 1).style.flags, kItalic);
  EXPECT_EQ(cell(t, 0, 0).style.fg, Color::rgb(1, 2, 3));
}

TEST(Styles, TableGivesBackWhatWasInterned) {
  StyleTable table;
  Style red;
  red.fg = Color::rgb(200, 0, 0);
  Style on_blue;
  on_blue.bg = Color::rgb(0, 0, 200);
  // Palette styles are their id; nothing of them is kept in the table.
  Style palette;
  palette.fg = Color::palette(255);
  palette.bg = Color::palette(0);
  palette.flags = kBold | kOverline;
  palette.underline = 5;
  StyleId inline_id = table.intern(palette);
  EXPECT_TRUE(inline_id & kInlineStyle);
  EXPECT_EQ(table.get(inline_id), palette);
  // The count is one although only a palette style was interned, so it does not start from zero.
  // The same entry is part of the 2 expected after the sweep, next to `on_blue`.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.intern(Style{}), kDefaultStyle);
  StyleId a = table.intern(red), b = table.intern(on_blue);
  EXPECT_EQ(table.intern(red), a);  // a style met again soon keeps its id
  EXPECT_NE(a, b);
  EXPECT_EQ(table.get(a), red);
  EXPECT_EQ(table.get(b), on_blue);
  // The id says whether an empty cell of the style still shows.
  EXPECT_FALSE(a & kMarksBlank);
  EXPECT_TRUE(b & kMarksBlank);
  EXPECT_TRUE(Cell(' ', kNarrow, a).blank());  // a coloured space shows nothing
  EXPECT_FALSE(Cell(' ', kNarrow, b).blank());
  // The live set is sized by capacity(), not by size(). Every id still in use has to be marked
  // before sweep(): `a` is not, so its entry is freed and must not be read until the style is
  // interned again. The inline id has no entry, and marking it leaves the count alone.
  std::vector<bool> live(table.capacity(), false);
  StyleTable::mark(live, b);
  StyleTable::mark(live, inline_id);
  table.sweep(live);
  EXPECT_EQ(table.get(b), on_blue);
  EXPECT_EQ(table.size(), 2u);
  StyleId again = table.intern(red);  // the freed id comes back
  EXPECT_EQ(again, a);
  EXPECT_EQ(table.get(again), red);
  EXPECT_EQ(table.get(b), on_blue);
  EXPECT_EQ(table.get(inline_id), palette);
}

TEST(Screen, ScrollbackLimit) {
  Terminal t(80, 24, 5000);
  // 6000 lines and the cursor row make 6001 rows. Less the 24 on screen, 5977 would have scrolled
  // off, so the limit of 5000 is passed and the oldest rows must be gone.
  for (int i = 0; i < 6000; ++i) feed(t, "line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.primary().scrollback(), 5000u);
  // Oldest kept is the one 5000 + 24 rows up from the cursor row.
  EXPECT_EQ(row_text(t, 22), "line 5999");
  feed(t, "\x1b[3J");
  EXPECT_EQ(t.primary().scrollback(), 0u);
  EXPECT_EQ(row_text(t, 22), "line 5999");
}

// Row cells share chunks: blocks must never overlap, and the chunks go back
// once their rows are gone.
TEST(RowStorage, BlocksStayApartAndChunksAreReturned) {
  // Other tests may have left chunks mapped, so the test compares with this count instead of zero.
  // The inner block destroys all its rows before the count is taken again.
  size_t before = arena::chunks();
  {
    std::vector<Cells> rows;
    for (size_t i = 0; i < 3000; ++i) {
      // The row number is the codepoint of its cells, so blocks that overlap would show as a
      // foreign number in one of the rows.
      const Cell c(static_cast<uint32_t>(i), kNarrow, kDefaultStyle);
      rows.emplace_back(i % 3 == 0 ? 400 : 200, c);  // two block sizes
    }
    rows.emplace_back(3, Cell{});        // small and huge vectors bypass the chunks
    rows.emplace_back(200000, Cell{});
    for (size_t i = 0; i < 3000; ++i)
      for (const Cell& c : rows[i]) ASSERT_EQ(c.cp(), i);
    EXPECT_GT(arena::chunks(), before);
    // Free every other row, then fill the holes again.
    for (size_t i = 0; i < 3000; i += 2) Cells().swap(rows[i]);
    for (size_t i = 0; i < 3000; i += 2) rows[i].assign(200, Cell{});
    for (size_t i = 1; i < 3000; i += 2)
      for (const Cell& c : rows[i]) ASSERT_EQ(c.cp(), i);
  }
  EXPECT_LE(arena::chunks(), before + 1);  // at most one spare stays mapped
}

// Combining marks and joined emoji stay with their cells wherever the row
// goes: scrolled, recycled, shifted or cut, and leave nothing behind.
TEST(Screen, ClustersFollowTheirCells) {
  struct Case {
    const char* name;
    uint16_t cols, rows;
    size_t scrollback;
    std::string in;
    std::string want;  // screen_lines
    std::string oldest = "";  // the oldest scrollback row, when there is one
  };
  const std::string acute = "\xcc\x81", hat = "\xcc\x82", heart = "\xe2\x9d\xa4\xef\xb8\x8f";
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9";
  // "a recycled row shows no old mark" has room for three rows, two on screen and one in the
  // scrollback, so the fourth line pushes out the first, whose accent must not return with a
  // reused row. In "pushed off the row by inserted chars" abcd fills all four columns: the
  // inserted blank drops the d together with its accent, and x takes the blank.
  const Case cases[] = {
      {"scrolled into the scrollback", 6, 2, 10, "e" + acute + "x\r\nb\r\nc", "b|c", "e" + acute + "x"},
      // Rows are recycled once the scrollback is full.
      {"a recycled row shows no old mark", 6, 2, 1, "ab" + acute + "\r\nb\r\nc\r\nx", "c|x", "b"},
      {"a recycled row takes new marks", 6, 2, 1, "a" + acute + "\r\nb\r\nc\r\nx" + hat + "y" + acute,
       "c|x" + hat + "y" + acute, "b"},
      {"recycled many times", 6, 2, 2,
       "a" + acute + "\r\n" + family + "\r\nc" + hat + "\r\nd\r\ne" + acute + "\r\nf\r\ng", "f|g", "d"},
      {"lines inserted above", 6, 3, 10, "a\r\nb" + acute + "\x1b[1;1H\x1b[L", "|a|b" + acute},
      {"lines deleted above", 6, 3, 10, "a\r\nb" + acute + "\r\n" + heart + "\x1b[1;1H\x1b[M", "b" + acute + "|" + heart},
      {"scroll region up", 6, 3, 10, "a\r\nb" + acute + "\r\nc\x1b[1;2r\x1b[S", "b" + acute + "||c"},
      {"scroll region down", 6, 3, 10, "a" + acute + "\r\nb\r\nc\x1b[1;2r\x1b[T", "|a" + acute + "|c"},
      {"left and right margins, scrolled up", 6, 3, 10,
       "xa" + acute + "yz\r\nqb" + hat + "rs\x1b[?69h\x1b[2;3s\x1b[S", "xb" + hat + "rz|q  s"},
      {"left and right margins, scrolled down", 6, 3, 10,
       "xa" + acute + "yz\r\nqb" + hat + "rs\x1b[?69h\x1b[2;3s\x1b[T", "x  z|qa" + acute + "ys| b" + hat + "r"},
      {"erased line", 6, 2, 10, "ab" + acute + "c\x1b[2K\rxyz", "xyz"},
      {"erased chars", 6, 2, 10, "ab" + acute + "c\x1b[2G\x1b[X", "a c"},
      {"overwritten", 6, 2, 10, "ab" + acute + family + "\rxyzw", "xyzw"},
      {"shifted left by deleted chars", 6, 2, 10, "xab" + acute + "c\x1b[1G\x1b[P", "ab" + acute + "c"},
      {"shifted right by inserted chars", 6, 2, 10, "ab" + acute + "\x1b[1G\x1b[2@", "  ab" + acute},
      {"pushed off the row by inserted chars", 4, 2, 10, "abcd" + acute + "\x1b[1G\x1b[@x", "xabc"},
      {"through the alternate screen", 6, 2, 10, "e" + acute + "\x1b[?1049hx" + hat + "\x1b[?1049l", "e" + acute},
  };
  for (const auto& c : cases) {
    Terminal t(c.cols, c.rows, c.scrollback);
    feed(t, c.in);
    EXPECT_EQ(screen_lines(t), c.want) << c.name;
    if (!c.oldest.empty()) {
      // Row 0 is the oldest scrollback row only if there is a scrollback; otherwise at(0) would be
      // the first visible row and the wrong text would be compared.
      ASSERT_GT(t.primary().scrollback(), 0u) << c.name;
      const Row& r = t.primary().at(0);
      std::string text;
      for (uint16_t x = 0; x < r.cells.size(); ++x) {
        if (r.cells[x].wide() == kSpacerTail) continue;
        if (r.cells[x].cp()) unicode::append_utf8(text, r.cells[x].cp());
        if (const Extra* e = r.extra(x))
          for (uint16_t i = 0; i < e->len; ++i) unicode::append_utf8(text, r.cps(*e)[i]);
      }
      EXPECT_EQ(text, c.oldest) << c.name;
    }
  }
}

TEST(Screen, DeletedLinesNeverReachTheScrollback) {
  Terminal t(10, 3, 100);
  // After the cursor goes home, deleting two lines brings c up to row 1, and SU then scrolls it
  // off. Were a and b kept as well, the count would be 3.
  feed(t, "a\r\nb\r\nc\x1b[H\x1b[2M\x1b[S");
  EXPECT_EQ(t.primary().scrollback(), 1u);  // only the SU line
  EXPECT_EQ(screen_lines(t), "");
}

TEST(Screen, AltScreenHasNoScrollback) {
  Terminal t(10, 3, 100);
  feed(t, "\x1b[?1049h");
  for (int i = 0; i < 10; ++i) feed(t, "x\r\n");
  feed(t, "\x1b[?1049l");
  EXPECT_EQ(t.primary().scrollback(), 0u);
}

TEST(Screen, ViewportScroll) {
  Terminal t(10, 3, 100);
  for (int i = 0; i < 10; ++i) feed(t, std::to_string(i) + "\r\n");
  // The ten lines and the cursor row make 11 rows, 8 of them above the screen. A negative delta
  // goes back into them, and the offset counts rows up from the bottom. Moving too far forward is
  // clamped: +100 from an offset of 3 gives 0.
  t.scroll_viewport_delta(-2);
  EXPECT_EQ(t.viewport_offset(), 2u);
  // New output keeps the scrolled-back view on the same text.
  feed(t, "x\r\n");
  EXPECT_EQ(t.viewport_offset(), 3u);
  t.scroll_viewport_delta(100);
  EXPECT_EQ(t.viewport_offset(), 0u);
  t.scroll_viewport_top();
  EXPECT_EQ(t.viewport_offset(), t.primary().scrollback());
}

}  // namespace

namespace {

// Every row of the primary screen, cell by cell (styles, clusters, wrap
// flags), read as whole rows.
void expect_same_rows(Terminal& compact, Terminal& whole, const std::string& when) {
  SCOPED_TRACE(when);
  Screen& a = compact.primary();
  Screen& b = whole.primary();
  ASSERT_EQ(a.total(), b.total());
  for (size_t i = 0; i < a.total(); ++i) {
    const Row& ra = a.at(i);
    const Row& rb = b.at(i);
    // at() has to hand out rows of full width even where the compacted scrollback stores fewer
    // cells. Equal sizes also keep the column loop within both rows.
    ASSERT_EQ(ra.cells.size(), rb.cells.size()) << "row " << i;
    EXPECT_EQ(ra.wrapped, rb.wrapped) << "row " << i;
    for (uint16_t x = 0; x < ra.cells.size(); ++x) {
      // cell_data turns the style id into the style itself. Raw cells would not do, as each
      // terminal has its own style table and may give the same style another id.
      ASSERT_EQ(compact.cell_data(ra.cells[x]), whole.cell_data(rb.cells[x])) << "row " << i << " col " << x;
      const Extra* ea = ra.extra(x);
      const Extra* eb = rb.extra(x);
      ASSERT_EQ(ea != nullptr, eb != nullptr) << "row " << i << " col " << x;
      if (ea) {
        EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(ra.cps(*ea)), ea->len),
                  std::u32string(reinterpret_cast<const char32_t*>(rb.cps(*eb)), eb->len));
      }
    }
  }
  const TextOptions raw{false, false};
  EXPECT_TRUE(screen_vt(compact, 0, a.total() - 1, raw) == screen_vt(whole, 0, b.total() - 1, raw))
      << "the rows' text with their styles differs";
}

}  // namespace

// Rows that scrolled off keep only their written cells, and read back as the
// whole rows they were: coloured erases, wide characters at the edge,
// clusters, soft wraps, after the width changes and as the ring recycles.
TEST(Screen, CompactScrollbackReadsBackAsWholeRows) {
  std::string out;
  // Eight kinds of line, fifty of each. At 60 columns one round of eight takes 13 rows, so all of
  // them make 650, more than the 500 of scrollback and 10 on screen together: the oldest rows are
  // recycled.
  for (int i = 0; i < 400; ++i) {
    switch (i % 8) {
      case 0: out += "line " + std::to_string(i) + "\r\n"; break;
      case 1: out += "\x1b[44mblue erase\x1b[K\x1b[0m\r\n"; break;
      case 2: out += "\x1b[1;31mbold red\x1b[0m then \xe6\xbc\xa2\xe5\xad\x97 wide\r\n"; break;
      // The 57 letters and the first wide character fill columns 0 to 58. The second needs two
      // columns and finds one, so it wraps and leaves a spacer in column 59.
      case 3: out += std::string(57, 'w') + "\xe6\xbc\xa2\xe5\xad\x97 at the edge\r\n"; break;
      case 4: out += "e\xcc\x81 and \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd clusters\r\n"; break;
      case 5: out += std::string(150, 'x') + "\r\n"; break;  // soft wraps
      case 6: out += "\x1b[42m\x1b[2K\x1b[0m\x1b[10Cgreen row, text in the middle\r\n"; break;
      // The row the newline makes is blanked in the background then set.
      default: out += "\x1b[4;53mdecorated\x1b[45m\r\n\x1b[0mon magenta\r\n\r\n"; break;
    }
  }
  Terminal compact(60, 10, 500), whole(60, 10, 500);
  // Chunks as a reader hands them over, with quiet moments between some.
  auto feed_both = [&](const std::string& text) {
    int part_number = 0;
    // Piece sizes run 1, 8, 57, 400, 2801, 4608 and so on; the + 1 keeps them above zero, or the
    // loop could not advance. `at` has to move by the old n before n changes. Cuts may fall inside
    // an escape or UTF-8 sequence, but at the same place for both terminals.
    for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 5000 + 1) {
      const std::string part = text.substr(at, n);
      feed(compact, part);
      feed(whole, part);
      // Only `compact` gets this call; `whole` takes the same bytes and serves as the reference.
      // Later pieces then scroll new rows in behind rows already compacted.
      if (++part_number % 3 == 0) compact.compact_scrollback();
    }
  };
  feed_both(out);
  compact.compact_scrollback();  // the rows that scrolled off since are compacted too
  size_t short_rows = 0;
  for (size_t i = 0; i < compact.primary().scrollback(); ++i) {
    const Row& r = compact.primary().stored(i);
    EXPECT_EQ(r.cells.size(), r.hw) << "row " << i << " keeps cells it never wrote";
    if (r.hw < 60) ++short_rows;
  }
  // Shows that compaction took place: if all rows were still 60 cells wide, the comparison that
  // follows would say nothing about it.
  EXPECT_GT(short_rows, 100u);
  expect_same_rows(compact, whole, "as written");

  // Narrower, wider and back to the first width, so that rows stored short have to be re-wrapped
  // each way. The 3000 bytes fed after each resize go out in five pieces, with one compaction
  // after the third, and so add rows of the new width behind the re-wrapped ones.
  for (uint16_t cols : {37, 90, 60}) {
    compact.resize(cols, 10, 8, 16);
    whole.resize(cols, 10, 8, 16);
    expect_same_rows(compact, whole, "at " + std::to_string(cols) + " columns");
    feed_both(out.substr(0, 3000));
    expect_same_rows(compact, whole, "more output at " + std::to_string(cols) + " columns");
  }
}

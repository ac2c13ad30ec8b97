/*
 * Turns ranges of the terminal's rows into plain text or text with escape sequences, and finds the
 * word or logical line around a spot. Both exporters write their cells through one helper, so wide
 * characters and clusters come out alike. The finders return inclusive ends, the form the plain
 * text export takes. Soft-wrapped rows count as one line in the finders, and in the exporters when
 * unwrap is set.
 */
#include <algorithm>

#include "vt/input.h"

namespace vt {

namespace {


// Appends cells [from, to] of a row.
void row_cells_text(const Row& r, uint16_t from, uint16_t to, std::string& out) {
  for (uint16_t x = from; x <= to && x < r.cells.size(); ++x) {
    const Cell& c = r.cells[x];
    if (c.wide() == kSpacerTail || c.wide() == kSpacerHead) continue;
    // An empty cell becomes a space, so text after a gap keeps its distance.
    unicode::append_utf8(out, c.cp() ? c.cp() : ' ');
    if (c.grapheme())
      if (const Extra* e = r.extra(x))
        for (uint16_t i = 0; i < e->len; ++i) unicode::append_utf8(out, r.cps(*e)[i]);
  }
}

// Stops at `from`, so trimming one row cannot eat into the rows already written.
void trim_right(std::string& s, size_t from) {
  size_t n = s.size();
  while (n > from && s[n - 1] == ' ') --n;
  s.resize(n);
}

bool word_char(uint32_t cp) {
  if (cp == 0 || cp == ' ' || cp == '\t') return false;
  switch (cp) {
    case '"': case '\'': case '`': case '|': case ';': case ',': case '(': case ')': case '[': case ']':
    case '{': case '}': case '<': case '>': case 0x2502: case 0x2500:
      return false;
    default:
      return true;
  }
}

// The right half of a wide character answers with the character in its left half, so both halves
// are classed alike.
uint32_t cp_at(const Screen& s, Spot p) {
  const Cell& c = s.at(p.row).cells[p.col];
  if (c.wide() == kSpacerTail && p.col > 0) return s.at(p.row).cells[p.col - 1u].cp();
  return c.cp();
}

}  // namespace

std::string screen_text(const Terminal& t, Spot a, Spot b, bool rect, const TextOptions& opt) {
  const Screen& s = t.screen();
  if (b < a) std::swap(a, b);
  std::string out;
  if (s.total() == 0) return out;
  b.row = std::min(b.row, s.total() - 1);
  uint16_t last = static_cast<uint16_t>(s.cols() - 1);
  for (size_t r = a.row; r <= b.row; ++r) {
    const Row& row = s.at(r);
    // A rectangle orders its columns apart from its rows: corners at row 2, column 10 and row 5,
    // column 3 give columns 3 to 10 of each row.
    uint16_t from = rect ? std::min(a.col, b.col) : (r == a.row ? a.col : 0);
    uint16_t to = rect ? std::max(a.col, b.col) : (r == b.row ? b.col : last);
    size_t start = out.size();
    row_cells_text(row, from, to, out);
    // Trailing spaces of a joined row are kept, since they may separate two words of the same
    // line.
    bool joined = opt.unwrap && row.wrapped && !rect && r != b.row;
    if (opt.trim && !joined) trim_right(out, start);
    if (r != b.row && !joined) out += '\n';
  }
  return out;
}

std::string screen_vt(const Terminal& t, size_t first, size_t last_row, const TextOptions& opt) {
  const Screen& s = t.screen();
  std::string out;
  Style cur;
  auto sgr_of = [](const Style& st) {
    // Each sequence starts with a reset, so it need not undo the style before it: bold on palette
    // colour 1 gives 0;1;38;5;1.
    std::string p = "0";
    if (st.flags & kBold) p += ";1";
    if (st.flags & kFaint) p += ";2";
    if (st.flags & kItalic) p += ";3";
    if (st.underline == 1) p += ";4";
    else if (st.underline > 1) p += ";4:" + std::to_string(st.underline);
    if (st.flags & kBlink) p += ";5";
    if (st.flags & kInverse) p += ";7";
    if (st.flags & kInvisible) p += ";8";
    if (st.flags & kStrike) p += ";9";
    if (st.flags & kOverline) p += ";53";
    auto col = [&](const Color& c, int base) {
      if (c.tag == Color::Palette) p += ";" + std::to_string(base) + ";5;" + std::to_string(c.r);
      else if (c.tag == Color::Direct)
        p += ";" + std::to_string(base) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
    };
    col(st.fg, 38);
    col(st.bg, 48);
    col(st.ul, 58);
    return "\x1b[" + p + "m";
  };
  for (size_t r = first; r <= last_row && r < s.total(); ++r) {
    const Row& row = s.at(r);
    size_t n = row.cells.size();
    if (opt.trim)
      while (n > 0 && row.cells[n - 1].blank()) --n;
    for (size_t x = 0; x < n; ++x) {
      const Cell& c = row.cells[x];
      if (c.wide() == kSpacerTail || c.wide() == kSpacerHead) continue;
      const Style st = t.style_of(c);
      // Compares styles rather than ids, because the table may hold one style under two ids.
      if (!(st == cur)) {
        out += sgr_of(st);
        cur = st;
      }
      row_cells_text(row, static_cast<uint16_t>(x), static_cast<uint16_t>(x), out);
    }
    if (r != last_row && !(opt.unwrap && row.wrapped)) {
      // Going back to the default before the line break keeps a background or underline from
      // carrying into the next row.
      if (!(cur == Style{})) {
        out += "\x1b[0m";
        cur = Style{};
      }
      out += "\r\n";
    }
  }
  if (!(cur == Style{})) out += "\x1b[0m";
  return out;
}

// Grows both ways from p while cells are of its kind: word characters, blanks, or repeats of the
// same separator, so p on the first bracket of "((a" selects "((". The spot must lie on the
// screen, as its row and column are used unchecked.
std::pair<Spot, Spot> word_at(const Terminal& t, Spot p) {
  const Screen& s = t.screen();
  uint16_t last = static_cast<uint16_t>(s.cols() - 1);
  bool kind = word_char(cp_at(s, p));
  bool space = cp_at(s, p) == 0 || cp_at(s, p) == ' ';
  auto same = [&](Spot q) {
    uint32_t c = cp_at(s, q);
    if (space) return c == 0 || c == ' ';
    return kind ? word_char(c) : c == cp_at(s, p);
  };
  Spot a = p, b = p;
  for (;;) {
    Spot q = a;
    if (q.col > 0) --q.col;
    else if (q.row > 0 && s.at(q.row - 1).wrapped) {
      // Steps from column 0 to the end of the row above, which is allowed only when that row wraps
      // into this one.
      --q.row;
      q.col = last;
    } else break;
    if (!same(q)) break;
    a = q;
  }
  for (;;) {
    Spot q = b;
    if (q.col < last) ++q.col;
    else if (s.at(q.row).wrapped && q.row + 1 < s.total()) {
      ++q.row;
      q.col = 0;
    } else break;
    if (!same(q)) break;
    b = q;
  }
  return {a, b};
}

// A row's wrapped flag speaks of the row after it, so going up tests the row above and going down
// tests the current one. The result spans full rows, trailing blanks included.
std::pair<Spot, Spot> line_at(const Terminal& t, Spot p) {
  const Screen& s = t.screen();
  size_t a = p.row, b = p.row;
  while (a > 0 && s.at(a - 1).wrapped) --a;
  while (b + 1 < s.total() && s.at(b).wrapped) ++b;
  return {{a, 0}, {b, static_cast<uint16_t>(s.cols() - 1)}};
}

}  // namespace vt

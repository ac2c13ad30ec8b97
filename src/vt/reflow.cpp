// Resizing: the primary screen re-wraps soft-wrapped lines to the new
// width; the alternate screen is cut or padded.
#include <algorithm>

#include "vt/terminal.h"

namespace vt {

namespace {

// Keeps the source row beside each cell, because the cell's extra code points are looked up
// through it. Both pointers reach into the old screen, so they hold only until Screen::replace.
struct LineCell {
  Cell cell;
  const Row* row;
  const Extra* extra;
};

// A wrapped row counts as text even when its cells are blank.
bool blank_row(const Row& r) {
  if (r.wrapped || r.has_extras()) return false;
  for (auto& c : r.cells)
    if (!c.blank()) return false;
  return true;
}

}  // namespace

// Builds the new primary rows in `out` beside the old ones, following the cursor as an offset into
// its logical line, then hands them to Screen::replace. rows_ must keep the old height until then,
// because the cursor's row is counted from it. A zero size becomes 1.
void Terminal::resize(uint16_t cols, uint16_t rows, uint32_t cell_w, uint32_t cell_h) {
  cols = std::max<uint16_t>(cols, 1);
  rows = std::max<uint16_t>(rows, 1);
  cell_w_ = cell_w;
  cell_h_ = cell_h;
  if (cols == cols_ && rows == rows_) return;

  // Primary: gather logical lines, then wrap them again.
  Screen& s = primary_;
  Cursor& cur = s.cursor;
  size_t cursor_index = s.total() - rows_ + cur.y;
  std::vector<Row> out;
  out.reserve(s.total() + 1);
  size_t new_cursor_row = 0;
  uint16_t new_cursor_col = 0;
  std::vector<LineCell> line;
  Cell blank;
  size_t i = 0;
  while (i < s.total()) {
    line.clear();
    size_t cursor_offset = SIZE_MAX;
    size_t first = i;
    for (;;) {
      const Row& r = s.at(i);
      size_t n = r.cells.size();
      // Blanks ending a wrapped row lie inside the line, so only a spacer head, which is padding
      // from the old width, is dropped. Other rows lose their trailing blanks.
      if (r.wrapped) {
        if (n && r.cells[n - 1].wide() == kSpacerHead) --n;
      } else {
        while (n > 0 && r.cells[n - 1].blank()) --n;
      }
      if (i == cursor_index) {
        cursor_offset = line.size() + cur.x;
        // Cells left of the cursor stay even when blank: with five cells of text and the cursor at
        // column 10, ten cells are gathered.
        n = std::max<size_t>(n, std::min<size_t>(cur.x, r.cells.size()));
      }
      for (size_t x = 0; x < n; ++x) {
        const Cell& c = r.cells[x];
        line.push_back({c, &r, c.grapheme() ? r.extra(static_cast<uint16_t>(x)) : nullptr});
      }
      bool more = r.wrapped && i + 1 < s.total();
      ++i;
      if (!more) break;
    }
    (void)first;
    // Wrap to the new width.
    size_t row_start = out.size();
    out.emplace_back();
    out.back().reset(cols, blank);
    uint16_t x = 0;
    for (size_t k = 0; k < line.size(); ++k) {
      const LineCell& lc = line[k];
      if (lc.cell.wide() == kSpacerTail) continue;  // re-made after its head
      int w = lc.cell.wide() == kWide ? 2 : 1;
      if (w == 2 && cols < 2) w = 1;
      // A wide cell is not split: at width 5 with x at 4, 4 + 2 exceeds 5, so column 4 becomes a
      // spacer head and the cell starts the next row.
      if (x + w > cols) {
        Row& r = out.back();
        if (w == 2 && x < cols) {
          r.cells[x].set_wide(kSpacerHead);
          r.touch(cols);
        }
        r.wrapped = true;
        out.emplace_back();
        out.back().reset(cols, blank);
        x = 0;
      }
      if (k == cursor_offset) {
        new_cursor_row = out.size() - 1;
        new_cursor_col = x;
      }
      Row& r = out.back();
      r.touch(cols);
      r.cells[x] = lc.cell;
      if (w == 1 && lc.cell.wide() == kWide) r.cells[x].set_wide(kNarrow);
      if (lc.extra) r.set_cps(x, lc.row->cps(*lc.extra), lc.extra->len);
      else r.cells[x].set_grapheme(false);
      if (w == 2) {
        r.cells[x + 1u] = Cell(0, kSpacerTail, lc.cell.style());
        // The loop skips spacer tails, so a cursor on one is placed here, beside its head.
        if (k + 1 < line.size() && line[k + 1].cell.wide() == kSpacerTail && k + 1 == cursor_offset) {
          new_cursor_row = out.size() - 1;
          new_cursor_col = static_cast<uint16_t>(x + 1);
        }
      }
      x = static_cast<uint16_t>(x + w);
    }
    if (cursor_offset != SIZE_MAX && cursor_offset >= line.size()) {
      // Cursor past the text: keep its distance from the last cell.
      size_t extra = cursor_offset - line.size();
      // Text that exactly fills its last row leaves x equal to cols: ten cells at width 5 with the
      // cursor right after them give pos 5, which opens a new row and puts the cursor in column 0.
      size_t pos = x + extra;
      while (pos >= cols) {
        out.back().wrapped = false;
        out.emplace_back();
        out.back().reset(cols, blank);
        pos -= cols;
      }
      new_cursor_row = out.size() - 1;
      new_cursor_col = static_cast<uint16_t>(pos);
    }
    (void)row_start;
  }
  // Blank rows below the cursor go; the cursor's text stays on screen.
  while (out.size() > new_cursor_row + 1 && blank_row(out.back())) out.pop_back();
  while (out.size() < rows) {
    out.emplace_back();
    out.back().reset(cols, blank);
  }
  size_t sb = out.size() - rows;
  size_t trim = sb > s.max_scrollback() ? sb - s.max_scrollback() : 0;
  if (trim) out.erase(out.begin(), out.begin() + static_cast<long>(trim));
  size_t total = out.size();
  long cy = static_cast<long>(new_cursor_row) - static_cast<long>(trim) - static_cast<long>(total - rows);
  s.replace(std::move(out), cols, rows);
  cur.y = static_cast<uint16_t>(std::clamp<long>(cy, 0, rows - 1));
  cur.x = std::min<uint16_t>(new_cursor_col, static_cast<uint16_t>(cols - 1));
  cur.pending_wrap = false;
  s.saved.x = std::min<uint16_t>(s.saved.x, static_cast<uint16_t>(cols - 1));
  s.saved.y = std::min<uint16_t>(s.saved.y, static_cast<uint16_t>(rows - 1));

  // resize_plain moves the alternate cursor's row itself, so only its column is clamped
  // afterwards.
  alt_.resize_plain(cols, rows, Cell{});
  alt_.cursor.x = std::min<uint16_t>(alt_.cursor.x, static_cast<uint16_t>(cols - 1));
  alt_.saved.x = std::min<uint16_t>(alt_.saved.x, static_cast<uint16_t>(cols - 1));
  alt_.saved.y = std::min<uint16_t>(alt_.saved.y, static_cast<uint16_t>(rows - 1));
  alt_.cursor.pending_wrap = false;

  cols_ = cols;
  rows_ = rows;
  top_ = 0;
  bottom_ = static_cast<uint16_t>(rows - 1);
  left_ = 0;
  right_ = static_cast<uint16_t>(cols - 1);
  tabs_.assign(cols, false);
  for (size_t t = 8; t < cols; t += 8) tabs_[t] = true;
  // Wrapping to a wider screen can shorten the scrollback, so the old offset may reach past its
  // top.
  viewport_offset_ = std::min(viewport_offset_, primary_.scrollback());
  selection.active = false;
  cluster_open_ = false;
  all_dirty = true;
  ++generation;
}

}  // namespace vt

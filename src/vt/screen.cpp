#include "vt/terminal.h"

#include <algorithm>

namespace vt {

namespace {
void prefetch(const void* p, size_t bytes) {
  for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(static_cast<const char*>(p) + off, 1);
}
}  // namespace

Screen::Screen(uint16_t cols, uint16_t rows, size_t max_scrollback)
    : max_scrollback_(max_scrollback), cols_(cols), rows_(rows) {
  ring_.resize(rows);
  for (auto& r : ring_) r.reset(cols, Cell{});
  count_ = rows;
}

void Screen::push_row(const Cell& blank) {
  size_t cap = rows_ + max_scrollback_;
  if (count_ < cap) {
    if (count_ == ring_.size()) {
      // Grow the ring; the new slot goes right after the newest row.
      if (head_ == 0) {
        ring_.emplace_back();
      } else {
        ring_.insert(ring_.begin() + static_cast<long>(head_), Row{});
        ++head_;
      }
    }
    ++count_;
    ring_[slot(count_ - 1)].reset(cols_, blank);
    return;
  }
  Row& r = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  r.reset(cols_, blank);
  ++dropped_;
  // The next row to recycle has not been touched for a whole scrollback:
  // start fetching what its reset and the next line will write (its cells
  // as far as the line before reached, its marks) while this line is
  // printed, and the row after it, whose storage the next push reads.
  const Row& next = ring_[head_];
  uint16_t reach = count_ >= 2 ? std::max(next.hw, stored(count_ - 2).hw) : next.hw;
  prefetch(next.cells.data(), std::min<size_t>(reach, next.cells.size()) * sizeof(Cell));
  if (next.clusters) {
    prefetch(next.clusters->extras.data(), next.clusters->extras.capacity() * sizeof(Extra));
    prefetch(next.clusters->pool.data(), next.clusters->pool.capacity() * sizeof(uint32_t));
  }
  prefetch(&ring_[(head_ + 1) % ring_.size()], sizeof(Row));
}

void Screen::compact_scrollback() {
  const size_t end = scrollback();
  size_t i = compacted_ > dropped_ ? static_cast<size_t>(compacted_ - dropped_) : 0;
  for (; i < end; ++i) {
    Row& r = ring_[slot(i)];
    if (r.hw >= r.cells.size()) continue;
    Cells written(r.cells.begin(), r.cells.begin() + r.hw);
    r.cells.swap(written);
  }
  compacted_ = dropped_ + end;
}

void Screen::clear_scrollback() {
  size_t sb = scrollback();
  if (!sb) return;
  head_ = (head_ + sb) % ring_.size();
  count_ = rows_;
  dropped_ += sb;
}

void Screen::resize_plain(uint16_t cols, uint16_t rows, const Cell& blank) {
  std::vector<Row> rows_out;
  size_t first = scrollback();
  size_t visible = rows_;
  // Keep the cursor on screen: drop rows from the top when shrinking past it.
  size_t skip = 0;
  if (rows < visible && cursor.y >= rows) skip = cursor.y - rows + 1u;
  for (size_t i = skip; i < visible && rows_out.size() < rows; ++i) {
    Row r = std::move(at(first + i));
    r.cells.resize(cols, blank);
    r.touch(cols);
    r.erase_extras_if([&](const Extra& e) { return e.col >= cols; });
    if (cols > 0 && r.cells[cols - 1u].wide() == kWide) r.cells[cols - 1u] = blank;
    r.dirty = true;
    rows_out.push_back(std::move(r));
  }
  while (rows_out.size() < rows) {
    rows_out.emplace_back();
    rows_out.back().reset(cols, blank);
  }
  cursor.y = static_cast<uint16_t>(std::min<size_t>(cursor.y - skip, rows - 1u));
  dropped_ += first + skip;
  ring_ = std::move(rows_out);
  head_ = 0;
  count_ = ring_.size();
  cols_ = cols;
  rows_ = rows;
}

void Screen::replace(std::vector<Row>&& lines, uint16_t cols, uint16_t rows) {
  size_t old = count_;
  ring_ = std::move(lines);
  head_ = 0;
  count_ = ring_.size();
  cols_ = cols;
  rows_ = rows;
  // Row numbers start again past everything seen so far.
  dropped_ += old;
}

}  // namespace vt

/*
 * Turns parsed terminal output into the contents of two screens, primary and alternate. write()
 * feeds bytes to the parser, which is built around this object, and the printing, cursor,
 * scrolling and erasing methods then act on whichever screen screen() returns. Text goes through
 * fast paths for plain runs and falls back to print_cp and put_cell for harder cases. The cluster_
 * and after_ fields record the last printed cell and where the cursor was left, so a following
 * mark joins that cell only while the cursor has not moved. A character that fills the last column
 * leaves pending_wrap set, and the line breaks only when the next one arrives. Cells hold style
 * ids, which write() collects between batches of input.
 */
#include "vt/terminal.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vt {

namespace {

// Fills 16 fixed colours, then a 6x6x6 colour cube from index 16, then 24 greys from index 232. In
// the cube the index is read as three base-6 digits: i = 110 gives 3, 0 and 2, so entry 126 is
// {0xaf, 0x00, 0x87}.
std::array<Rgb, 256> make_default_palette() {
  std::array<Rgb, 256> p{};
  static const Rgb base[16] = {{0x1d, 0x1f, 0x21}, {0xcc, 0x66, 0x66}, {0xb5, 0xbd, 0x68}, {0xf0, 0xc6, 0x74},
                               {0x81, 0xa2, 0xbe}, {0xb2, 0x94, 0xbb}, {0x8a, 0xbe, 0xb7}, {0xc5, 0xc8, 0xc6},
                               {0x66, 0x66, 0x66}, {0xd5, 0x4e, 0x53}, {0xb9, 0xca, 0x4a}, {0xe7, 0xc5, 0x47},
                               {0x7a, 0xa6, 0xda}, {0xc3, 0x97, 0xd8}, {0x70, 0xc0, 0xb1}, {0xea, 0xea, 0xea}};
  for (int i = 0; i < 16; ++i) p[i] = base[i];
  static const uint8_t steps[6] = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
  for (int i = 0; i < 216; ++i) p[16 + i] = {steps[i / 36], steps[(i / 6) % 6], steps[i % 6]};
  for (int i = 0; i < 24; ++i) {
    // The greys run from 8 to 8 + 23 * 10 = 238, so the cast never loses a bit.
    uint8_t v = static_cast<uint8_t>(8 + i * 10);
    p[232 + i] = {v, v, v};
  }
  return p;
}

// The table covers the 32 codes 0x5F to 0x7E and other codes pass through unchanged. For example
// 'q' is 0x71, index 18, which gives 0x2500, a horizontal line.
uint32_t dec_special(uint32_t c) {
  static const uint16_t map[32] = {0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
                                   0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
                                   0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
                                   0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
  return (c >= 0x5F && c <= 0x7E) ? map[c - 0x5F] : c;
}

}  // namespace

// Both sizes are raised to at least 1, so that cols_ - 1 and rows_ - 1 are valid last positions
// throughout. Members initialise in declaration order, so cols_ and rows_ must be declared ahead
// of the two screens that read them. The alternate screen gets no scrollback.
Terminal::Terminal(uint16_t cols, uint16_t rows, size_t max_scrollback)
    : cols_(std::max<uint16_t>(cols, 1)), rows_(std::max<uint16_t>(rows, 1)),
      primary_(cols_, rows_, max_scrollback), alt_(cols_, rows_, 0), parser_(*this) {
  default_palette = make_default_palette();
  palette = default_palette;
  top_ = 0;
  bottom_ = static_cast<uint16_t>(rows_ - 1);
  left_ = 0;
  right_ = static_cast<uint16_t>(cols_ - 1);
  tabs_.assign(cols_, false);
  // Stops fall on columns 8, 16, 24 and so on. Column 0 needs none, because back_tab halts there
  // anyway.
  for (size_t i = 8; i < cols_; i += 8) tabs_[i] = true;
}

void Terminal::write(const uint8_t* data, size_t len) {
  parser_.feed(data, len);
  // Goes up once per call, even if the bytes changed nothing visible.
  ++generation;
  // Between writes every id in use is in a row: the one moment a sweep is safe.
  if (styles_.wants_collect(static_cast<size_t>(cols_) * (primary_.total() + alt_.total()))) collect_styles();
}

// Palette and direct colours ignore reverse video; only the default colours swap. With reverse
// video on, a default foreground resolves to bg and a default background to fg.
Rgb Terminal::resolve(const Color& c, bool foreground) const {
  if (c.tag == Color::Palette) return palette[c.r];
  if (c.tag == Color::Direct) return {c.r, c.g, c.b};
  bool rev = dec_.reverse_video;
  return (foreground != rev) ? fg : bg;
}

// An erased cell has code point 0 and keeps only the cursor's background, not its other
// attributes. The id for the last background used is cached, so repeated erasing interns nothing;
// erase_bg_ and erase_id_ must change together.
Cell Terminal::erase_cell() {
  const Color& bg = screen().cursor.style.bg;
  if (!(bg == erase_bg_)) {
    Style s;
    s.bg = bg;
    erase_id_ = styles_.intern(s);
    erase_bg_ = bg;
  }
  return Cell(0, kNarrow, erase_id_);
}

// Mark and sweep over style ids: every stored row of both screens, scrollback included, is walked,
// and ids not found there or in the two caches are released.
void Terminal::collect_styles() {
  std::vector<bool> live(styles_.capacity(), false);
  auto mark = [&](StyleId id) { StyleTable::mark(live, id); };
  for (const Screen* s : {&primary_, &alt_})
    for (size_t i = 0; i < s->total(); ++i) {
      const Row& r = s->stored(i);
      for (const Cell& c : r.cells) mark(c.style());
      // The row's fill cell carries a style of its own, which may appear in none of its cells.
      mark(r.fill.style());
    }
  mark(last_style_id_);
  mark(erase_id_);
  styles_.sweep(live);
  // Ids freed may come back for other styles: the caches go with them.
  last_style_ = Style{};
  last_style_id_ = kDefaultStyle;
  // Value and id are reset as a pair. Leaving one behind would let erase_cell return an id that
  // now belongs to another style.
  erase_bg_ = Color{};
  erase_id_ = kDefaultStyle;
}

// Synchronized output holds for at most one second after sync_since_ns_, so a program that never
// ends its update cannot freeze the display. The mode flag itself is left set. The start time must
// come from the same steady clock, in nanoseconds.
bool Terminal::sync_holding() const {
  if (!dec_.sync) return false;
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  return now - sync_since_ns_ < 1'000'000'000;
}

// The offset counts rows back from the live screen, so a positive delta moves towards the newest
// output. From offset 5, a delta of 3 gives 2 and a delta of 10 stops at 0; going back stops at
// the oldest row.
void Terminal::scroll_viewport_delta(long delta) {
  if (alt_active_) return;
  long off = static_cast<long>(viewport_offset_) - delta;
  long max = static_cast<long>(primary_.scrollback());
  viewport_offset_ = static_cast<size_t>(std::clamp(off, 0L, max));
}

void Terminal::scroll_viewport_top() {
  if (!alt_active_) viewport_offset_ = primary_.scrollback();
}

// ------------------------------------------------------------- printing

void Cell::fill_ascii_blocks(Cell* dst, const uint8_t* bytes, size_t n, StyleId style) {
#ifdef __SSE2__
  // A narrow ASCII cell is its byte in the first word (bits_) and the style
  // in the second: bytes widened to words, interleaved with the style.
  static_assert(kCpMask >= 0x7F && kWideShift > 7);
  const __m128i sid = _mm_set1_epi32(static_cast<int>(style));
  const __m128i zero = _mm_setzero_si128();
  // Writes four cells of eight bytes each from four 32-bit code points. Interleaving with sid
  // gives code point, style, code point, style in each 16-byte store.
  auto put4 = [&](Cell* d, __m128i words) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(words, sid));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2), _mm_unpackhi_epi32(words, sid));
  };
  // Widens 16 bytes to 16-bit and then 32-bit words by interleaving with zero, and hands them to
  // put4 in order, four at a time.
  auto put16 = [&](Cell* d, const uint8_t* b) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    put4(d, _mm_unpacklo_epi16(lo, zero));
    put4(d + 4, _mm_unpackhi_epi16(lo, zero));
    put4(d + 8, _mm_unpacklo_epi16(hi, zero));
    put4(d + 12, _mm_unpackhi_epi16(hi, zero));
  };
  auto put_four = [&](Cell* d, const uint8_t* b) {
    uint32_t x;
    // Copied through memcpy because the bytes need not be aligned for a 32-bit read.
    std::memcpy(&x, b, 4);
    put4(d, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x)), zero), zero));
  };
  // The last block overlaps the one before rather than a loop over the rest.
  if (n >= 16) {
    // With n = 20 the loop writes cells 0 to 15 and the final block writes 4 to 19. Cells 4 to 15
    // are written twice with the same values.
    for (size_t i = 0; i + 16 <= n; i += 16) put16(dst + i, bytes + i);
    if (n % 16) put16(dst + n - 16, bytes + n - 16);
    return;
  }
  // Same scheme with blocks of four: n = 7 writes 0 to 3, then 3 to 6. It needs n of at least 4,
  // since with 1 to 3 the last block would begin before dst.
  for (size_t i = 0; i + 4 <= n; i += 4) put_four(dst + i, bytes + i);
  if (n % 4) put_four(dst + n - 4, bytes + n - 4);
#else
  for (size_t i = 0; i < n; ++i) dst[i] = Cell(bytes[i], kNarrow, style);
#endif
}

// Splits the wide pair that covers column x, so that one half can be overwritten without leaving
// the other half orphaned.
void Terminal::fix_wide_at(Row& r, uint16_t x) {
  // Lets a caller name the column after its own without checking for the row's end first.
  if (x >= cols_) return;
  Cell& c = r.cells[x];
  if (c.wide() == kSpacerTail && x > 0) {
    // x holds the right half, so the head to its left becomes a blank in its own style and loses
    // its joined code points.
    Cell& head = r.cells[x - 1u];
    if (head.grapheme()) r.drop_extra(static_cast<uint16_t>(x - 1u));
    head = Cell(0, kNarrow, head.style());
    c.set_wide(kNarrow);
  } else if (c.wide() == kWide && x + 1u < cols_) {
    // x holds the left half: only the tail is turned into a blank. The head keeps its wide flag,
    // and a caller that writes x replaces it.
    Cell& tail = r.cells[x + 1u];
    tail.set_cp(0);
    tail.set_wide(kNarrow);
  }
}

// Writes a run of plain bytes row by row, filling each row's share in one call. n must be at least
// 1, since the last byte is read once the loop is done.
void Terminal::print_ascii(const uint8_t* bytes, size_t n) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  // Each of these needs work per character: translating through a charset, shifting the row,
  // wrapping short of the screen edge, or joining a preceding character that attaches to what
  // follows.
  if (c.charsets[c.gl] != Charset::Ascii || insert_ || (dec_.lr_margins && right_ != cols_ - 1) ||
      (cluster_open_ && cluster_.prev == unicode::Break::Prepend)) {
    for (size_t i = 0; i < n; ++i) print_cp(bytes[i]);
    return;
  }
  const StyleId sid = style_id(c.style);
  size_t i = 0;
  uint16_t last_x = 0;
  while (i < n) {
    // Settled before x and the row are read, because wrap_line changes both.
    if (c.pending_wrap) {
      if (dec_.autowrap) wrap_line();
      else c.pending_wrap = false;
    }
    Row& r = s.row(c.y);
    size_t avail = static_cast<size_t>(cols_ - c.x);
    size_t k = std::min(avail, n - i);
    // With autowrap off, text past the edge overwrites the last column. On 10 columns with x = 7
    // and five bytes, k drops from 3 to 2, so two bytes land on columns 7 and 8; the next round
    // has k = 0 and puts the fifth byte on column 9.
    bool squeeze = !dec_.autowrap && k < n - i;
    if (squeeze) --k;  // the rest lands on the last column, one over another
    if (k == 0) {
      Row& r = s.row(c.y);
      fix_wide_at(r, c.x);
      r.cells[c.x] = Cell(bytes[n - 1], kNarrow, sid);
      r.touch(c.x + 1u);
      if (r.has_extras()) r.drop_extra(c.x);
      r.dirty = true;
      last_x = c.x;
      break;
    }
    uint16_t x = c.x;
    uint16_t endx = static_cast<uint16_t>(x + k - 1);
    // Only the two ends of the run can cut a wide pair: x may be a tail whose head lies to the
    // left, and endx a head whose tail lies to the right. Pairs wholly inside are overwritten.
    if (x < r.hw) {
      if (r.cells[x].wide() != kNarrow) fix_wide_at(r, x);
      if (endx < r.hw && r.cells[endx].wide() == kWide) fix_wide_at(r, endx);
    }
    if (r.has_extras()) r.erase_extras_if([&](const Extra& e) { return e.col >= x && e.col <= endx; });
    r.touch(static_cast<size_t>(endx) + 1);
    Cell::fill_ascii(r.cells.data() + x, bytes + i, k, sid);
    r.dirty = true;
    i += k;
    last_x = endx;
    if (endx + 1u >= cols_) {
      c.x = static_cast<uint16_t>(cols_ - 1);
      // The cursor rests on the last column, and only autowrap makes the next character start a
      // new line.
      c.pending_wrap = dec_.autowrap;
    } else {
      c.x = static_cast<uint16_t>(endx + 1);
    }
  }
  // Leaves the last byte as the open cluster, so that a combining mark in a later call can still
  // join it. The row is looked up again because the loop may have wrapped to another one.
  last_cp_ = bytes[n - 1];
  cluster_open_ = true;
  cluster_x_ = last_x;
  cluster_y_ = c.y;
  cluster_row_ = &s.row(c.y);
  after_x_ = c.x;
  after_y_ = c.y;
  after_wrap_ = c.pending_wrap;
  cluster_ = unicode::ClusterState{};
  cluster_.prev = unicode::Break::Other;
}

// extend_cluster for the usual mark or joiner: one that changes no width,
// added to the cluster just printed.
inline bool Terminal::append_to_cluster(const Cursor& c, uint32_t cp) {
  // Unsigned subtraction turns each range test into one comparison: values below the range wrap to
  // huge numbers. Variation selectors U+FE0E and U+FE0F and regional indicators can change the
  // cell's width, so they take the full path.
  if (cp - 0xFE0Eu <= 1u || cp - 0x1F1E6u <= 0x19u) return extend_cluster(cp);
  if (!cluster_open_ || c.x != after_x_ || c.y != after_y_ || c.pending_wrap != after_wrap_) return false;
  Row& r = *cluster_row_;
  Cell& cell = r.cells[cluster_x_];
  // Code point 0 is a blank, which has nothing for a mark to join.
  if (cell.cp() == 0) return false;
  // Both branches count the new code point before the shared push_back below stores it: a new
  // record starts with length 1, an existing one grows by 1.
  if (!cell.grapheme() || !r.has_extras()) {
    cell.set_grapheme(true);
    r.start_extra(cluster_x_, 1);
  } else {
    Extra& e = r.clusters->extras.back();
    // The quick append works only if the row's newest record belongs to this cell and its code
    // points end the pool, because a record is one contiguous run. At 32 code points
    // extend_cluster still accepts the mark but does not store it.
    if (e.col != cluster_x_ || e.len >= 32 || e.off + e.len != r.clusters->pool.size()) return extend_cluster(cp);
    ++e.len;
  }
  r.clusters->pool.push_back(cp);
  r.dirty = true;
  return true;
}

// Handles a batch of decoded code points. Runs of ordinary characters are written straight into
// cells; whatever needs the full cluster, margin or insert rules goes to print_cp or put_cell.
void Terminal::print(const uint32_t* cps, size_t n) {
  Screen& s = screen();
  Cursor& cur = s.cursor;
  if (cur.charsets[cur.gl] != Charset::Ascii || !dec_.grapheme) {
    for (size_t i = 0; i < n; ++i) print_cp(cps[i]);
    return;
  }
  // The style cannot change within one batch of text.
  const bool simple = !insert_ && !dec_.lr_margins;
  const StyleId sid = style_id(cur.style);
  const Cell tail_tmpl(0, kSpacerTail, sid);
  // The properties of the whole batch first, in a loop of independent
  // look-ups: the branches below on what each character is then wait for
  // one load, not for the table walk, when they are mispredicted.
  constexpr size_t kBatch = 1024;
  // Splitting bounds the props array on the stack: 2500 code points go as 1024, 1024 and 452. A
  // cluster may straddle the cut, because its state lives in members between calls.
  if (n > kBatch) {
    for (size_t off = 0; off < n; off += kBatch) print(cps + off, std::min(kBatch, n - off));
    return;
  }
  uint8_t props[kBatch];
  // As used below, the low two bits are the width, the next four the break kind, 0x40 marks a
  // pictograph, and 0x80 a character that the emoji selector U+FE0F can widen.
  for (size_t i = 0; i < n; ++i) props[i] = unicode::raw_props(cps[i]);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = cps[i];
    uint8_t raw = props[i];
    auto kind = static_cast<unicode::Break>((raw >> 2) & 15);
    if ((kind == unicode::Break::Extend || kind == unicode::Break::ZWJ) && append_to_cluster(cur, cp)) {
      // Marks and joiners fold into the open cluster.
      cluster_.prev = kind;
      if (kind == unicode::Break::ZWJ) {
        // A joiner after a pictograph arms pict_zwj, and the next pictograph then joins instead of
        // starting a cell. Other marks leave in_pict alone, so pictograph, selector, joiner,
        // pictograph still forms one cluster.
        cluster_.pict_zwj = cluster_.in_pict;
        cluster_.in_pict = false;
      } else {
        cluster_.pict_zwj = false;
      }
      cluster_.ri_count = 0;
      continue;
    }
    if (kind == unicode::Break::Other && (raw & 0x40) && cluster_.pict_zwj && append_to_cluster(cur, cp)) {
      // The next pictograph of a joined emoji sequence.
      cluster_.prev = kind;
      cluster_.in_pict = true;
      cluster_.pict_zwj = false;
      continue;
    }
    auto brk = static_cast<unicode::Break>((raw >> 2) & 15);
    bool pict = raw & 0x40;
    uint8_t w = raw & 3;
    // A plain character that surely starts a new cluster skips the
    // cluster rules.
    if (brk == unicode::Break::Other && w && cluster_.prev != unicode::Break::Prepend &&
        !(pict && cluster_.pict_zwj)) {
      cluster_.prev = unicode::Break::Other;
      cluster_.in_pict = pict;
      cluster_.pict_zwj = false;
      cluster_.ri_count = 0;
      // Insert mode and side margins need put_cell; the cluster state has already been updated for
      // it.
      if (!simple) {
        put_cell(cp, w);
        continue;
      }
      if (cur.pending_wrap) {
        if (dec_.autowrap) wrap_line();
        cur.pending_wrap = false;
      }
      uint16_t x = cur.x;
      Row& r = s.row(cur.y);
      Cell* cell = r.cells.data() + x;
      // Anything unusual under the new cell takes the general path. Cells
      // past the row's high-water mark are plain blanks: no need to look.
      if (x + w > cols_ || (x < r.hw && cell->special()) || (x + 1u < r.hw && w == 2 && cell[1].special())) {
        put_cell(cp, w);
        continue;
      }
      // Take the following plain characters in the same step while they
      // fit on the row and land on plain cells, and with them the marks,
      // joiners and emoji selectors that join the cell just written.
      // Cells written by this run are all left of x, so the old high-water
      // mark alone tells which cells ahead may hold something.
      const size_t hw = r.hw;
      const uint16_t cols = cols_;  // a local: cell stores may alias the member
      const size_t last = n - 1;
      uint8_t craw = raw;  // properties of the character in the cell at x
      unicode::Break prev = unicode::Break::Other;
      bool in_pict = pict, pict_zwj = false;
      for (;;) {
        // Narrow and wide mix at random in some text: the width without a branch.
        *cell = Cell(cp, static_cast<uint8_t>(w >> 1), sid);
        // In the last column there is no neighbour to write. A wide character cannot be there,
        // since x + w was checked against the row's length.
        if (x + 1u < cols) {
          const Cell* next = w == 2 ? &tail_tmpl : cell + 1;  // a narrow cell leaves its neighbour as it is
          cell[1] = *next;
        }
        Extra* ext = nullptr;  // the cell's extras, once something joins it
        bool stop = false;
        uint32_t ncp = 0;
        uint8_t nraw = 0;
        for (;;) {
          // At the row's edge or the end of the batch there is no next cell to consider. Marks
          // that follow are then taken by the outer loop once the cursor fields are up to date.
          if (x + w >= cols || i == last) {
            stop = true;
            break;
          }
          ncp = cps[i + 1];
          nraw = props[i + 1];
          auto nkind = static_cast<unicode::Break>((nraw >> 2) & 15);
          // Whether it joins, and how it changes the cluster state, in
          // arithmetic rather than branches: what follows a character is
          // as random as the text.
          bool is_zwj = nkind == unicode::Break::ZWJ;
          bool is_pict = (nkind == unicode::Break::Other) & ((nraw & 0x40) != 0) & pict_zwj;
          if (!((nkind == unicode::Break::Extend) | is_zwj | is_pict)) break;
          // An emoji with the selector takes two columns; the cell after
          // it is on this row (x + w < cols) and must be plain. Emoji with
          // and without it mix at random: widened without a branch.
          const bool widen = (ncp == 0xFE0F) & (w == 1) & ((craw & 0x80) != 0);
          // i has not moved past the selector, so the outer loop meets it again and passes it to
          // extend_cluster.
          if ((widen & (x + 1u < hw) && cell[1].special()) || ncp == 0xFE0E) {
            stop = true;  // VS15 may narrow the cell: the general path
            break;
          }
          cell->widen(widen);
          cell[1] = Cell::pick(widen, tail_tmpl, cell[1]);
          w = static_cast<uint8_t>(w + widen);
          if (!ext) {
            cell->set_grapheme(true);
            // The new record stays the row's newest until this cell is finished, so the pushes
            // below can go straight to the end of the pool.
            ext = &r.start_extra(x);
          }
          // Code points beyond 32 are consumed without being stored, while the cluster state still
          // follows them.
          if (ext->len < 32) {
            r.clusters->pool.push_back(ncp);
            ++ext->len;
          }
          // Extend keeps in_pict; ZWJ moves it to pict_zwj; a joined pictograph sets it.
          pict_zwj = is_zwj & in_pict;
          // Must come after pict_zwj is set, which needs in_pict as it was before this character.
          in_pict = is_pict | (in_pict & !is_zwj);
          prev = nkind;
          ++i;
        }
        if (stop) break;
        uint8_t nw = nraw & 3;
        auto nx = static_cast<uint16_t>(x + w);
        Cell* ncell = cell + w;
        // The run goes on only for an ordinary character that fits and covers plain cells. On a
        // break, i still points at the last code point used, so the outer loop resumes with this
        // one.
        if (static_cast<unicode::Break>((nraw >> 2) & 15) != unicode::Break::Other || !nw || nx + nw > cols ||
            (nx < hw && ncell->special()) || (nx + 1u < hw && nw == 2 && ncell[1].special()))
          break;
        ++i;
        cp = ncp;
        w = nw;
        x = nx;
        cell = ncell;
        craw = nraw;
        prev = unicode::Break::Other;
        in_pict = (nraw & 0x40) != 0;
        pict_zwj = false;
      }
      cluster_.prev = prev;
      cluster_.in_pict = in_pict;
      cluster_.pict_zwj = pict_zwj;
      // Written once, at the end: the checks during the run rely on the old mark, and x + w is the
      // furthest column reached.
      r.hw = static_cast<uint16_t>(std::max<size_t>(hw, x + static_cast<size_t>(w)));
      r.dirty = true;
      cluster_open_ = true;
      // The run kept its cluster in locals; from here the members describe its last cell, so later
      // marks can find it.
      cluster_row_ = &r;
      cluster_x_ = x;
      cluster_y_ = cur.y;
      last_cp_ = cp;
      if (x + w >= cols_) {
        cur.x = static_cast<uint16_t>(cols_ - 1);
        cur.pending_wrap = dec_.autowrap;
      } else {
        cur.x = static_cast<uint16_t>(x + w);
      }
      after_x_ = cur.x;
      after_y_ = cur.y;
      after_wrap_ = cur.pending_wrap;
      continue;
    }
    // Left for the full rules are, among others, regional indicators, zero-width characters that
    // could not join, and characters after one that attaches forward.
    print_cp(cp);
  }
}

// Appends a codepoint to the cluster just printed, when the cursor has not
// moved since; false when there is no such cluster. A variation selector,
// a second regional indicator or a `spacing` letter that joins (SARA AM)
// may change the cluster's width.
bool Terminal::extend_cluster(uint32_t cp, bool spacing) {
  Cursor& c = screen().cursor;
  if (!cluster_open_ || c.x != after_x_ || c.y != after_y_ || c.pending_wrap != after_wrap_) return false;
  Row& r = *cluster_row_;
  Cell& cell = r.cells[cluster_x_];
  if (cell.cp() == 0) return false;
  if (!cell.grapheme() || !r.has_extras()) {
    // Cells without the flag have no extras: start one at the end.
    cell.set_grapheme(true);
    r.start_extra(cluster_x_);
  }
  Extra& e = r.clusters->extras.back();
  // The newest record belongs to another column, so the code point is added to this cell's earlier
  // record rather than to the end of the pool.
  if (e.col != cluster_x_) {
    if (const Extra* have = r.extra(cluster_x_); have && have->len < 32) r.add_cp(cluster_x_, cp);
  } else if (e.len < 32) {
    // Another record's code points may have been stored after this one's; add_cp handles that
    // case.
    if (e.off + e.len == r.clusters->pool.size()) {
      r.clusters->pool.push_back(cp);
      ++e.len;
    } else {
      r.add_cp(cluster_x_, cp);
    }
  }
  r.dirty = true;
  // Apart from a `spacing` letter, only the two variation selectors and the regional indicators
  // can alter the width. Anything else is done, and the cursor has not moved.
  if (!spacing && (cp < 0xFE0E || (cp > 0xFE0F && (cp < 0x1F1E6 || cp > 0x1F1FF)))) return true;
  // Only a narrow cell widens: under U+FE0F if its base character is an emoji, or under a second
  // regional indicator or a spacing letter.
  bool widen = cell.wide() == kNarrow && (cp == 0xFE0F ? unicode::props(cell.cp()).emoji : cp != 0xFE0E);
  bool narrow = cp == 0xFE0E && cell.wide() == kWide;
  // Widened, the cluster takes the place a wide character printed at its
  // column would: within the margins, and pushing the rest of the line
  // right in insert mode.
  uint16_t right = (dec_.lr_margins && cluster_x_ <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  uint16_t wrap_left = dec_.lr_margins ? left_ : 0;
  uint16_t wrap_right = dec_.lr_margins ? right_ : static_cast<uint16_t>(cols_ - 1);
  // wrap_left < wrap_right guarantees two columns on the next row. On a one-column screen the
  // cluster therefore stays narrow.
  if (widen && c.pending_wrap && dec_.autowrap && cluster_x_ == right && wrap_left < wrap_right) {
    // Now two columns wide at the right edge: the cluster moves to the next row.
    Cell moved = cell;
    std::vector<uint32_t> cps;
    if (const Extra* ex = r.extra(cluster_x_)) cps.assign(r.cps(*ex), r.cps(*ex) + ex->len);
    r.drop_extra(cluster_x_);
    cell = erase_cell();
    // Marks the column as left empty because a wide character did not fit, as put_cell does.
    cell.set_wide(kSpacerHead);
    wrap_line();
    if (insert_) insert_chars(2);
    Row& nr = screen().row(c.y);
    uint16_t x = c.x;
    // Either target column may hold half of a wide pair, so both are split before being
    // overwritten.
    fix_wide_at(nr, x);
    fix_wide_at(nr, static_cast<uint16_t>(x + 1));
    nr.drop_extra(x);
    nr.drop_extra(static_cast<uint16_t>(x + 1));
    nr.touch(x + 2u);
    moved.set_wide(kWide);
    nr.cells[x] = moved;
    nr.cells[x + 1u] = Cell(0, kSpacerTail, moved.style());
    if (!cps.empty()) nr.set_cps(x, cps.data(), static_cast<uint16_t>(cps.size()));
    nr.dirty = true;
    cluster_row_ = &nr;
    cluster_x_ = x;
    cluster_y_ = c.y;
    // With columns 0 and 1 as the whole line and x = 0, 2 is past wrap_right = 1: the cursor stays
    // on column 1 with a wrap pending.
    if (x + 2u > wrap_right) {
      c.x = wrap_right;
      c.pending_wrap = true;
    } else {
      c.x = static_cast<uint16_t>(x + 2);
    }
  } else if (widen && cluster_x_ < right && !c.pending_wrap) {
    if (insert_) {
      // insert_chars works at the cursor, so it is placed just after the cluster to shift the rest
      // of the line by one.
      c.x = static_cast<uint16_t>(cluster_x_ + 1);
      insert_chars(1);
    }
    fix_wide_at(r, static_cast<uint16_t>(cluster_x_ + 1));
    r.touch(cluster_x_ + 2u);
    cell.set_wide(kWide);
    Cell& tail = r.cells[cluster_x_ + 1u];
    if (tail.grapheme()) r.drop_extra(static_cast<uint16_t>(cluster_x_ + 1));
    tail = Cell(0, kSpacerTail, cell.style());
    uint16_t nx = static_cast<uint16_t>(cluster_x_ + 2);
    if (nx > right) {
      c.x = right;
      c.pending_wrap = dec_.autowrap;
    } else {
      c.x = nx;
    }
  } else if (narrow) {
    cell.set_wide(kNarrow);
    Cell& tail = r.cells[cluster_x_ + 1u];
    tail.set_wide(kNarrow);
    tail.set_cp(0);
    // The cursor moves onto the column the tail gave up. A wrap pending from the wide form is
    // cancelled, since a column is free again.
    c.x = static_cast<uint16_t>(cluster_x_ + 1);
    c.pending_wrap = false;
  }
  // The cursor may have moved because of the new width; recording it again lets further marks join
  // the same cluster.
  after_x_ = c.x;
  after_y_ = c.y;
  after_wrap_ = c.pending_wrap;
  return true;
}

// Takes one code point through charset translation and the cluster rules, then adds it to the open
// cluster or gives it a cell of its own.
void Terminal::print_cp(uint32_t cp) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  if (cp < 0x80) {
    Charset cs = c.charsets[c.gl];
    if (cs == Charset::DecSpecial) cp = dec_special(cp);
    else if (cs == Charset::Uk && cp == '#') cp = 0xA3;
  }
  bool same = cluster_open_ && c.x == after_x_ && c.y == after_y_ && c.pending_wrap == after_wrap_;
  // The cursor has moved since the last print, so the earlier character must not influence this
  // one.
  if (!same) {
    cluster_ = unicode::ClusterState{};
  }
  unicode::Props p = unicode::props(cp);
  bool brk = unicode::breaks_before(cluster_, cp);
  // With grapheme mode off only zero-width characters join; the members of a joined emoji sequence
  // each get their own cells.
  if (!dec_.grapheme) brk = p.width > 0;
  if (!brk || p.width == 0) {
    // A lone mark with nothing to sit on is dropped.
    if (same) extend_cluster(cp, p.brk == unicode::Break::SpacingLetter);
    return;
  }
  put_cell(cp, p.width);
}

// Places one character of width 1 or 2 at the cursor, honouring margins, wrapping and insert mode,
// and leaves it as the open cluster.
void Terminal::put_cell(uint32_t cp, int w) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  uint16_t right = (dec_.lr_margins && c.x <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  if (c.pending_wrap) {
    if (dec_.autowrap) wrap_line();
    c.pending_wrap = false;
  }
  // A wide character needs two columns and only the last is left. If the line has just one column,
  // the character is dropped.
  if (w == 2 && c.x >= right) {
    if (right == 0) return;
    if (dec_.autowrap) {
      Row& r = s.row(c.y);
      fix_wide_at(r, c.x);
      r.cells[c.x] = erase_cell();
      // The skipped column becomes a marked blank, and the character goes to the next row.
      r.cells[c.x].set_wide(kSpacerHead);
      r.touch(c.x + 1u);
      wrap_line();
    } else {
      // Without autowrap the character takes the last two columns: with right = 79 it starts at
      // column 78.
      c.x = static_cast<uint16_t>(right - 1);
    }
  }
  // Done after any wrap, so that room is made on the row that receives the character.
  if (insert_) insert_chars(w);
  Row& r = s.row(c.y);
  if (r.cells[c.x].wide() != kNarrow) fix_wide_at(r, c.x);
  if (w == 2 && r.cells[c.x + 1u].wide() != kNarrow) fix_wide_at(r, static_cast<uint16_t>(c.x + 1));
  if (r.has_extras()) {
    if (r.cells[c.x].grapheme()) r.drop_extra(c.x);
    if (w == 2 && r.cells[c.x + 1u].grapheme()) r.drop_extra(static_cast<uint16_t>(c.x + 1));
  }
  r.touch(c.x + static_cast<size_t>(w));
  const StyleId sid = style_id(c.style);
  r.cells[c.x] = Cell(cp, w == 2 ? kWide : kNarrow, sid);
  if (w == 2) r.cells[c.x + 1u] = Cell(0, kSpacerTail, sid);
  r.dirty = true;
  cluster_open_ = true;
  cluster_row_ = &r;
  cluster_x_ = c.x;
  cluster_y_ = c.y;
  last_cp_ = cp;
  uint16_t nx = static_cast<uint16_t>(c.x + w);
  // With right = 79, a narrow character at 79 gives 80, so the cursor stays at 79 and the wrap is
  // left for the next character.
  if (nx > right) {
    c.x = right;
    c.pending_wrap = dec_.autowrap;
  } else {
    c.x = nx;
  }
  after_x_ = c.x;
  after_y_ = c.y;
  after_wrap_ = c.pending_wrap;
}

// The last printed character `n` more times.
void Terminal::repeat_last(int n) {
  if (!last_cp_) return;
  // Bounds the work that one huge repeat count can cause.
  n = std::min(n, 65535);
  if (last_cp_ >= 0x20 && last_cp_ < 0x7F) {
    uint8_t ch = static_cast<uint8_t>(last_cp_);
    for (int i = 0; i < n; ++i) print_ascii(&ch, 1);
  } else {
    uint32_t cp = last_cp_;
    // last_cp_ holds only the base character, so marks joined to it are not repeated. Any width
    // other than 2 is printed as 1.
    for (int i = 0; i < n; ++i) put_cell(cp, unicode::width(cp) == 2 ? 2 : 1);
  }
}

// The row is flagged as wrapped before index(), which may move or scroll it. The column is also
// set first, because index() tests it against the side margins when deciding whether to scroll.
void Terminal::wrap_line() {
  Screen& s = screen();
  s.row(s.cursor.y).wrapped = true;
  s.cursor.pending_wrap = false;
  s.cursor.x = dec_.lr_margins ? left_ : 0;
  index();
}

// ------------------------------------------------------------- movement

void Terminal::index() {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  // Only the bottom margin row scrolls the region. Below it the cursor moves down and simply stops
  // at the last row of the screen.
  if (c.y == bottom_) {
    if (!outside_lr_margins(c.x)) scroll_up(top_, bottom_, 1);
  } else if (c.y + 1 < rows_) {
    ++c.y;
  }
}

void Terminal::reverse_index() {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  // The mirror of index(): scrolling happens at the top margin, while a cursor above it just stops
  // at row 0.
  if (c.y == top_) {
    if (!outside_lr_margins(c.x)) scroll_down(top_, bottom_, 1);
  } else if (c.y > 0) {
    --c.y;
  }
}

void Terminal::linefeed() {
  index();
  if (newline_) carriage_return();
}

void Terminal::carriage_return() {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  // A cursor already left of the left margin goes to column 0, not to the margin.
  c.x = (dec_.lr_margins && c.x >= left_) ? left_ : 0;
}

void Terminal::backspace() {
  // With a wrap pending the cursor stands on the last column written, so
  // the step back goes to the one before it; it stops at the left margin
  // from inside the margins.
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  uint16_t lo = (dec_.lr_margins && c.x >= left_) ? left_ : 0;
  if (c.x > lo) --c.x;
}

void Terminal::tab(int n) {
  Cursor& c = screen().cursor;
  uint16_t right = (dec_.lr_margins && c.x <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  while (n-- > 0 && c.x < right) {
    // One step first, to leave a stop the cursor is already on, then on to the next one. From
    // column 3 with the default stops, n = 2 gives 8 and then 16. A pending wrap is left as it is.
    ++c.x;
    while (c.x < right && !tabs_[c.x]) ++c.x;
  }
}

void Terminal::back_tab(int n) {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  // Stops at column 0 and takes no notice of the left margin.
  while (n-- > 0 && c.x > 0) {
    --c.x;
    while (c.x > 0 && !tabs_[c.x]) --c.x;
  }
}

// Relative moves stop at the margins when the cursor is inside them, else
// at the screen's edge.
void Terminal::cursor_up(int n) {
  Cursor& c = screen().cursor;
  int lo = c.y >= top_ ? top_ : 0;
  // The subtraction is done in int, so it may go negative before being clamped: row 3 moved up by
  // 5 gives -2 and ends at lo.
  c.y = static_cast<uint16_t>(std::max(lo, c.y - n));
  c.pending_wrap = false;
}

void Terminal::cursor_down(int n) {
  Cursor& c = screen().cursor;
  int hi = c.y <= bottom_ ? bottom_ : rows_ - 1;
  // With bottom_ = 20 on 24 rows, moving down 10 from row 18 ends at 20, but from row 22, below
  // the region, at 23.
  c.y = static_cast<uint16_t>(std::min(hi, c.y + n));
  c.pending_wrap = false;
}

void Terminal::cursor_forward(int n) {
  Cursor& c = screen().cursor;
  int hi = (dec_.lr_margins && c.x <= right_) ? right_ : cols_ - 1;
  c.x = static_cast<uint16_t>(std::min(hi, c.x + n));
  c.pending_wrap = false;
}

void Terminal::cursor_back(int n) {
  Cursor& c = screen().cursor;
  int lo = (dec_.lr_margins && c.x >= left_) ? left_ : 0;
  c.x = static_cast<uint16_t>(std::max(lo, c.x - n));
  c.pending_wrap = false;
}

void Terminal::set_tab() { tabs_[screen().cursor.x] = true; }
void Terminal::clear_tab() { tabs_[screen().cursor.x] = false; }
void Terminal::clear_all_tabs() { std::fill(tabs_.begin(), tabs_.end(), false); }

// ------------------------------------------------------------ scrolling

// The columns between the left and right margins of `src` onto `dst`, with
// their clusters.
void Terminal::copy_span(Row& dst, const Row& src) {
  dst.erase_extras_if([&](const Extra& e) { return e.col >= left_ && e.col <= right_; });
  std::copy(src.cells.begin() + left_, src.cells.begin() + right_ + 1, dst.cells.begin() + left_);
  for (uint16_t x = left_; x <= right_; ++x) {
    Cell& c = dst.cells[x];
    // std::copy brought the grapheme flag but not the joined code points, which live in the row.
    // They are copied here, or the flag is cleared, so that no flag is left without its record.
    if (!c.grapheme()) continue;
    if (const Extra* e = src.extra(x)) dst.set_cps(x, src.cps(*e), e->len);
    else c.set_grapheme(false);
  }
  dst.touch(cols_);
  dst.dirty = true;
}

void Terminal::fill_span(Row& dst, const Cell& blank) {
  dst.erase_extras_if([&](const Extra& e) { return e.col >= left_ && e.col <= right_; });
  std::fill(dst.cells.begin() + left_, dst.cells.begin() + right_ + 1, blank);
  dst.touch(cols_);
  dst.dirty = true;
}

// Moves rows top to bottom up by n and blanks the n rows that open at the bottom, using the
// cursor's background. With keep set, a scroll of the whole screen pushes rows out through the top
// instead.
void Terminal::scroll_up(uint16_t top, uint16_t bottom, int n, bool keep) {
  Screen& s = screen();
  if (top > bottom) return;
  // A count beyond the region's height just clears it: rows 5 to 9 with n = 100 use 5.
  n = std::min(n, bottom - top + 1);
  if (n <= 0) return;
  bool full_width = !dec_.lr_margins || (left_ == 0 && right_ == cols_ - 1);
  Cell blank = erase_cell();
  if (keep && top == 0 && bottom == rows_ - 1 && full_width) {
    for (int i = 0; i < n; ++i) s.push_row(blank);
    // A reader looking at older output keeps the same text in view, because the offset grows with
    // the rows added. Once the scrollback is full the clamp holds it at the oldest row.
    if (!alt_active_ && viewport_offset_)
      viewport_offset_ = std::min(viewport_offset_ + static_cast<size_t>(n), s.scrollback());
    all_dirty = true;
    return;
  }
  if (full_width) {
    // Rows are rotated by swapping, without copying cells. For rows A B C D E and n = 2 the result
    // is C D E B A, and the loop after this blanks the last two.
    for (int y = top; y + n <= bottom; ++y) std::swap(s.row(static_cast<uint16_t>(y)), s.row(static_cast<uint16_t>(y + n)));
    for (int y = bottom - n + 1; y <= bottom; ++y) s.row(static_cast<uint16_t>(y)).reset(cols_, blank);
  } else {
    // With side margins only part of each row moves, so cells are copied. Going from top to bottom
    // reads each source row before it is overwritten.
    for (int y = top; y <= bottom; ++y) {
      Row& dst = s.row(static_cast<uint16_t>(y));
      if (y + n <= bottom) copy_span(dst, s.row(static_cast<uint16_t>(y + n)));
      else fill_span(dst, blank);
    }
  }
  // The dirty flags travelled with the swapped rows, so the whole region is marked again.
  for (int y = top; y <= bottom; ++y) s.row(static_cast<uint16_t>(y)).dirty = true;
}

void Terminal::scroll_down(uint16_t top, uint16_t bottom, int n) {
  Screen& s = screen();
  if (top > bottom) return;
  n = std::min(n, bottom - top + 1);
  if (n <= 0) return;
  bool full_width = !dec_.lr_margins || (left_ == 0 && right_ == cols_ - 1);
  Cell blank = erase_cell();
  if (full_width) {
    for (int y = bottom; y - n >= top; --y) std::swap(s.row(static_cast<uint16_t>(y)), s.row(static_cast<uint16_t>(y - n)));
    for (int y = top; y < top + n; ++y) s.row(static_cast<uint16_t>(y)).reset(cols_, blank);
  } else {
    // Copies from the bottom up, because here the source rows lie above their targets.
    for (int y = bottom; y >= top; --y) {
      Row& dst = s.row(static_cast<uint16_t>(y));
      if (y - n >= top) copy_span(dst, s.row(static_cast<uint16_t>(y - n)));
      else fill_span(dst, blank);
    }
  }
  for (int y = top; y <= bottom; ++y) s.row(static_cast<uint16_t>(y)).dirty = true;
}

// -------------------------------------------------------------- erasing

void Terminal::erase_cells(uint16_t y, uint16_t from, uint16_t to) {
  // The range is half open, and an empty one leaves the row untouched.
  if (from >= to) return;
  Row& r = screen().row(y);
  // A pair lying across either end is split first. For a wide character on columns 4 and 5 and a
  // range ending at 5, the tail outside the range becomes a plain blank.
  fix_wide_at(r, from);
  if (to < cols_) fix_wide_at(r, to);
  if (to - 1 >= from) fix_wide_at(r, static_cast<uint16_t>(to - 1));
  Cell blank = erase_cell();
  std::fill(r.cells.begin() + from, r.cells.begin() + to, blank);
  r.touch(to);
  if (r.has_extras()) r.erase_extras_if([&](const Extra& e) { return e.col >= from && e.col < to; });
  r.dirty = true;
}

void Terminal::erase_line(int mode) {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  switch (mode) {
    case 0:
      erase_cells(c.y, c.x, cols_);
      // The end of the row is gone, so it no longer runs on into the next. Mode 1 keeps the flag
      // because it erases from the start only up to the cursor.
      screen().row(c.y).wrapped = false;
      break;
    case 1:
      erase_cells(c.y, 0, static_cast<uint16_t>(c.x + 1));
      break;
    case 2:
      erase_cells(c.y, 0, cols_);
      screen().row(c.y).wrapped = false;
      break;
    default:
      break;
  }
}

void Terminal::erase_display(int mode) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  switch (mode) {
    case 0:
      erase_line(0);
      for (uint16_t y = static_cast<uint16_t>(c.y + 1); y < rows_; ++y) {
        erase_cells(y, 0, cols_);
        s.row(y).wrapped = false;
      }
      break;
    case 1:
      for (uint16_t y = 0; y < c.y; ++y) {
        erase_cells(y, 0, cols_);
        s.row(y).wrapped = false;
      }
      erase_line(1);
      break;
    case 2:
      for (uint16_t y = 0; y < rows_; ++y) {
        erase_cells(y, 0, cols_);
        s.row(y).wrapped = false;
      }
      c.pending_wrap = false;
      break;
    // Drops the history and leaves the visible rows alone. The viewport must return to 0, as the
    // rows it pointed at are gone.
    case 3:
      if (!alt_active_) {
        primary_.clear_scrollback();
        viewport_offset_ = 0;
        if (selection.active && !selection.alt && selection.start_row < primary_.dropped()) selection.active = false;
      }
      all_dirty = true;
      break;
    default:
      break;
  }
}

void Terminal::insert_chars(int n) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  uint16_t right = (dec_.lr_margins && c.x <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  if (c.x > right) return;
  Row& r = s.row(c.y);
  c.pending_wrap = false;
  int span = right - c.x + 1;
  // At x = 5 with right = 9 the span is 5, so n = 20 becomes 5 and the rest of the line turns
  // blank.
  n = std::min(n, span);
  // A wide char split here, or one whose tail would stay behind at the
  // right edge, is broken; one starting here moves along whole.
  if (r.cells[c.x].wide() == kSpacerTail || (r.cells[c.x].wide() == kWide && c.x == right)) fix_wide_at(r, c.x);
  // A wide char cut at the right edge loses its tail.
  int cut = right - n;
  if (cut >= c.x && r.cells[cut].wide() == kWide) fix_wide_at(r, static_cast<uint16_t>(cut));
  // Source and target overlap and the move is to the right, so it has to run from the far end.
  std::move_backward(r.cells.begin() + c.x, r.cells.begin() + (right + 1 - n), r.cells.begin() + right + 1);
  std::fill(r.cells.begin() + c.x, r.cells.begin() + c.x + n, erase_cell());
  r.touch(cols_);
  // Joined code points are recorded by column, so their records must shift with the cells.
  r.move_extras([&](uint16_t col) { return col >= c.x && col <= right ? static_cast<uint16_t>(col + n) : col; });
  r.erase_extras_if([&](const Extra& e) { return e.col > right && e.col <= right + n; });
  r.dirty = true;
}

void Terminal::delete_chars(int n) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  if (outside_lr_margins(c.x)) return;  // a pending wrap stays, as in xterm
  uint16_t right = dec_.lr_margins ? right_ : static_cast<uint16_t>(cols_ - 1);
  Row& r = s.row(c.y);
  c.pending_wrap = false;
  int span = right - c.x + 1;
  n = std::min(n, span);
  fix_wide_at(r, c.x);
  // Only a wide char cut in half at the far end is broken; one that starts
  // there moves back whole.
  if (c.x + n <= right && r.cells[c.x + n].wide() == kSpacerTail) fix_wide_at(r, static_cast<uint16_t>(c.x + n));
  // Must precede the move below: with x = 2 and n = 3, a record moved from column 5 to 2 would
  // otherwise be erased as one of the deleted ones.
  r.erase_extras_if([&](const Extra& e) { return e.col >= c.x && e.col < c.x + n; });
  r.move_extras([&](uint16_t col) { return col >= c.x + n && col <= right ? static_cast<uint16_t>(col - n) : col; });
  std::move(r.cells.begin() + c.x + n, r.cells.begin() + right + 1, r.cells.begin() + c.x);
  std::fill(r.cells.begin() + (right + 1 - n), r.cells.begin() + right + 1, erase_cell());
  r.touch(cols_);
  r.dirty = true;
}

// Blanks cells in place without shifting the rest of the line. The range ends at the screen's
// edge, whatever the side margins.
void Terminal::erase_chars(int n) {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  int to = std::min<int>(cols_, c.x + n);
  erase_cells(c.y, c.x, static_cast<uint16_t>(to));
}

void Terminal::insert_lines(int n) {
  Cursor& c = screen().cursor;
  // Outside the scroll region the request is ignored, and the cursor does not move either.
  if (c.y < top_ || c.y > bottom_ || outside_lr_margins(c.x)) return;
  scroll_down(c.y, bottom_, n);
  c.x = dec_.lr_margins ? left_ : 0;
  c.pending_wrap = false;
}

void Terminal::delete_lines(int n) {
  Cursor& c = screen().cursor;
  if (c.y < top_ || c.y > bottom_ || outside_lr_margins(c.x)) return;
  // Passing false keeps deleted lines out of the scrollback, even when the region is the whole
  // screen.
  scroll_up(c.y, bottom_, n, false);
  c.x = dec_.lr_margins ? left_ : 0;
  c.pending_wrap = false;
}

// ----------------------------------------------------------- saved state

void Terminal::save_cursor() {
  Screen& s = screen();
  s.saved = s.cursor;
  // Set after the copy, which would overwrite the flag with the live cursor's value.
  s.saved.valid = true;
}

void Terminal::restore_cursor() {
  Screen& s = screen();
  if (s.saved.valid) {
    s.cursor = s.saved;
    // Clamped so that a position saved on a larger screen still falls inside this one.
    s.cursor.x = std::min<uint16_t>(s.cursor.x, static_cast<uint16_t>(cols_ - 1));
    s.cursor.y = std::min<uint16_t>(s.cursor.y, static_cast<uint16_t>(rows_ - 1));
  } else {
    s.cursor = Cursor{};
  }
  // The cursor may return to exactly where it last printed; closing the cluster keeps a later mark
  // from joining it.
  cluster_open_ = false;
}

void Terminal::enter_alt(bool clear, bool save) {
  // Saving comes before the switch, so it goes to the screen being left. Entering again while
  // already on the alternate screen does not copy the primary cursor a second time.
  if (save) save_cursor();
  if (!alt_active_) {
    alt_.cursor = primary_.cursor;
    alt_active_ = true;
    if (selection.active) selection.active = false;
  }
  if (clear) {
    // Taken after the cursor was carried over, so the cleared screen gets the background that was
    // in use.
    Cell blank = erase_cell();
    for (uint16_t y = 0; y < rows_; ++y) alt_.row(y).reset(cols_, blank);
  }
  cluster_open_ = false;
  all_dirty = true;
}

void Terminal::leave_alt(bool restore) {
  if (alt_active_) {
    primary_.cursor = alt_.cursor;
    alt_active_ = false;
    if (selection.active) selection.active = false;
  }
  // Done after the switch, so when leaving the alternate screen it is the primary screen's saved
  // cursor that comes back.
  if (restore) restore_cursor();
  cluster_open_ = false;
  all_dirty = true;
}

// Rows are 1-based and 0 means the default. On 24 rows, 5 and 30 give rows 4 to 23 counted from
// zero, while 24 and 24 are refused, because a region needs at least two rows.
void Terminal::set_margins(uint32_t top, uint32_t bottom) {
  uint32_t t = top ? top : 1, b = bottom ? bottom : rows_;
  if (b > rows_) b = rows_;
  if (t >= b) return;
  top_ = static_cast<uint16_t>(t - 1);
  bottom_ = static_cast<uint16_t>(b - 1);
  move_to(0, 0);
}

// Columns are 1-based as well, but 0 gets no default here, so left must be at least 1. A range
// narrower than two columns leaves the margins as they were.
void Terminal::set_lr_margins(uint32_t left, uint32_t right) {
  uint32_t l = left, r = std::min<uint32_t>(right, cols_);
  if (l >= r) return;
  left_ = static_cast<uint16_t>(l - 1);
  right_ = static_cast<uint16_t>(r - 1);
  move_to(0, 0);
}

// The screen alignment test: every cell an E, no margins, the cursor home.
void Terminal::screen_alignment() {
  Cursor& c = screen().cursor;
  // Uses the default style, whatever the cursor's current colours.
  const Cell e('E', kNarrow, kDefaultStyle);
  for (uint16_t y = 0; y < rows_; ++y) screen().row(y).reset(cols_, e);
  top_ = 0;
  bottom_ = static_cast<uint16_t>(rows_ - 1);
  left_ = 0;
  right_ = static_cast<uint16_t>(cols_ - 1);
  c.x = c.y = 0;
  c.pending_wrap = false;
}

// Resets modes, margins, style and charsets for the current screen, and leaves its text and the
// cursor's position alone.
void Terminal::soft_reset() {
  Cursor& c = screen().cursor;
  dec_.cursor_visible = true;
  c.origin = false;
  dec_.autowrap = true;
  insert_ = false;
  dec_.cursor_keys = false;
  dec_.keypad = false;
  dec_.lr_margins = false;
  top_ = 0;
  bottom_ = static_cast<uint16_t>(rows_ - 1);
  left_ = 0;
  right_ = static_cast<uint16_t>(cols_ - 1);
  c.style = Style{};
  c.charsets = {Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii};
  c.gl = 0;
  screen().saved = Cursor{};
}

// Returns to the primary screen first, without restoring its saved cursor, which is cleared below
// along with the rest.
void Terminal::full_reset() {
  if (alt_active_) leave_alt(false);
  dec_ = DecModes{};
  insert_ = newline_ = false;
  modify_other_keys_ = 0;
  top_ = 0;
  bottom_ = static_cast<uint16_t>(rows_ - 1);
  left_ = 0;
  right_ = static_cast<uint16_t>(cols_ - 1);
  tabs_.assign(cols_, false);
  for (size_t i = 8; i < cols_; i += 8) tabs_[i] = true;
  primary_.clear_scrollback();
  for (uint16_t y = 0; y < rows_; ++y) {
    // A default cell rather than erase_cell(), because the cursor still has its old background at
    // this point.
    primary_.row(y).reset(cols_, Cell{});
    alt_.row(y).reset(cols_, Cell{});
  }
  primary_.cursor = Cursor{};
  primary_.saved = Cursor{};
  alt_.cursor = Cursor{};
  alt_.saved = Cursor{};
  primary_.kitty_flags = {0};
  alt_.kitty_flags = {0};
  // The defaults are kept apart from the live colours, so changes made while running can be undone
  // here.
  palette = default_palette;
  fg = default_fg;
  bg = default_bg;
  cursor_color = default_cursor_color;
  cursor_color_set = default_cursor_color_set;
  cursor_shape = 0;
  cursor_blink = true;
  title.clear();
  // The scrollback was cleared above, so any other offset would point past the stored rows.
  viewport_offset_ = 0;
  selection.active = false;
  cluster_open_ = false;
  all_dirty = true;
}

}  // namespace vt

#include "vt/terminal.h"
#include "version.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vt {

namespace {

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
    uint8_t v = static_cast<uint8_t>(8 + i * 10);
    p[232 + i] = {v, v, v};
  }
  return p;
}

uint32_t dec_special(uint32_t c) {
  static const uint16_t map[32] = {0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
                                   0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
                                   0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
                                   0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
  return (c >= 0x5F && c <= 0x7E) ? map[c - 0x5F] : c;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel of 1 to 4 hex digits, scaled to 8 bits.
bool channel(std::string_view s, uint8_t& out) {
  if (s.empty() || s.size() > 4) return false;
  uint32_t v = 0;
  for (char c : s) {
    int h = hexval(c);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  uint32_t max = (1u << (4 * s.size())) - 1;
  out = static_cast<uint8_t>((v * 255 + max / 2) / max);
  return true;
}

bool parse_color_spec(std::string_view s, Rgb& out) {
  if (s.substr(0, 4) == "rgb:") {
    s.remove_prefix(4);
    auto a = s.find('/');
    if (a == std::string_view::npos) return false;
    auto b = s.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    return channel(s.substr(0, a), out.r) && channel(s.substr(a + 1, b - a - 1), out.g) &&
           channel(s.substr(b + 1), out.b);
  }
  if (!s.empty() && s[0] == '#') {
    s.remove_prefix(1);
    if (s.empty() || s.size() % 3 || s.size() > 12) return false;
    size_t n = s.size() / 3;
    uint8_t* ch[3] = {&out.r, &out.g, &out.b};
    for (int i = 0; i < 3; ++i) {
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = hexval(s[i * n + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      // Leading digits are the high bits.
      *ch[i] = static_cast<uint8_t>(n == 1 ? v << 4 : v >> (4 * (n - 2)));
    }
    return true;
  }
  return false;
}

bool base64_decode(std::string_view in, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else if (c == '\r' || c == '\n' || c == ' ') continue;
    else return false;
    if (pad) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return pad <= 2;
}

}  // namespace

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
  for (size_t i = 8; i < cols_; i += 8) tabs_[i] = true;
}

void Terminal::write(const uint8_t* data, size_t len) {
  parser_.feed(data, len);
  ++generation;
  // Between writes every id in use is in a row: the one moment a sweep is safe.
  if (styles_.wants_collect(static_cast<size_t>(cols_) * (primary_.total() + alt_.total()))) collect_styles();
}

Rgb Terminal::resolve(const Color& c, bool foreground) const {
  if (c.tag == Color::Palette) return palette[c.r];
  if (c.tag == Color::Direct) return {c.r, c.g, c.b};
  bool rev = dec_.reverse_video;
  return (foreground != rev) ? fg : bg;
}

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

void Terminal::collect_styles() {
  std::vector<bool> live(styles_.capacity(), false);
  auto mark = [&](StyleId id) { StyleTable::mark(live, id); };
  for (const Screen* s : {&primary_, &alt_})
    for (size_t i = 0; i < s->total(); ++i) {
      const Row& r = s->at(i);
      for (const Cell& c : r.cells) mark(c.style());
      mark(r.fill.style());
    }
  mark(last_style_id_);
  mark(erase_id_);
  styles_.sweep(live);
  // Ids freed may come back for other styles: the caches go with them.
  last_style_ = Style{};
  last_style_id_ = kDefaultStyle;
  erase_bg_ = Color{};
  erase_id_ = kDefaultStyle;
}

bool Terminal::mode_known(uint16_t m, bool ansi) const {
  if (ansi) return m == 2 || m == 4 || m == 12 || m == 20;
  switch (m) {
    case 1: case 3: case 5: case 6: case 7: case 8: case 9: case 12: case 25: case 45: case 47:
    case 66: case 67: case 69: case 1000: case 1002: case 1003: case 1004: case 1005: case 1006:
    case 1007: case 1015: case 1016: case 1036: case 1039: case 1047: case 1048: case 1049:
    case 2004: case 2026: case 2027:
      return true;
    default:
      return false;
  }
}

bool Terminal::mode(uint16_t m, bool ansi) const {
  if (ansi) {
    if (m == 4) return insert_;
    if (m == 20) return newline_;
    if (m == 12) return true;  // no local echo
    return false;
  }
  switch (m) {
    case 1: return dec_.cursor_keys;
    case 3: return dec_.columns_132;
    case 5: return dec_.reverse_video;
    case 6: return screen().cursor.origin;
    case 7: return dec_.autowrap;
    case 8: return dec_.autorepeat;
    case 9: case 1000: case 1002: case 1003: return dec_.mouse == m;
    case 12: return dec_.cursor_blink;
    case 25: return dec_.cursor_visible;
    case 45: return dec_.reverse_wrap;
    case 47: case 1047: case 1049: return alt_active_;
    case 66: return dec_.keypad;
    case 67: return dec_.backarrow_bs;
    case 69: return dec_.lr_margins;
    case 1004: return dec_.focus;
    case 1005: case 1006: case 1015: case 1016: return dec_.mouse_format == m;
    case 1007: return dec_.alt_scroll;
    case 1036: return dec_.meta_esc;
    case 1039: return dec_.alt_esc;
    case 2004: return dec_.bracketed_paste;
    case 2026: return dec_.sync;
    case 2027: return dec_.grapheme;
    default: return false;
  }
}

bool Terminal::sync_holding() const {
  if (!dec_.sync) return false;
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  return now - sync_since_ns_ < 1'000'000'000;
}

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
  auto put4 = [&](Cell* d, __m128i words) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(words, sid));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2), _mm_unpackhi_epi32(words, sid));
  };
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
    std::memcpy(&x, b, 4);
    put4(d, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x)), zero), zero));
  };
  // The last block overlaps the one before rather than a loop over the rest.
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) put16(dst + i, bytes + i);
    if (n % 16) put16(dst + n - 16, bytes + n - 16);
    return;
  }
  for (size_t i = 0; i + 4 <= n; i += 4) put_four(dst + i, bytes + i);
  if (n % 4) put_four(dst + n - 4, bytes + n - 4);
#else
  for (size_t i = 0; i < n; ++i) dst[i] = Cell(bytes[i], kNarrow, style);
#endif
}

void Terminal::fix_wide_at(Row& r, uint16_t x) {
  if (x >= cols_) return;
  Cell& c = r.cells[x];
  if (c.wide() == kSpacerTail && x > 0) {
    Cell& head = r.cells[x - 1u];
    if (head.grapheme()) r.drop_extra(static_cast<uint16_t>(x - 1u));
    head = Cell(0, kNarrow, head.style());
    c.set_wide(kNarrow);
  } else if (c.wide() == kWide && x + 1u < cols_) {
    Cell& tail = r.cells[x + 1u];
    tail.set_cp(0);
    tail.set_wide(kNarrow);
  }
}

void Terminal::print_ascii(const uint8_t* bytes, size_t n) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  if (c.charsets[c.gl] != Charset::Ascii || insert_ || (dec_.lr_margins && right_ != cols_ - 1) ||
      (cluster_open_ && cluster_.prev == unicode::Break::Prepend)) {
    for (size_t i = 0; i < n; ++i) print_cp(bytes[i]);
    return;
  }
  const StyleId sid = style_id(c.style);
  size_t i = 0;
  uint16_t last_x = 0;
  while (i < n) {
    if (c.pending_wrap) {
      if (dec_.autowrap) wrap_line();
      else c.pending_wrap = false;
    }
    Row& r = s.row(c.y);
    size_t avail = static_cast<size_t>(cols_ - c.x);
    size_t k = std::min(avail, n - i);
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
      c.pending_wrap = dec_.autowrap;
    } else {
      c.x = static_cast<uint16_t>(endx + 1);
    }
  }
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
  if (cp - 0xFE0Eu <= 1u || cp - 0x1F1E6u <= 0x19u) return extend_cluster(cp);
  if (!cluster_open_ || c.x != after_x_ || c.y != after_y_ || c.pending_wrap != after_wrap_) return false;
  Row& r = *cluster_row_;
  Cell& cell = r.cells[cluster_x_];
  if (cell.cp() == 0) return false;
  if (!cell.grapheme() || !r.has_extras()) {
    cell.set_grapheme(true);
    r.start_extra(cluster_x_, 1);
  } else {
    Extra& e = r.clusters->extras.back();
    if (e.col != cluster_x_ || e.len >= 32 || e.off + e.len != r.clusters->pool.size()) return extend_cluster(cp);
    ++e.len;
  }
  r.clusters->pool.push_back(cp);
  r.dirty = true;
  return true;
}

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
  if (n > kBatch) {
    for (size_t off = 0; off < n; off += kBatch) print(cps + off, std::min(kBatch, n - off));
    return;
  }
  uint8_t props[kBatch];
  for (size_t i = 0; i < n; ++i) props[i] = unicode::raw_props(cps[i]);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = cps[i];
    uint8_t raw = props[i];
    auto kind = static_cast<unicode::Break>((raw >> 2) & 15);
    if ((kind == unicode::Break::Extend || kind == unicode::Break::ZWJ) && append_to_cluster(cur, cp)) {
      // Marks and joiners fold into the open cluster.
      cluster_.prev = kind;
      if (kind == unicode::Break::ZWJ) {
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
        if (x + 1u < cols) {
          const Cell* next = w == 2 ? &tail_tmpl : cell + 1;  // a narrow cell leaves its neighbour as it is
          cell[1] = *next;
        }
        Extra* ext = nullptr;  // the cell's extras, once something joins it
        bool stop = false;
        uint32_t ncp = 0;
        uint8_t nraw = 0;
        for (;;) {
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
          if ((widen & (x + 1u < hw) && cell[1].special()) || ncp == 0xFE0E) {
            stop = true;  // VS15 may narrow the cell: the general path
            break;
          }
          cell->widen(widen);
          cell[1] = Cell::pick(widen, tail_tmpl, cell[1]);
          w = static_cast<uint8_t>(w + widen);
          if (!ext) {
            cell->set_grapheme(true);
            ext = &r.start_extra(x);
          }
          if (ext->len < 32) {
            r.clusters->pool.push_back(ncp);
            ++ext->len;
          }
          // Extend keeps in_pict; ZWJ moves it to pict_zwj; a joined pictograph sets it.
          pict_zwj = is_zwj & in_pict;
          in_pict = is_pict | (in_pict & !is_zwj);
          prev = nkind;
          ++i;
        }
        if (stop) break;
        uint8_t nw = nraw & 3;
        auto nx = static_cast<uint16_t>(x + w);
        Cell* ncell = cell + w;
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
      r.hw = static_cast<uint16_t>(std::max<size_t>(hw, x + static_cast<size_t>(w)));
      r.dirty = true;
      cluster_open_ = true;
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
    print_cp(cp);
  }
}

// Appends a codepoint to the cluster just printed, when the cursor has not
// moved since; false when there is no such cluster. A variation selector
// or a second regional indicator may change the cluster's width.
bool Terminal::extend_cluster(uint32_t cp) {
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
  if (e.col != cluster_x_) {
    if (const Extra* have = r.extra(cluster_x_); have && have->len < 32) r.add_cp(cluster_x_, cp);
  } else if (e.len < 32) {
    if (e.off + e.len == r.clusters->pool.size()) {
      r.clusters->pool.push_back(cp);
      ++e.len;
    } else {
      r.add_cp(cluster_x_, cp);
    }
  }
  r.dirty = true;
  if (cp < 0xFE0E || (cp > 0xFE0F && (cp < 0x1F1E6 || cp > 0x1F1FF))) return true;
  bool widen = cell.wide() == kNarrow && (cp == 0xFE0F ? unicode::props(cell.cp()).emoji : cp != 0xFE0E);
  bool narrow = cp == 0xFE0E && cell.wide() == kWide;
  // Widened, the cluster takes the place a wide character printed at its
  // column would: within the margins, and pushing the rest of the line
  // right in insert mode.
  uint16_t right = (dec_.lr_margins && cluster_x_ <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  uint16_t wrap_left = dec_.lr_margins ? left_ : 0;
  uint16_t wrap_right = dec_.lr_margins ? right_ : static_cast<uint16_t>(cols_ - 1);
  if (widen && c.pending_wrap && dec_.autowrap && cluster_x_ == right && wrap_left < wrap_right) {
    // Now two columns wide at the right edge: the cluster moves to the next row.
    Cell moved = cell;
    std::vector<uint32_t> cps;
    if (const Extra* ex = r.extra(cluster_x_)) cps.assign(r.cps(*ex), r.cps(*ex) + ex->len);
    r.drop_extra(cluster_x_);
    cell = erase_cell();
    cell.set_wide(kSpacerHead);
    wrap_line();
    if (insert_) insert_chars(2);
    Row& nr = screen().row(c.y);
    uint16_t x = c.x;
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
    if (x + 2u > wrap_right) {
      c.x = wrap_right;
      c.pending_wrap = true;
    } else {
      c.x = static_cast<uint16_t>(x + 2);
    }
  } else if (widen && cluster_x_ < right && !c.pending_wrap) {
    if (insert_) {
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
    c.x = static_cast<uint16_t>(cluster_x_ + 1);
    c.pending_wrap = false;
  }
  after_x_ = c.x;
  after_y_ = c.y;
  after_wrap_ = c.pending_wrap;
  return true;
}

void Terminal::print_cp(uint32_t cp) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  if (cp < 0x80) {
    Charset cs = c.charsets[c.gl];
    if (cs == Charset::DecSpecial) cp = dec_special(cp);
    else if (cs == Charset::Uk && cp == '#') cp = 0xA3;
  }
  bool same = cluster_open_ && c.x == after_x_ && c.y == after_y_ && c.pending_wrap == after_wrap_;
  if (!same) {
    cluster_ = unicode::ClusterState{};
  }
  unicode::Props p = unicode::props(cp);
  bool brk = unicode::breaks_before(cluster_, cp);
  if (!dec_.grapheme) brk = p.width > 0;
  if (!brk || p.width == 0) {
    if (same) extend_cluster(cp);  // a lone mark with nothing to sit on is dropped
    return;
  }
  put_cell(cp, p.width);
}

void Terminal::put_cell(uint32_t cp, int w) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  uint16_t right = (dec_.lr_margins && c.x <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  if (c.pending_wrap) {
    if (dec_.autowrap) wrap_line();
    c.pending_wrap = false;
  }
  if (w == 2 && c.x >= right) {
    if (right == 0) return;
    if (dec_.autowrap) {
      Row& r = s.row(c.y);
      fix_wide_at(r, c.x);
      r.cells[c.x] = erase_cell();
      r.cells[c.x].set_wide(kSpacerHead);
      r.touch(c.x + 1u);
      wrap_line();
    } else {
      c.x = static_cast<uint16_t>(right - 1);
    }
  }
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
  n = std::min(n, 65535);
  if (last_cp_ >= 0x20 && last_cp_ < 0x7F) {
    uint8_t ch = static_cast<uint8_t>(last_cp_);
    for (int i = 0; i < n; ++i) print_ascii(&ch, 1);
  } else {
    uint32_t cp = last_cp_;
    for (int i = 0; i < n; ++i) put_cell(cp, unicode::width(cp) == 2 ? 2 : 1);
  }
}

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
  if (c.y == bottom_) scroll_up(top_, bottom_, 1);
  else if (c.y + 1 < rows_) ++c.y;
}

void Terminal::reverse_index() {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  if (c.y == top_) scroll_down(top_, bottom_, 1);
  else if (c.y > 0) --c.y;
}

void Terminal::linefeed() {
  index();
  if (newline_) carriage_return();
}

void Terminal::carriage_return() {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  c.x = (dec_.lr_margins && c.x >= left_) ? left_ : 0;
}

void Terminal::backspace() {
  Cursor& c = screen().cursor;
  if (c.pending_wrap) {
    c.pending_wrap = false;
    return;  // cursor stands on the last column already: stay on it, next print overwrites
  }
  if (c.x > 0) --c.x;
}

void Terminal::tab(int n) {
  Cursor& c = screen().cursor;
  uint16_t right = (dec_.lr_margins && c.x <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  while (n-- > 0 && c.x < right) {
    ++c.x;
    while (c.x < right && !tabs_[c.x]) ++c.x;
  }
}

void Terminal::back_tab(int n) {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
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
  c.y = static_cast<uint16_t>(std::max(lo, c.y - n));
  c.pending_wrap = false;
}

void Terminal::cursor_down(int n) {
  Cursor& c = screen().cursor;
  int hi = c.y <= bottom_ ? bottom_ : rows_ - 1;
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

void Terminal::scroll_up(uint16_t top, uint16_t bottom, int n, bool keep) {
  Screen& s = screen();
  if (top > bottom) return;
  n = std::min(n, bottom - top + 1);
  if (n <= 0) return;
  bool full_width = !dec_.lr_margins || (left_ == 0 && right_ == cols_ - 1);
  Cell blank = erase_cell();
  if (keep && top == 0 && bottom == rows_ - 1 && full_width) {
    for (int i = 0; i < n; ++i) s.push_row(blank);
    if (!alt_active_ && viewport_offset_)
      viewport_offset_ = std::min(viewport_offset_ + static_cast<size_t>(n), s.scrollback());
    all_dirty = true;
    return;
  }
  if (full_width) {
    for (int y = top; y + n <= bottom; ++y) std::swap(s.row(static_cast<uint16_t>(y)), s.row(static_cast<uint16_t>(y + n)));
    for (int y = bottom - n + 1; y <= bottom; ++y) s.row(static_cast<uint16_t>(y)).reset(cols_, blank);
  } else {
    for (int y = top; y <= bottom; ++y) {
      Row& dst = s.row(static_cast<uint16_t>(y));
      if (y + n <= bottom) copy_span(dst, s.row(static_cast<uint16_t>(y + n)));
      else fill_span(dst, blank);
    }
  }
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
  if (from >= to) return;
  Row& r = screen().row(y);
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
  n = std::min(n, span);
  // A wide char split here, or one whose tail would stay behind at the
  // right edge, is broken; one starting here moves along whole.
  if (r.cells[c.x].wide() == kSpacerTail || (r.cells[c.x].wide() == kWide && c.x == right)) fix_wide_at(r, c.x);
  // A wide char cut at the right edge loses its tail.
  int cut = right - n;
  if (cut >= c.x && r.cells[cut].wide() == kWide) fix_wide_at(r, static_cast<uint16_t>(cut));
  std::move_backward(r.cells.begin() + c.x, r.cells.begin() + (right + 1 - n), r.cells.begin() + right + 1);
  std::fill(r.cells.begin() + c.x, r.cells.begin() + c.x + n, erase_cell());
  r.touch(cols_);
  r.move_extras([&](uint16_t col) { return col >= c.x && col <= right ? static_cast<uint16_t>(col + n) : col; });
  r.erase_extras_if([&](const Extra& e) { return e.col > right && e.col <= right + n; });
  r.dirty = true;
}

void Terminal::delete_chars(int n) {
  Screen& s = screen();
  Cursor& c = s.cursor;
  uint16_t right = (dec_.lr_margins && c.x <= right_) ? right_ : static_cast<uint16_t>(cols_ - 1);
  if (c.x > right) return;
  Row& r = s.row(c.y);
  c.pending_wrap = false;
  int span = right - c.x + 1;
  n = std::min(n, span);
  fix_wide_at(r, c.x);
  // Only a wide char cut in half at the far end is broken; one that starts
  // there moves back whole.
  if (c.x + n <= right && r.cells[c.x + n].wide() == kSpacerTail) fix_wide_at(r, static_cast<uint16_t>(c.x + n));
  r.erase_extras_if([&](const Extra& e) { return e.col >= c.x && e.col < c.x + n; });
  r.move_extras([&](uint16_t col) { return col >= c.x + n && col <= right ? static_cast<uint16_t>(col - n) : col; });
  std::move(r.cells.begin() + c.x + n, r.cells.begin() + right + 1, r.cells.begin() + c.x);
  std::fill(r.cells.begin() + (right + 1 - n), r.cells.begin() + right + 1, erase_cell());
  r.touch(cols_);
  r.dirty = true;
}

void Terminal::erase_chars(int n) {
  Cursor& c = screen().cursor;
  c.pending_wrap = false;
  int to = std::min<int>(cols_, c.x + n);
  erase_cells(c.y, c.x, static_cast<uint16_t>(to));
}

void Terminal::insert_lines(int n) {
  Cursor& c = screen().cursor;
  if (c.y < top_ || c.y > bottom_) return;
  scroll_down(c.y, bottom_, n);
  c.x = dec_.lr_margins ? left_ : 0;
  c.pending_wrap = false;
}

void Terminal::delete_lines(int n) {
  Cursor& c = screen().cursor;
  if (c.y < top_ || c.y > bottom_) return;
  scroll_up(c.y, bottom_, n, false);
  c.x = dec_.lr_margins ? left_ : 0;
  c.pending_wrap = false;
}

// ----------------------------------------------------------- saved state

void Terminal::save_cursor() {
  Screen& s = screen();
  s.saved = s.cursor;
  s.saved.valid = true;
}

void Terminal::restore_cursor() {
  Screen& s = screen();
  if (s.saved.valid) {
    s.cursor = s.saved;
    s.cursor.x = std::min<uint16_t>(s.cursor.x, static_cast<uint16_t>(cols_ - 1));
    s.cursor.y = std::min<uint16_t>(s.cursor.y, static_cast<uint16_t>(rows_ - 1));
  } else {
    s.cursor = Cursor{};
  }
  cluster_open_ = false;
}

void Terminal::enter_alt(bool clear, bool save) {
  if (save) save_cursor();
  if (!alt_active_) {
    alt_.cursor = primary_.cursor;
    alt_active_ = true;
    if (selection.active) selection.active = false;
  }
  if (clear) {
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
  if (restore) restore_cursor();
  cluster_open_ = false;
  all_dirty = true;
}

void Terminal::set_margins(uint32_t top, uint32_t bottom) {
  uint32_t t = top ? top : 1, b = bottom ? bottom : rows_;
  if (b > rows_) b = rows_;
  if (t >= b) return;
  top_ = static_cast<uint16_t>(t - 1);
  bottom_ = static_cast<uint16_t>(b - 1);
  move_to(0, 0);
}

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
  const Cell e('E', kNarrow, kDefaultStyle);
  for (uint16_t y = 0; y < rows_; ++y) screen().row(y).reset(cols_, e);
  top_ = 0;
  bottom_ = static_cast<uint16_t>(rows_ - 1);
  c.x = c.y = 0;
  c.pending_wrap = false;
}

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
    primary_.row(y).reset(cols_, Cell{});
    alt_.row(y).reset(cols_, Cell{});
  }
  primary_.cursor = Cursor{};
  primary_.saved = Cursor{};
  alt_.cursor = Cursor{};
  alt_.saved = Cursor{};
  primary_.kitty_flags = {0};
  alt_.kitty_flags = {0};
  palette = default_palette;
  fg = default_fg;
  bg = default_bg;
  cursor_color = default_cursor_color;
  cursor_color_set = default_cursor_color_set;
  cursor_shape = 0;
  cursor_blink = true;
  title.clear();
  viewport_offset_ = 0;
  selection.active = false;
  cluster_open_ = false;
  all_dirty = true;
}

// ------------------------------------------------------------- dispatch

void Terminal::execute(uint8_t c) {
  if (c != 0x07) cluster_open_ = false;  // a mark after a control starts afresh
  switch (c) {
    case 0x08: backspace(); break;
    case 0x09: tab(1); break;
    case 0x0A: case 0x0B: case 0x0C: linefeed(); break;
    case 0x0D: carriage_return(); break;
    case 0x0E: screen().cursor.gl = 1; break;
    case 0x0F: screen().cursor.gl = 0; break;
    default: break;
  }
}

void Terminal::esc_dispatch(const Intermediates& im, uint8_t f) {
  Cursor& c = screen().cursor;
  cluster_open_ = false;
  if (im.count == 0) {
    switch (f) {
      case '7': save_cursor(); break;
      case '8': restore_cursor(); break;
      case 'D': index(); break;
      case 'E': index(); carriage_return(); break;
      case 'H': set_tab(); break;
      case 'M': reverse_index(); break;
      case 'c': full_reset(); break;
      case '=': dec_.keypad = true; break;
      case '>': dec_.keypad = false; break;
      case 'n': c.gl = 2; break;
      case 'o': c.gl = 3; break;
      default: break;
    }
    return;
  }
  char i0 = im.chars[0];
  if (im.count == 1 && (i0 == '(' || i0 == ')' || i0 == '*' || i0 == '+')) {
    int slot = i0 == '(' ? 0 : i0 == ')' ? 1 : i0 == '*' ? 2 : 3;
    c.charsets[slot] = f == '0' ? Charset::DecSpecial : f == 'A' ? Charset::Uk : Charset::Ascii;
    return;
  }
  if (im.count == 1 && i0 == '#' && f == '8') screen_alignment();
}

void Terminal::csi_dispatch(const Params& p, const Intermediates& im, uint8_t f) {
  if (f == 'm' && !im.count && !im.marker) {
    sgr(p);  // coloured output is mostly these; SGR does not move the cursor
    return;
  }
  Screen& s = screen();
  cluster_open_ = cluster_open_ && (f == 'm');  // SGR does not move the cursor
  auto n1 = [&](int i = 0) { return static_cast<int>(std::min<uint32_t>(p.get(i, 1), 65535)); };
  if (im.count == 1 && im.marker == 0) {
    char i0 = im.chars[0];
    if (i0 == ' ' && f == 'q') {
      uint32_t v = p.get(0, 0);
      if (v <= 6) {
        cursor_blink = v == 0 || v % 2 == 1;
        cursor_shape = v <= 2 ? 0 : v <= 4 ? 2 : 1;
      }
    } else if (i0 == '!' && f == 'p') {
      soft_reset();
    } else if (i0 == '$' && f == 'p') {
      report_mode(p.raw(0), false);
    }
    return;
  }
  if (im.count == 1 && im.marker == '?' && im.chars[0] == '$' && f == 'p') {
    report_mode(p.raw(0), true);
    return;
  }
  if (im.count) return;
  if (im.marker == '?') {
    switch (f) {
      case 'h': set_mode(p, true, true); break;
      case 'l': set_mode(p, true, false); break;
      case 'J': erase_display(static_cast<int>(p.raw(0))); break;
      case 'K': erase_line(static_cast<int>(p.raw(0))); break;
      case 'n': device_status(p, true); break;
      case 'u': reply("\x1b[?" + std::to_string(kitty_flags()) + "u"); break;
      case 's':
        saved_dec_modes_ = (dec_.cursor_keys ? 1u : 0u) | (dec_.autowrap ? 2u : 0u) |
                           (dec_.bracketed_paste ? 4u : 0u) | (dec_.cursor_visible ? 8u : 0u) |
                           (dec_.focus ? 16u : 0u);
        break;
      case 'r':
        dec_.cursor_keys = saved_dec_modes_ & 1;
        dec_.autowrap = saved_dec_modes_ & 2;
        dec_.bracketed_paste = saved_dec_modes_ & 4;
        dec_.cursor_visible = saved_dec_modes_ & 8;
        dec_.focus = saved_dec_modes_ & 16;
        break;
      default: break;
    }
    return;
  }
  if (im.marker == '>') {
    switch (f) {
      case 'c': reply("\x1b[>1;10;0c"); break;
      case 'q': reply("\x1bP>|tavik " TAVIK_VERSION "\x1b\\"); break;
      case 'm':
        if (p.raw(0) == 4) modify_other_keys_ = p.count > 1 ? static_cast<int>(std::min<uint32_t>(p.raw(1), 3)) : 0;
        break;
      case 'u': {
        auto& st = s.kitty_flags;
        if (st.size() >= 16) st.erase(st.begin());
        st.push_back(static_cast<uint8_t>(p.raw(0) & 31));
        break;
      }
      default: break;
    }
    return;
  }
  if (im.marker == '<') {
    if (f == 'u') {
      auto& st = s.kitty_flags;
      for (uint32_t k = p.get(0, 1); k > 0 && st.size() > 1; --k) st.pop_back();
      if (p.get(0, 1) >= st.size() && st.size() == 1) st.back() = 0;
    }
    return;
  }
  if (im.marker == '=') {
    if (f == 'u') {
      uint8_t v = static_cast<uint8_t>(p.raw(0) & 31);
      uint32_t m = p.get(1, 1);
      uint8_t& cur = s.kitty_flags.back();
      if (m == 1) cur = v;
      else if (m == 2) cur |= v;
      else if (m == 3) cur &= static_cast<uint8_t>(~v);
    }
    return;
  }
  if (im.marker) return;
  switch (f) {
    case '@': insert_chars(n1()); break;
    case 'A': cursor_up(n1()); break;
    case 'B': case 'e': cursor_down(n1()); break;
    case 'C': case 'a': cursor_forward(n1()); break;
    case 'D': cursor_back(n1()); break;
    case 'E': cursor_down(n1()); carriage_return(); break;
    case 'F': cursor_up(n1()); carriage_return(); break;
    case 'G': case '`': set_x(n1() - 1); break;
    case 'H': case 'f': move_to(n1(1) - 1, n1(0) - 1); break;
    case 'I': tab(n1()); break;
    case 'J': erase_display(static_cast<int>(p.raw(0))); break;
    case 'K': erase_line(static_cast<int>(p.raw(0))); break;
    case 'L': insert_lines(n1()); break;
    case 'M': delete_lines(n1()); break;
    case 'P': delete_chars(n1()); break;
    case 'S': scroll_up_region(n1()); break;
    case 'T': if (p.count <= 1) scroll_down(top_, bottom_, n1()); break;
    case 'X': erase_chars(n1()); break;
    case 'Z': back_tab(n1()); break;
    case 'b': repeat_last(n1()); break;
    case 'c': if (p.raw(0) == 0) reply("\x1b[?62;22c"); break;
    case 'd': set_y(n1() - 1); break;
    case 'g':
      if (p.raw(0) == 0) clear_tab();
      else if (p.raw(0) == 3) clear_all_tabs();
      break;
    case 'h': set_mode(p, false, true); break;
    case 'l': set_mode(p, false, false); break;
    case 'm': sgr(p); break;
    case 'n': device_status(p, false); break;
    case 'r': set_margins(p.raw(0), p.raw(1)); break;
    case 's':
      if (dec_.lr_margins) set_lr_margins(p.get(0, 1), p.get(1, cols_));
      else save_cursor();
      break;
    case 't': window_op(p); break;
    case 'u': if (p.count == 0) restore_cursor(); break;
    default: break;
  }
}

void Terminal::set_mode(const Params& p, bool dec, bool on) {
  for (int i = 0; i < p.count; ++i) {
    uint32_t m = p.raw(i);
    if (dec) set_dec_mode(m, on);
    else if (m == 4) insert_ = on;
    else if (m == 20) newline_ = on;
  }
}

void Terminal::set_dec_mode(uint32_t m, bool on) {
  switch (m) {
    case 1: dec_.cursor_keys = on; break;
    case 3:
      // The pane keeps its width, but programs switching columns count on
      // what comes with the switch: a clear screen, no margins, the cursor home.
      dec_.columns_132 = on;
      top_ = 0;
      bottom_ = static_cast<uint16_t>(rows_ - 1);
      left_ = 0;
      right_ = static_cast<uint16_t>(cols_ - 1);
      erase_display(2);
      move_to(0, 0);
      break;
    case 5: dec_.reverse_video = on; all_dirty = true; break;
    case 6: screen().cursor.origin = on; move_to(0, 0); break;
    case 7: dec_.autowrap = on; if (!on) screen().cursor.pending_wrap = false; break;
    case 8: dec_.autorepeat = on; break;
    case 9: case 1000: case 1002: case 1003:
      if (on) dec_.mouse = static_cast<uint16_t>(m);
      else if (dec_.mouse == m) dec_.mouse = 0;
      last_motion_x = last_motion_y = -1;
      break;
    case 12: dec_.cursor_blink = on; break;
    case 25: dec_.cursor_visible = on; break;
    case 45: dec_.reverse_wrap = on; break;
    case 47: if (on) enter_alt(false, false); else leave_alt(false); break;
    case 1047: if (on) enter_alt(true, false); else leave_alt(false); break;
    case 1048: if (on) save_cursor(); else restore_cursor(); break;
    case 1049:
      if (on) {
        if (!alt_active_) save_cursor();
        enter_alt(true, false);
      } else {
        leave_alt(true);
      }
      break;
    case 66: dec_.keypad = on; break;
    case 67: dec_.backarrow_bs = on; break;
    case 69:
      dec_.lr_margins = on;
      left_ = 0;
      right_ = static_cast<uint16_t>(cols_ - 1);
      break;
    case 1004: dec_.focus = on; break;
    case 1005: case 1006: case 1015: case 1016:
      if (on) dec_.mouse_format = static_cast<uint16_t>(m);
      else if (dec_.mouse_format == m) dec_.mouse_format = 0;
      break;
    case 1007: dec_.alt_scroll = on; break;
    case 1036: dec_.meta_esc = on; break;
    case 1039: dec_.alt_esc = on; break;
    case 2004: dec_.bracketed_paste = on; break;
    case 2026:
      if (on && !dec_.sync)
        sync_since_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
      dec_.sync = on;
      break;
    case 2027: dec_.grapheme = on; break;
    default: break;
  }
}

void Terminal::report_mode(uint32_t m, bool dec) {
  int v = 0;
  if (m <= 0xFFFF && mode_known(static_cast<uint16_t>(m), !dec)) v = mode(static_cast<uint16_t>(m), !dec) ? 1 : 2;
  if (!dec && m == 12) v = 1;
  reply(std::string("\x1b[") + (dec ? "?" : "") + std::to_string(m) + ";" + std::to_string(v) + "$y");
}

void Terminal::device_status(const Params& p, bool dec) {
  Cursor& c = screen().cursor;
  uint32_t q = p.raw(0);
  if (q == 5 && !dec) {
    reply("\x1b[0n");
  } else if (q == 6) {
    int y = c.y + 1 - (c.origin ? top_ : 0);
    int x = c.x + 1 - (c.origin && dec_.lr_margins ? left_ : 0);
    reply(std::string("\x1b[") + (dec ? "?" : "") + std::to_string(y) + ";" + std::to_string(x) + "R");
  } else if (q == 996 && dec) {
    int lum = bg.r * 299 + bg.g * 587 + bg.b * 114;
    reply(lum < 128000 ? "\x1b[?997;1n" : "\x1b[?997;2n");
  }
}

void Terminal::window_op(const Params& p) {
  switch (p.raw(0)) {
    case 14:
      reply("\x1b[4;" + std::to_string(rows_ * cell_h_) + ";" + std::to_string(cols_ * cell_w_) + "t");
      break;
    case 16:
      reply("\x1b[6;" + std::to_string(cell_h_) + ";" + std::to_string(cell_w_) + "t");
      break;
    case 18:
      reply("\x1b[8;" + std::to_string(rows_) + ";" + std::to_string(cols_) + "t");
      break;
    case 22:
      if (title_stack_.size() < 16) title_stack_.push_back(title);
      break;
    case 23:
      if (!title_stack_.empty()) {
        title = title_stack_.back();
        title_stack_.pop_back();
      }
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------ SGR

namespace {

// Reads an extended colour starting at value i (the 38/48/58); answers
// the index of the last value used.
int extended_color(const Params& p, int i, Color& out) {
  bool colon = p.followed_by_sub(i);
  int j = i + 1;
  if (j >= p.count) return i;
  uint32_t kind = p.raw(j);
  if (colon) {
    // Sub-parameter form: 38:5:n, 38:2:r:g:b or 38:2:cs:r:g:b.
    int end = j;
    while (end < p.count && p.followed_by_sub(end)) ++end;
    int n = end - j;  // values after the kind
    if (kind == 5 && n >= 1) out = Color::palette(static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 1), 255)));
    else if (kind == 2 && n >= 3) {
      int k = n >= 4 ? j + 2 : j + 1;
      out = Color::rgb(static_cast<uint8_t>(std::min<uint32_t>(p.raw(k), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(k + 1), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(k + 2), 255)));
    }
    return end;
  }
  if (kind == 5) {
    if (j + 1 < p.count) out = Color::palette(static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 1), 255)));
    return std::min(j + 1, p.count - 1);
  }
  if (kind == 2) {
    if (j + 3 < p.count)
      out = Color::rgb(static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 1), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 2), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 3), 255)));
    return std::min(j + 3, p.count - 1);
  }
  return j;
}

}  // namespace

// What the SGR codes below 128 that set or clear attributes, set a palette
// colour or reset do to a style, as data: each keeps some bytes of the style
// and sets others, the same two masks for all of them. Codes come in random
// order in coloured output, where a switch jumps to a new place each time.
struct SgrMasks {
  uint64_t keep[2], set[2];  // over a style as two words (StyleWords)
  bool masks;  // false: the code takes sgr_from
  bool skip_subs;  // sub-parameters after it are passed over
};

// A style as two words and back, member by member (a wide read of the
// style's bytes right after they were written member by member waits for
// the writes).
struct StyleWords {
  uint64_t w[2];
  static constexpr uint32_t bits(const Color& c) { return c.tag | c.r << 8 | c.g << 16 | uint32_t{c.b} << 24; }
  static Color color(uint64_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  }
  constexpr explicit StyleWords(const Style& s)
      : w{bits(s.fg) | uint64_t{bits(s.bg)} << 32, bits(s.ul) | uint64_t{s.flags} << 32 | uint64_t{s.underline} << 48} {}
  void put(Style& s) const {
    s.fg = color(w[0]);
    s.bg = color(w[0] >> 32);
    s.ul = color(w[1]);
    s.flags = static_cast<uint16_t>(w[1] >> 32);
    s.underline = static_cast<uint8_t>(w[1] >> 48);
  }
};

constexpr std::array<SgrMasks, 128> kSgrMasks = [] {
  std::array<SgrMasks, 128> t{};
  for (int v = 0; v < 128; ++v) {
    Style keep, set;
    keep.fg = keep.bg = keep.ul = Color{0xFF, 0xFF, 0xFF, 0xFF};
    keep.flags = 0xFFFF;
    keep.underline = 0xFF;
    bool masks = true, named = true;
    auto flag = [&](uint16_t on) { set.flags = on; };
    auto clear = [&](uint16_t off) { keep.flags = static_cast<uint16_t>(~off); };
    auto underline = [&](uint8_t u) {
      keep.underline = 0;
      set.underline = u;
    };
    switch (v) {
      case 0:
        keep.fg = keep.bg = keep.ul = Color{};
        keep.flags = 0;
        keep.underline = 0;
        break;
      case 1: flag(kBold); break;
      case 2: flag(kFaint); break;
      case 3: flag(kItalic); break;
      case 4: underline(1); break;  // with a sub-parameter: sgr_from
      case 5: case 6: flag(kBlink); break;
      case 7: flag(kInverse); break;
      case 8: flag(kInvisible); break;
      case 9: flag(kStrike); break;
      case 21: underline(2); break;
      case 22: clear(kBold | kFaint); break;
      case 23: clear(kItalic); break;
      case 24: underline(0); break;
      case 25: clear(kBlink); break;
      case 27: clear(kInverse); break;
      case 28: clear(kInvisible); break;
      case 29: clear(kStrike); break;
      case 38: case 48: case 58: masks = false; break;
      case 39: keep.fg = Color{}; break;
      case 49: keep.bg = Color{}; break;
      case 53: flag(kOverline); break;
      case 55: clear(kOverline); break;
      case 59: keep.ul = Color{}; break;
      default:
        // Colours, and codes we do not know.
        named = false;
        if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
          keep.fg = Color{};
          set.fg = Color::palette(static_cast<uint8_t>(v >= 90 ? v - 90 + 8 : v - 30));
        } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
          keep.bg = Color{};
          set.bg = Color::palette(static_cast<uint8_t>(v >= 100 ? v - 100 + 8 : v - 40));
        }
        break;
    }
    SgrMasks& m = t[v];
    StyleWords k(keep), n(set);
    m.keep[0] = k.w[0];
    m.keep[1] = k.w[1];
    m.set[0] = n.w[0];
    m.set[1] = n.w[1];
    m.masks = masks;
    m.skip_subs = !named;
  }
  return t;
}();

// Values from `i` on, one at a time.
void sgr_from(Style& st, const Params& p, int i) {
  for (; i < p.count; ++i) {
    uint32_t v = p.raw(i);
    switch (v) {
      case 0: st = Style{}; break;
      case 1: st.flags |= kBold; break;
      case 2: st.flags |= kFaint; break;
      case 3: st.flags |= kItalic; break;
      case 4:
        if (p.followed_by_sub(i)) {
          uint32_t u = p.raw(i + 1);
          st.underline = static_cast<uint8_t>(u <= 5 ? u : 1);
          while (i + 1 < p.count && p.followed_by_sub(i)) ++i;
        } else {
          st.underline = 1;
        }
        break;
      case 5: case 6: st.flags |= kBlink; break;
      case 7: st.flags |= kInverse; break;
      case 8: st.flags |= kInvisible; break;
      case 9: st.flags |= kStrike; break;
      case 21: st.underline = 2; break;
      case 22: st.flags &= static_cast<uint16_t>(~(kBold | kFaint)); break;
      case 23: st.flags &= static_cast<uint16_t>(~kItalic); break;
      case 24: st.underline = 0; break;
      case 25: st.flags &= static_cast<uint16_t>(~kBlink); break;
      case 27: st.flags &= static_cast<uint16_t>(~kInverse); break;
      case 28: st.flags &= static_cast<uint16_t>(~kInvisible); break;
      case 29: st.flags &= static_cast<uint16_t>(~kStrike); break;
      case 38: i = extended_color(p, i, st.fg); break;
      case 39: st.fg = Color{}; break;
      case 48: i = extended_color(p, i, st.bg); break;
      case 49: st.bg = Color{}; break;
      case 53: st.flags |= kOverline; break;
      case 55: st.flags &= static_cast<uint16_t>(~kOverline); break;
      case 58: i = extended_color(p, i, st.ul); break;
      case 59: st.ul = Color{}; break;
      default:
        if (v >= 30 && v <= 37) st.fg = Color::palette(static_cast<uint8_t>(v - 30));
        else if (v >= 40 && v <= 47) st.bg = Color::palette(static_cast<uint8_t>(v - 40));
        else if (v >= 90 && v <= 97) st.fg = Color::palette(static_cast<uint8_t>(v - 90 + 8));
        else if (v >= 100 && v <= 107) st.bg = Color::palette(static_cast<uint8_t>(v - 100 + 8));
        // Skip sub-parameters of anything we do not know.
        while (i + 1 < p.count && p.followed_by_sub(i)) ++i;
        break;
    }
  }
}

void Terminal::sgr(const Params& p) {
  Style& st = screen().cursor.style;
  if (p.count == 0) {
    st = Style{};
    return;
  }
  // The codes that masks cover, and extended colours in the usual form, on
  // the style as two words; from the first other (an underline kind, a
  // colour with sub-parameters or cut short) on, one at a time.
  const auto& table = kSgrMasks;
  StyleWords words(st);
  uint64_t (&bytes)[2] = words.w;
  int i = 0;
  for (; i < p.count; ++i) {
    uint32_t v = p.value[i];
    if (v >= table.size()) {
      while (i + 1 < p.count && p.followed_by_sub(i)) ++i;
      continue;
    }
    const SgrMasks& m = table[v];
    if (!m.masks) {
      // 38;5;n or 38;2;r;g;b (48 for the background): the palette and the
      // direct form mix at random in coloured output, so both are read and
      // one kept. Values past the count are read from the array and unused.
      if ((v != 38 && v != 48) || p.followed_by_sub(i) || i + 2 >= p.count) break;
      uint32_t kind = p.value[i + 1];
      bool direct = kind == 2;
      if (!(kind == 5 || (direct && i + 4 < p.count))) break;
      auto channel = [&](int k) { return std::min<uint32_t>(p.value[std::min(k, Params::kMax - 1)], 255); };
      uint32_t palette = Color::Palette | channel(i + 2) << 8;
      uint32_t rgb = Color::Direct | channel(i + 2) << 8 | channel(i + 3) << 16 | channel(i + 4) << 24;
      uint64_t bits = direct ? rgb : palette;
      bytes[0] = v == 38 ? (bytes[0] & ~uint64_t{0xFFFFFFFF}) | bits : (bytes[0] & 0xFFFFFFFF) | bits << 32;
      i += direct ? 4 : 2;
      continue;
    }
    if (v == 4 && p.followed_by_sub(i)) break;
    bytes[0] = (bytes[0] & m.keep[0]) | m.set[0];
    bytes[1] = (bytes[1] & m.keep[1]) | m.set[1];
    if (m.skip_subs)
      while (i + 1 < p.count && p.followed_by_sub(i)) ++i;
  }
  words.put(st);
  if (i < p.count) sgr_from(st, p, i);
}

// ------------------------------------------------------------------ OSC

std::string Terminal::color_report(const Rgb& c) const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgb:%02x%02x/%02x%02x/%02x%02x", c.r, c.r, c.g, c.g, c.b, c.b);
  return buf;
}

void Terminal::osc_dispatch(const std::string& data, bool bel) {
  size_t semi = data.find(';');
  std::string_view num(data.data(), semi == std::string::npos ? data.size() : semi);
  std::string rest = semi == std::string::npos ? std::string() : data.substr(semi + 1);
  int cmd = 0;
  if (num.empty() || num.size() > 5) return;
  for (char ch : num) {
    if (ch < '0' || ch > '9') return;
    cmd = cmd * 10 + (ch - '0');
  }
  switch (cmd) {
    case 0:
    case 2:
      title = rest.substr(0, 1024);
      break;
    case 4:
      osc_palette(rest, bel);
      break;
    case 10: case 11: case 12: {
      // Each further value applies to the next colour in turn.
      int which = cmd;
      size_t pos = 0;
      while (which <= 12) {
        size_t e = rest.find(';', pos);
        std::string spec = rest.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        osc_color(which, spec, bel);
        if (e == std::string::npos) break;
        pos = e + 1;
        ++which;
      }
      break;
    }
    case 52:
      osc_clipboard(rest);
      break;
    case 104: {
      if (rest.empty()) {
        palette = default_palette;
      } else {
        size_t pos = 0;
        while (pos <= rest.size()) {
          size_t e = rest.find(';', pos);
          std::string idx = rest.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
          if (!idx.empty() && idx.size() <= 3 && idx.find_first_not_of("0123456789") == std::string::npos) {
            int k = std::stoi(idx);
            if (k < 256) palette[k] = default_palette[k];
          }
          if (e == std::string::npos) break;
          pos = e + 1;
        }
      }
      all_dirty = true;
      break;
    }
    case 110: fg = default_fg; all_dirty = true; break;
    case 111: bg = default_bg; all_dirty = true; break;
    case 112:
      cursor_color = default_cursor_color;
      cursor_color_set = default_cursor_color_set;
      break;
    default:
      break;
  }
}

void Terminal::osc_color(int which, const std::string& spec, bool bel) {
  const char* end = bel ? "\x07" : "\x1b\\";
  if (spec == "?") {
    Rgb c = which == 10 ? fg : which == 11 ? bg : (cursor_color_set ? cursor_color : fg);
    reply("\x1b]" + std::to_string(which) + ";" + color_report(c) + end);
    return;
  }
  Rgb c;
  if (!parse_color_spec(spec, c)) return;
  if (which == 10) fg = c;
  else if (which == 11) bg = c;
  else {
    cursor_color = c;
    cursor_color_set = true;
  }
  all_dirty = true;
}

void Terminal::osc_palette(const std::string& rest, bool bel) {
  const char* end = bel ? "\x07" : "\x1b\\";
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t a = rest.find(';', pos);
    if (a == std::string::npos) return;
    size_t b = rest.find(';', a + 1);
    std::string idx = rest.substr(pos, a - pos);
    std::string spec = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (idx.empty() || idx.size() > 3 || idx.find_first_not_of("0123456789") != std::string::npos) return;
    int k = std::stoi(idx);
    if (k > 255) return;
    if (spec == "?") {
      reply("\x1b]4;" + idx + ";" + color_report(palette[k]) + end);
    } else {
      Rgb c;
      if (parse_color_spec(spec, c)) {
        palette[k] = c;
        all_dirty = true;
      }
    }
    if (b == std::string::npos) return;
    pos = b + 1;
  }
}

void Terminal::osc_clipboard(const std::string& rest) {
  size_t semi = rest.find(';');
  if (semi == std::string::npos) return;
  std::string_view sel(rest.data(), semi);
  std::string_view payload(rest.data() + semi + 1, rest.size() - semi - 1);
  if (payload == "?") return;  // reading the clipboard is never allowed
  if (payload.size() > 1024 * 1024) return;
  uint32_t target = 0;
  if (!sel.empty() && sel.find('c') == std::string_view::npos &&
      (sel.find('p') != std::string_view::npos || sel.find('s') != std::string_view::npos))
    target = 1;
  ClipboardWrite w{target, {}};
  if (!base64_decode(payload, w.data)) return;
  if (on_clipboard) on_clipboard(w);
}

void Terminal::dcs_dispatch(const Params&, const Intermediates& im, uint8_t f, const std::string& data) {
  if (im.marker == 0 && im.count == 1 && im.chars[0] == '$' && f == 'q') {
    const Style& st = screen().cursor.style;
    std::string body;
    if (data == "m") {
      body = "0";
      if (st.flags & kBold) body += ";1";
      if (st.flags & kFaint) body += ";2";
      if (st.flags & kItalic) body += ";3";
      if (st.underline) body += ";4";
      if (st.flags & kBlink) body += ";5";
      if (st.flags & kInverse) body += ";7";
      if (st.flags & kInvisible) body += ";8";
      if (st.flags & kStrike) body += ";9";
      body += "m";
    } else if (data == " q") {
      int v = cursor_shape == 0 ? 1 : cursor_shape == 2 ? 3 : 5;
      if (!cursor_blink) ++v;
      body = std::to_string(v) + " q";
    } else if (data == "r") {
      body = std::to_string(top_ + 1) + ";" + std::to_string(bottom_ + 1) + "r";
    } else {
      reply("\x1bP0$r\x1b\\");
      return;
    }
    reply("\x1bP1$r" + body + "\x1b\\");
  }
}

}  // namespace vt

#pragma once
// The terminal: screens, cursor, modes and what every sequence does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "vt/cell_arena.h"
#include "vt/parser.h"
#include "vt/styles.h"
#include "vt/unicode.h"

namespace vt {

enum Wide : uint8_t { kNarrow = 0, kWide = 1, kSpacerTail = 2, kSpacerHead = 3 };

// One cell: its first codepoint, width and cluster bit in one word, and the
// id of its style in the terminal's StyleTable. Read and write it through
// these calls only; the layout is free to change.
class Cell {
 public:
  constexpr Cell() = default;
  constexpr Cell(uint32_t cp, uint8_t wide, StyleId style)
      : bits_((cp & kCpMask) | (uint32_t{wide} << kWideShift)), style_(style) {}

  uint32_t cp() const { return bits_ & kCpMask; }  // 0: empty
  uint8_t wide() const { return static_cast<uint8_t>((bits_ >> kWideShift) & 3); }
  // More codepoints of the cluster are in the row's extras.
  bool grapheme() const { return bits_ & kGraphemeBit; }
  StyleId style() const { return style_; }
  // Wide or part of a cluster: anything a plain overwrite must clean up.
  bool special() const { return bits_ & (kWideMask | kGraphemeBit); }
  // Nothing shows: no text and a style that paints nothing when empty.
  bool blank() const { return (cp() == 0 || cp() == ' ') && !(style_ & kMarksBlank); }

  void set_cp(uint32_t cp) { bits_ = (bits_ & ~kCpMask) | (cp & kCpMask); }
  void set_wide(uint8_t w) { bits_ = (bits_ & ~kWideMask) | (uint32_t{w} << kWideShift); }
  void set_grapheme(bool on) { bits_ = on ? bits_ | kGraphemeBit : bits_ & ~kGraphemeBit; }
  void set_style(StyleId s) { style_ = s; }

  bool operator==(const Cell&) const = default;

  // `a` when `take`, else `b`, without a branch.
  static Cell pick(bool take, const Cell& a, const Cell& b) {
    uint32_t m = -uint32_t{take};
    Cell c;
    c.bits_ = (a.bits_ & m) | (b.bits_ & ~m);
    c.style_ = (a.style_ & m) | (b.style_ & ~m);
    return c;
  }
  // A narrow cell made wide when `on`, without a branch.
  void widen(bool on) { bits_ |= uint32_t{on} << kWideShift; }
  // Narrow cells of the printable ASCII bytes, all in one style.
  static void fill_ascii(Cell* dst, const uint8_t* bytes, size_t n, StyleId style) {
    if (n >= 4) return fill_ascii_blocks(dst, bytes, n, style);
    for (size_t i = 0; i < n; ++i) dst[i] = Cell(bytes[i], kNarrow, style);  // one between escapes, as often
  }
  static void fill_ascii_blocks(Cell* dst, const uint8_t* bytes, size_t n, StyleId style);

 private:
  static constexpr uint32_t kCpMask = 0x1FFFFF;
  static constexpr int kWideShift = 21;
  static constexpr uint32_t kWideMask = 3u << kWideShift;
  static constexpr uint32_t kGraphemeBit = 1u << 23;
  uint32_t bits_ = 0;
  StyleId style_ = kDefaultStyle;
};

static_assert(sizeof(Cell) == 8);

// A cell with its style looked up, for readers that keep cells apart from
// their terminal.
struct CellData {
  uint32_t cp = 0;
  uint8_t wide = kNarrow;
  bool grapheme = false;
  Style style;
  bool operator==(const CellData&) const = default;
};

// Rows are cleared with memset when the blank is Cell{}: all its members are
// zero then.
static_assert(std::is_trivially_copyable_v<Cell>);

using Cells = std::vector<Cell, RowAllocator<Cell>>;

// Codepoints after the first of a cell's cluster, kept in the row's pool.
struct Extra {
  uint16_t col;
  uint16_t len;
  uint32_t off;
};

// A row's clusters. Most rows have none, so a row holds them behind one
// pointer, made with its first cluster and kept for the row's next use.
struct Clusters {
  std::vector<Extra> extras;
  std::vector<uint32_t> pool;
};

struct Row {
  Cells cells;
  std::unique_ptr<Clusters> clusters;
  // Cells at and past `hw` still hold `fill`, the blank of the last reset,
  // so that recycling a row clears only what was written.
  Cell fill;
  uint16_t hw = 0;
  bool wrapped = false;  // continues on the next row (soft wrap)
  bool dirty = true;

  Row() = default;
  Row(Row&&) noexcept = default;
  Row& operator=(Row&&) noexcept = default;
  Row(const Row& o)
      : cells(o.cells),
        clusters(o.clusters ? std::make_unique<Clusters>(*o.clusters) : nullptr),
        fill(o.fill),
        hw(o.hw),
        wrapped(o.wrapped),
        dirty(o.dirty) {}
  Row& operator=(const Row& o) {
    if (this != &o) *this = Row(o);
    return *this;
  }

  void touch(size_t end) {
    if (end > hw) hw = static_cast<uint16_t>(end);
  }

  bool has_extras() const { return clusters && !clusters->extras.empty(); }
  // The row's clusters, made on first use.
  Clusters& cl() {
    if (!clusters) clusters = std::make_unique<Clusters>();
    return *clusters;
  }
  // A new cluster of cell `col` at the end of the pool; the cell's grapheme
  // bit is the caller's.
  Extra& start_extra(uint16_t col, uint16_t len = 0) {
    Clusters& c = cl();
    c.extras.push_back({col, len, static_cast<uint32_t>(c.pool.size())});
    return c.extras.back();
  }
  template <class Pred>
  void erase_extras_if(Pred pred) {
    if (clusters) std::erase_if(clusters->extras, pred);
  }
  // Moves the clusters of columns for which `shift` gives a new column.
  template <class Shift>
  void move_extras(Shift shift) {
    if (clusters)
      for (auto& e : clusters->extras) e.col = shift(e.col);
  }

  const uint32_t* cps(const Extra& e) const { return clusters->pool.data() + e.off; }
  // Append a codepoint to the cluster of cell `col`.
  void add_cp(uint16_t col, uint32_t cp) {
    Clusters& c = cl();
    auto& extras = c.extras;
    auto& pool = c.pool;
    Extra* e = nullptr;
    for (size_t i = extras.size(); i-- > 0;)
      if (extras[i].col == col) {
        e = &extras[i];
        break;
      }
    if (!e) {
      extras.push_back({col, 0, static_cast<uint32_t>(pool.size())});
      e = &extras.back();
    } else if (e->len == 0 && pool.size() > 256 && pool.size() > 4 * live_cps()) {
      compact();
      e->off = static_cast<uint32_t>(pool.size());
    } else if (e->off + e->len != pool.size()) {
      // Not at the end of the pool: move it there so it can grow.
      uint32_t off = static_cast<uint32_t>(pool.size());
      for (uint16_t i = 0; i < e->len; ++i) pool.push_back(pool[e->off + i]);
      e->off = off;
    }
    pool.push_back(cp);
    ++e->len;
  }
  void set_cps(uint16_t col, const uint32_t* p, uint16_t n) {
    start_extra(col, n);
    clusters->pool.insert(clusters->pool.end(), p, p + n);
  }
  size_t live_cps() const {
    size_t n = 0;
    if (clusters)
      for (auto& e : clusters->extras) n += e.len;
    return n;
  }
  void compact() {
    if (!clusters) return;
    std::vector<uint32_t> np;
    np.reserve(live_cps());
    for (auto& e : clusters->extras) {
      uint32_t off = static_cast<uint32_t>(np.size());
      np.insert(np.end(), clusters->pool.begin() + e.off, clusters->pool.begin() + e.off + e.len);
      e.off = off;
    }
    clusters->pool.swap(np);
  }

  const Extra* extra(uint16_t col) const {
    if (!clusters) return nullptr;
    const auto& extras = clusters->extras;
    for (size_t i = extras.size(); i-- > 0;)
      if (extras[i].col == col) return &extras[i];
    return nullptr;
  }
  void drop_extra(uint16_t col) {
    if (!clusters) return;
    auto& extras = clusters->extras;
    for (size_t i = 0; i < extras.size(); ++i)
      if (extras[i].col == col) {
        extras.erase(extras.begin() + static_cast<long>(i));
        return;
      }
  }
  void reset(uint16_t cols, const Cell& blank) {
    if (cells.size() == cols && blank == fill) {
      size_t n = std::min<size_t>(hw, cols);
      if (blank == Cell{}) std::memset(static_cast<void*>(cells.data()), 0, n * sizeof(Cell));  // the usual blank: all zero bytes
      else std::fill(cells.begin(), cells.begin() + n, blank);
    } else {
      cells.assign(cols, blank);
      fill = blank;
    }
    hw = 0;
    if (clusters) {
      clusters->extras.clear();
      clusters->pool.clear();
    }
    wrapped = false;
    dirty = true;
  }
};

enum class Charset : uint8_t { Ascii, DecSpecial, Uk };

struct Cursor {
  uint16_t x = 0, y = 0;
  bool pending_wrap = false;
  Style style;
  bool origin = false;
  std::array<Charset, 4> charsets{Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii};
  uint8_t gl = 0;
  bool valid = false;  // for saved cursors
};

// Rows of one screen: scrollback (primary only) then the visible rows, kept
// in a ring so that scrolling never moves cells.
class Screen {
 public:
  Screen(uint16_t cols, uint16_t rows, size_t max_scrollback);

  uint16_t cols() const { return cols_; }
  uint16_t rows() const { return rows_; }
  size_t total() const { return count_; }
  size_t scrollback() const { return count_ - rows_; }
  size_t max_scrollback() const { return max_scrollback_; }
  uint64_t dropped() const { return dropped_; }

  // A row whole: one of the scrollback kept compact is given its blank cells
  // back first (it keeps them).
  Row& at(size_t i) { return whole(ring_[slot(i)]); }
  const Row& at(size_t i) const { return whole(ring_[slot(i)]); }
  // A row as stored: past its cells, up to the width, cells are `fill`.
  const Row& stored(size_t i) const { return ring_[slot(i)]; }
  Row& row(uint16_t y) { return at(count_ - rows_ + y); }
  const Row& row(uint16_t y) const { return at(count_ - rows_ + y); }

  // Push a new blank row at the bottom; the top visible row becomes
  // scrollback (dropping the oldest when full).
  void push_row(const Cell& blank);
  void clear_scrollback();
  // Rows that scrolled off since the last call keep only their written
  // cells: the rest of a row is its `fill` (a long scrollback of short lines
  // then costs what they hold, not the width).
  void compact_scrollback();
  // Resize without re-wrapping (alternate screen).
  void resize_plain(uint16_t cols, uint16_t rows, const Cell& blank);
  // Replace every row; `lines` oldest first, the last `rows` become the screen.
  void replace(std::vector<Row>&& lines, uint16_t cols, uint16_t rows);

  Cursor cursor;
  Cursor saved;
  std::vector<uint8_t> kitty_flags{0};  // stack; back() is current

 private:
  size_t slot(size_t i) const {
    size_t k = head_ + i;
    return k >= ring_.size() ? k - ring_.size() : k;
  }
  Row& whole(Row& r) const {
    if (r.cells.size() < cols_) [[unlikely]]
      r.cells.resize(cols_, r.fill);
    return r;
  }
  // Rows are made whole on reading, which changes no cell: mutable.
  mutable std::vector<Row> ring_;
  uint64_t compacted_ = 0;  // rows numbered below this (dropped + index) are compacted
  size_t head_ = 0;
  size_t count_ = 0;
  size_t max_scrollback_;
  uint16_t cols_, rows_;
  uint64_t dropped_ = 0;
};

struct Selection {
  uint64_t start_row = 0, end_row = 0;  // absolute row numbers (dropped + index)
  uint16_t start_col = 0, end_col = 0;
  bool rectangle = false;
  bool active = false;
  bool alt = false;  // on the alternate screen
};

struct ClipboardWrite {
  uint32_t target;
  std::string data;
};

class Terminal final : public ParserSink {
 public:
  Terminal(uint16_t cols, uint16_t rows, size_t max_scrollback);

  void write(const uint8_t* data, size_t len);
  void resize(uint16_t cols, uint16_t rows, uint32_t cell_w, uint32_t cell_h);

  // Rows that scrolled off since the last call keep only their written
  // cells (Screen::compact_scrollback). The owner calls it once output has
  // been quiet: during a flood most rows are dropped again before anyone
  // reads them, and compacting each would cost a copy per line.
  void compact_scrollback() { primary_.compact_scrollback(); }

  uint16_t cols() const { return cols_; }
  uint16_t rows() const { return rows_; }
  Screen& screen() { return alt_active_ ? alt_ : primary_; }
  const Screen& screen() const { return alt_active_ ? alt_ : primary_; }
  Screen& primary() { return primary_; }
  bool alt_active() const { return alt_active_; }
  const Cursor& cursor() const { return screen().cursor; }

  // Modes; false when the mode is unknown. Beside their setting, in csi.cpp.
  bool mode_known(uint16_t mode, bool ansi) const;
  bool mode(uint16_t mode, bool ansi) const;

  // Viewport: rows scrolled back from the bottom.
  size_t viewport_offset() const { return alt_active_ ? 0 : viewport_offset_; }
  void scroll_viewport_delta(long delta);
  void scroll_viewport_top();
  void scroll_viewport_bottom() { viewport_offset_ = 0; }
  // Index into screen() of viewport row y.
  size_t viewport_row_index(uint16_t y) const { return screen().total() - rows_ - viewport_offset() + y; }

  // Colours.
  std::array<Rgb, 256> palette;
  std::array<Rgb, 256> default_palette;
  Rgb fg{0xFF, 0xFF, 0xFF}, bg{0, 0, 0};
  Rgb cursor_color{};
  bool cursor_color_set = false;
  Rgb default_fg{0xFF, 0xFF, 0xFF}, default_bg{0, 0, 0};
  Rgb default_cursor_color{};
  bool default_cursor_color_set = false;
  Rgb resolve(const Color& c, bool foreground) const;

  // Cursor appearance.
  uint8_t cursor_shape = 0;  // GhosttyCursorStyle
  bool cursor_blink = true;
  bool cursor_visible() const { return dec_.cursor_visible; }

  std::string title;
  Selection selection;

  // Callbacks.
  std::function<void(const uint8_t*, size_t)> on_reply;
  std::function<void(const ClipboardWrite&)> on_clipboard;

  // While a program holds synchronized output (mode 2026), readers keep
  // showing the last whole frame, for at most a second.
  bool sync_holding() const;

  // Mouse state shared by the per-event encoders: last reported motion cell.
  int32_t last_motion_x = -1, last_motion_y = -1;

  struct DecModes {
    bool cursor_keys = false;     // 1
    bool columns_132 = false;     // 3, asked for; the width stays
    bool reverse_video = false;   // 5
    bool origin = false;          // 6 (in cursor)
    bool autowrap = true;         // 7
    bool autorepeat = true;       // 8
    bool cursor_blink = false;    // 12
    bool cursor_visible = true;   // 25
    bool reverse_wrap = false;    // 45
    bool keypad = false;          // 66 (and ESC =)
    bool backarrow_bs = false;    // 67
    bool lr_margins = false;      // 69
    uint16_t mouse = 0;           // 0, 9, 1000, 1002, 1003
    uint16_t mouse_format = 0;    // 0, 1005, 1006, 1015, 1016
    bool focus = false;           // 1004
    bool alt_scroll = false;      // 1007
    bool meta_esc = true;         // 1036
    bool alt_esc = true;          // 1039
    bool bracketed_paste = false; // 2004
    bool sync = false;            // 2026
    bool grapheme = true;         // 2027
  };
  const DecModes& dec() const { return dec_; }
  bool insert_mode() const { return insert_; }
  bool newline_mode() const { return newline_; }
  int modify_other_keys() const { return modify_other_keys_; }
  uint8_t kitty_flags() const { return screen().kitty_flags.back(); }

  // Blank cell carrying the current background (erase colour).
  Cell erase_cell();

  // The styles the cells' ids stand for.
  const StyleTable& styles() const { return styles_; }
  Style style_of(const Cell& c) const { return styles_.get(c.style()); }
  CellData cell_data(const Cell& c) const { return {c.cp(), c.wide(), c.grapheme(), styles_.get(c.style())}; }
  StyleId style_id(const Style& s) {
    if (s == last_style_) return last_style_id_;
    last_style_ = s;
    return last_style_id_ = styles_.intern(s);
  }
  // Frees the ids no cell holds any longer.
  void collect_styles();

  // ParserSink. Printing is a screen operation (terminal.cpp); each family
  // of controls and sequences is decoded in a file of its own, named after it.
  void print_ascii(const uint8_t* bytes, size_t n) override;
  void print(const uint32_t* cps, size_t n) override;
  void execute(uint8_t c) override;  // esc.cpp, with the ESC sequences
  void esc_dispatch(const Intermediates& im, uint8_t final) override;
  void csi_dispatch(const Params& p, const Intermediates& im, uint8_t final) override;
  void osc_dispatch(const std::string& data, bool bel) override;
  void dcs_dispatch(const Params& p, const Intermediates& im, uint8_t final, const std::string& data) override;

  // Whole-terminal generation counter: bumps on any change a reader may care about.
  uint64_t generation = 0;
  bool all_dirty = true;

 private:
  // The answer to primary device attributes (DA and DECID).
  static constexpr const char* kPrimaryAttributes = "\x1b[?62;22c";
  void reply(const std::string& s) {
    if (on_reply) on_reply(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  // The screen's operations (terminal.cpp): what the decoders below ask of
  // the grid, the cursor, the tab stops and the margins.
  void print_cp(uint32_t cp);
  void put_cell(uint32_t cp, int w);
  bool extend_cluster(uint32_t cp, bool spacing = false);
  bool append_to_cluster(const Cursor& c, uint32_t cp);
  void repeat_last(int n);
  void wrap_line();
  void fix_wide_at(Row& r, uint16_t x);
  void index();
  void reverse_index();
  void linefeed();
  void carriage_return();
  void backspace();
  void tab(int n);
  void back_tab(int n);
  void set_tab();
  void clear_tab();
  void clear_all_tabs();
  void move_to(int x, int y);  // absolute, origin-aware
  void set_x(int x);
  void set_y(int y);
  void cursor_up(int n);
  void cursor_down(int n);
  void cursor_forward(int n);
  void cursor_back(int n);
  // Rows leaving the top of a full-screen region go to the scrollback
  // only when `keep` is set (line feeds, SU), never for deleted lines.
  void scroll_up(uint16_t top, uint16_t bottom, int n, bool keep = true);
  void scroll_down(uint16_t top, uint16_t bottom, int n);
  void scroll_up_region(int n) { scroll_up(top_, bottom_, n); }
  void copy_span(Row& dst, const Row& src);
  void fill_span(Row& dst, const Cell& blank);
  void erase_display(int mode);
  void erase_line(int mode);
  void erase_cells(uint16_t y, uint16_t from, uint16_t to);  // [from, to)
  void insert_chars(int n);
  void delete_chars(int n);
  void erase_chars(int n);
  void insert_lines(int n);
  void delete_lines(int n);
  void save_cursor();
  void restore_cursor();
  void enter_alt(bool clear, bool save);
  void leave_alt(bool restore);
  void set_margins(uint32_t top, uint32_t bottom);
  void set_lr_margins(uint32_t left, uint32_t right);
  void screen_alignment();
  void soft_reset();
  void full_reset();
  // Left or right of the left/right margins, where line feeds only move
  // the cursor and the editing functions do nothing.
  bool outside_lr_margins(uint16_t x) const { return dec_.lr_margins && (x < left_ || x > right_); }
  void mark_dirty(uint16_t y) { screen().row(y).dirty = true; }
  void touch_cursor_row() { screen().row(screen().cursor.y).dirty = true; }

  // Helpers of the decoders: csi.cpp (modes, reports, SGR) and osc.cpp.
  void set_mode(const Params& p, bool dec, bool on);
  void set_dec_mode(uint32_t mode, bool on);
  void report_mode(uint32_t mode, bool dec);
  void device_status(const Params& p, bool dec);
  void window_op(const Params& p);
  void sgr(const Params& p);
  void osc_color(int which, const std::string& spec, bool bel);
  void osc_palette(const std::string& rest, bool bel);
  void osc_clipboard(const std::string& rest);
  std::string color_report(const Rgb& c) const;

  uint16_t cols_, rows_;
  uint32_t cell_w_ = 0, cell_h_ = 0;
  // Before the screens: their rows hold its ids.
  StyleTable styles_;
  Style last_style_;
  StyleId last_style_id_ = kDefaultStyle;
  Color erase_bg_;
  StyleId erase_id_ = kDefaultStyle;
  Screen primary_;
  Screen alt_;
  bool alt_active_ = false;
  Parser parser_;
  DecModes dec_;
  bool insert_ = false;    // IRM
  bool newline_ = false;   // LNM
  int modify_other_keys_ = 0;
  uint16_t top_ = 0, bottom_ = 0;  // scroll region, inclusive
  uint16_t left_ = 0, right_ = 0;  // left/right margins, inclusive
  std::vector<bool> tabs_;
  size_t viewport_offset_ = 0;
  uint32_t last_cp_ = 0;  // for REP
  // Where the last printed cluster starts, to fold combining marks into it.
  bool cluster_open_ = false;
  Row* cluster_row_ = nullptr;  // valid while cluster_open_: anything that moves rows closes it
  uint16_t cluster_x_ = 0, cluster_y_ = 0;
  uint16_t after_x_ = 0, after_y_ = 0;
  bool after_wrap_ = false;
  unicode::ClusterState cluster_;
  std::vector<std::string> title_stack_;
  uint64_t saved_dec_modes_ = 0;
  int64_t sync_since_ns_ = 0;
};

// Here so that the decoders of every sequence family inline them.
inline void Terminal::set_x(int x) {
  Cursor& c = screen().cursor;
  int lo = 0, hi = cols_ - 1;
  if (c.origin && dec_.lr_margins) {
    x += left_;
    lo = left_;
    hi = right_;
  }
  c.x = static_cast<uint16_t>(std::clamp(x, lo, hi));
  c.pending_wrap = false;
}

inline void Terminal::set_y(int y) {
  Cursor& c = screen().cursor;
  int lo = 0, hi = rows_ - 1;
  if (c.origin) {
    y += top_;
    lo = top_;
    hi = bottom_;
  }
  c.y = static_cast<uint16_t>(std::clamp(y, lo, hi));
  c.pending_wrap = false;
}

inline void Terminal::move_to(int x, int y) {
  set_y(y);
  set_x(x);
}

}  // namespace vt

#pragma once
// Styles of cells, each kept once per terminal: a cell holds the id of its
// style, so a cell is 8 bytes however much colour and decoration it carries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vt {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A colour as a style holds it.
struct Color {
  enum : uint8_t { None = 0, Palette = 1, Direct = 2 };
  uint8_t tag = None;
  uint8_t r = 0, g = 0, b = 0;  // Palette: index in r
  bool operator==(const Color&) const = default;
  static constexpr Color palette(uint8_t i) { return {Palette, i, 0, 0}; }
  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Direct, r, g, b}; }
};

enum Attr : uint16_t {
  kBold = 1 << 0, kItalic = 1 << 1, kFaint = 1 << 2, kBlink = 1 << 3, kInverse = 1 << 4,
  kInvisible = 1 << 5, kStrike = 1 << 6, kOverline = 1 << 7,
  kStyleMask = 0xFF,
};

struct Style {
  Color fg, bg, ul;
  uint16_t flags = 0;  // Attr
  uint8_t underline = 0;
  bool operator==(const Style& o) const;
  // Whether an empty cell of this style still shows something (a background,
  // inverse video, a line); such cells are never trimmed as trailing blanks.
  bool marks_blank() const { return bg.tag != Color::None || flags != 0 || underline != 0; }
};

// The members are bytes with nothing between them: equal styles have equal
// bytes up to the last member, compared a word at a time (every print asks
// whether the style is still the last one).
static_assert(offsetof(Style, bg) == 4 && offsetof(Style, ul) == 8 && offsetof(Style, flags) == 12 &&
              offsetof(Style, underline) == 14);
inline bool Style::operator==(const Style& o) const {
  return std::memcmp(this, &o, offsetof(Style, underline) + 1) == 0;
}

// The id of a style. The top bit repeats Style::marks_blank so that trimming
// needs no look-up. A style of palette colours without an underline colour,
// as most text has, is the id itself (kInlineStyle set); any other is an
// index in its terminal's table. 0 is the default style.
using StyleId = uint32_t;
inline constexpr StyleId kMarksBlank = 1u << 31;
inline constexpr StyleId kInlineStyle = 1u << 30;
inline constexpr StyleId kStyleIndex = kInlineStyle - 1;
inline constexpr StyleId kDefaultStyle = 0;

// The styles cells refer to. A style met again soon after gets the id it
// had (a small cache of recent styles, which text mostly repeats); one not in
// the cache gets a new id, so the table may hold a style twice. Ids are never
// reference counted: the terminal marks the ids its cells still hold now and
// then (sweep) and the rest are reused. Compare styles, not ids.
class StyleTable {
 public:
  StyleTable();
  ~StyleTable();
  StyleTable(const StyleTable& other);
  StyleTable(StyleTable&& other) noexcept : StyleTable() { swap(other); }
  StyleTable& operator=(StyleTable other) noexcept {
    swap(other);
    return *this;
  }
  void swap(StyleTable& other) noexcept;

  Style get(StyleId id) const {
    if (id & kInlineStyle) return unpack(id);
    uint32_t i = id & kStyleIndex;
    return blocks_[i >> kBlockShift][i & (kBlock - 1)];
  }
  StyleId intern(const Style& s);
  // Marks the table entry the id stands for, if any, in a sweep's `live`.
  static void mark(std::vector<bool>& live, StyleId id) {
    if (!(id & kInlineStyle)) live[id & kStyleIndex] = true;
  }

  // Live ids in the table, the default included.
  size_t size() const { return count_ - free_.size(); }
  size_t capacity() const { return count_; }
  size_t heap_bytes() const;

  // Enough ids were made since the last sweep that it is worth a walk over
  // every cell; `cells` is how many the terminal holds.
  bool wants_collect(size_t cells) const;
  // Frees every id not set in `live` (see mark).
  void sweep(const std::vector<bool>& live);

 private:
  struct Recent {
    Style style;
    StyleId id = kDefaultStyle;
  };
  static constexpr size_t kRecent = 1024;
  // Styles live in blocks from the cell chunks, never moved: a table that
  // grows with every cell (a new colour per character) costs no copies.
  static constexpr int kBlockShift = 10;
  static constexpr size_t kBlock = size_t{1} << kBlockShift;

  Style& at(uint32_t i) { return blocks_[i >> kBlockShift][i & (kBlock - 1)]; }
  void add_block();
  static Style unpack(StyleId id);

  std::vector<Style*> blocks_;
  uint32_t count_ = 0;  // entries in use or free, from id 0
  std::vector<uint32_t> free_;
  std::vector<Recent> recent_;  // kRecent entries, by hash
  size_t made_since_sweep_ = 0;
  size_t kept_at_sweep_ = 0;
};

}  // namespace vt

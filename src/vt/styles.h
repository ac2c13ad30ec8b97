#pragma once
// Styles of cells, each kept once per terminal: a cell holds the id of its
// style, so a cell is 8 bytes however much colour and decoration it carries.
#include <cstddef>
#include <cstdint>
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
  static Color palette(uint8_t i) { return {Palette, i, 0, 0}; }
  static Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Direct, r, g, b}; }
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
  bool operator==(const Style&) const = default;
  // Whether an empty cell of this style still shows something (a background,
  // inverse video, a line); such cells are never trimmed as trailing blanks.
  bool marks_blank() const { return bg.tag != Color::None || flags != 0 || underline != 0; }
};

// The id of a style in its terminal's table. The top bit repeats
// Style::marks_blank so that trimming needs no look-up; 0 is the default style.
using StyleId = uint32_t;
inline constexpr StyleId kMarksBlank = 1u << 31;
inline constexpr StyleId kDefaultStyle = 0;

// Interned styles. Ids are never reference counted: the terminal marks the
// ids its cells still hold now and then (collect) and the rest are reused.
class StyleTable {
 public:
  StyleTable();

  const Style& get(StyleId id) const { return styles_[id & ~kMarksBlank]; }
  StyleId intern(const Style& s);

  // Live ids in the table, the default included.
  size_t size() const { return styles_.size() - free_.size(); }
  size_t heap_bytes() const;

  // Enough ids were made since the last collection that sweeping is worth
  // a walk over every cell; `cells` is how many the terminal holds.
  bool wants_collect(size_t cells) const;
  // Frees every id not set in `live` (indexed by id without the top bit).
  void sweep(const std::vector<bool>& live);
  size_t capacity() const { return styles_.size(); }

 private:
  static size_t hash(const Style& s);
  void insert_index(uint32_t index);
  void rebuild_index();

  std::vector<Style> styles_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> index_;  // open addressing: 0 empty, else style index + 1
  size_t made_since_sweep_ = 0;
};

}  // namespace vt

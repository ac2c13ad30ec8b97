#include "vt/styles.h"

#include <algorithm>
#include <new>

#include "vt/cell_arena.h"

namespace vt {

namespace {

// No style sets this bit of the flags: it marks a free entry.
constexpr uint16_t kFreeEntry = 0x8000;

uint64_t color_bits(const Color& c) {
  return uint64_t{c.tag} | uint64_t{c.r} << 8 | uint64_t{c.g} << 16 | uint64_t{c.b} << 24;
}

size_t hash(const Style& s) {
  uint64_t a = color_bits(s.fg) | color_bits(s.bg) << 32;
  uint64_t b = color_bits(s.ul) | uint64_t{s.flags} << 32 | uint64_t{s.underline} << 48;
  uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

void StyleTable::add_block() { blocks_.push_back(new (arena::allocate(kBlock * sizeof(Style))) Style[kBlock]); }

StyleTable::StyleTable() : recent_(kRecent) {
  add_block();
  count_ = 1;  // the default style, id 0
}

StyleTable::StyleTable(const StyleTable& other)
    : count_(other.count_), free_(other.free_), recent_(other.recent_), made_since_sweep_(other.made_since_sweep_),
      kept_at_sweep_(other.kept_at_sweep_) {
  for (const Style* b : other.blocks_) {
    add_block();
    std::copy(b, b + kBlock, blocks_.back());
  }
}

void StyleTable::swap(StyleTable& other) noexcept {
  blocks_.swap(other.blocks_);
  std::swap(count_, other.count_);
  free_.swap(other.free_);
  recent_.swap(other.recent_);
  std::swap(made_since_sweep_, other.made_since_sweep_);
  std::swap(kept_at_sweep_, other.kept_at_sweep_);
}

StyleTable::~StyleTable() {
  for (Style* b : blocks_) arena::deallocate(b, kBlock * sizeof(Style));
}

namespace {

// Inline ids: fg and bg in 9 bits each (0 none, else palette index + 1),
// then the attributes and the underline kind.
constexpr int kBgShift = 9, kFlagsShift = 18, kUnderlineShift = 26;

uint32_t pack_color(const Color& c) { return c.tag == Color::Palette ? c.r + 1u : 0u; }
Color unpack_color(uint32_t v) { return v ? Color::palette(static_cast<uint8_t>(v - 1)) : Color{}; }

}  // namespace

Style StyleTable::unpack(StyleId id) {
  Style s;
  s.fg = unpack_color(id & 0x1FF);
  s.bg = unpack_color((id >> kBgShift) & 0x1FF);
  s.flags = static_cast<uint16_t>((id >> kFlagsShift) & 0xFF);
  s.underline = static_cast<uint8_t>((id >> kUnderlineShift) & 7);
  return s;
}

StyleId StyleTable::intern(const Style& s) {
  const StyleId mark = s.marks_blank() ? kMarksBlank : 0;
  if (s == Style{}) return kDefaultStyle;
  if (s.fg.tag != Color::Direct && s.bg.tag != Color::Direct && s.ul.tag == Color::None && s.flags <= 0xFF &&
      s.underline <= 7)
    return kInlineStyle | mark | pack_color(s.fg) | pack_color(s.bg) << kBgShift |
           uint32_t{s.flags} << kFlagsShift | uint32_t{s.underline} << kUnderlineShift;
  Recent& r = recent_[hash(s) & (kRecent - 1)];
  if (r.id != kDefaultStyle && r.style == s) return r.id | mark;
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (count_ == blocks_.size() * kBlock) add_block();
    index = count_++;
  }
  at(index) = s;
  ++made_since_sweep_;
  r = {s, index};
  return index | mark;
}

bool StyleTable::wants_collect(size_t cells) const {
  // Sweeping costs a walk over every cell: only once as many ids were made
  // as the last sweep kept, so the table at most doubles between sweeps.
  return made_since_sweep_ >= std::max({size_t{4096}, kept_at_sweep_, cells / 64});
}

void StyleTable::sweep(const std::vector<bool>& live) {
  made_since_sweep_ = 0;
  for (uint32_t i = 1; i < count_; ++i)
    if (!(i < live.size() && live[i])) at(i).flags = kFreeEntry;
  while (count_ > 1 && (at(count_ - 1).flags & kFreeEntry)) --count_;
  while (blocks_.size() * kBlock >= count_ + kBlock) {
    arena::deallocate(blocks_.back(), kBlock * sizeof(Style));
    blocks_.pop_back();
  }
  free_.clear();
  for (uint32_t i = count_; i-- > 1;)
    if (at(i).flags & kFreeEntry) free_.push_back(i);  // lowest ids taken first
  if (free_.capacity() > 4 * free_.size() + 64) free_.shrink_to_fit();
  kept_at_sweep_ = size();
  // Ids in the cache may be free now.
  std::fill(recent_.begin(), recent_.end(), Recent{});
}

size_t StyleTable::heap_bytes() const {
  return blocks_.size() * kBlock * sizeof(Style) + free_.capacity() * sizeof(uint32_t) + recent_.capacity() * sizeof(Recent);
}

}  // namespace vt

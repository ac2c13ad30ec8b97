#include "vt/styles.h"

#include <algorithm>

namespace vt {

namespace {

// No style sets this bit of the flags: it marks a free entry.
constexpr uint16_t kFreeEntry = 0x8000;

uint64_t color_bits(const Color& c) {
  return uint64_t{c.tag} | uint64_t{c.r} << 8 | uint64_t{c.g} << 16 | uint64_t{c.b} << 24;
}

}  // namespace

StyleTable::StyleTable() {
  styles_.push_back(Style{});
  index_.assign(16, 0);
  insert_index(0);
}

size_t StyleTable::hash(const Style& s) {
  uint64_t a = color_bits(s.fg) | color_bits(s.bg) << 32;
  uint64_t b = color_bits(s.ul) | uint64_t{s.flags} << 32 | uint64_t{s.underline} << 48;
  uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
  return static_cast<size_t>(h ^ (h >> 31));
}

void StyleTable::insert_index(uint32_t index) {
  size_t mask = index_.size() - 1;
  for (size_t k = hash(styles_[index]) & mask;; k = (k + 1) & mask)
    if (index_[k] == 0) {
      index_[k] = index + 1;
      return;
    }
}

void StyleTable::rebuild_index() {
  size_t want = 16;
  while (want < 2 * (size() + 1)) want *= 2;
  index_.assign(want, 0);
  if (index_.capacity() > 4 * want) index_.shrink_to_fit();
  for (uint32_t i = 0; i < styles_.size(); ++i)
    if (!(styles_[i].flags & kFreeEntry)) insert_index(i);
}

StyleId StyleTable::intern(const Style& s) {
  StyleId mark = s.marks_blank() ? kMarksBlank : 0;
  size_t mask = index_.size() - 1;
  for (size_t k = hash(s) & mask; index_[k] != 0; k = (k + 1) & mask)
    if (styles_[index_[k] - 1] == s) return (index_[k] - 1) | mark;
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
    styles_[index] = s;
  } else {
    index = static_cast<uint32_t>(styles_.size());
    styles_.push_back(s);
  }
  ++made_since_sweep_;
  if (2 * (size() + 1) > index_.size()) rebuild_index();
  else insert_index(index);
  return index | mark;
}

bool StyleTable::wants_collect(size_t cells) const {
  return made_since_sweep_ >= std::max({size_t{4096}, size() / 2, cells / 64});
}

void StyleTable::sweep(const std::vector<bool>& live) {
  made_since_sweep_ = 0;
  for (size_t i = 1; i < styles_.size(); ++i)
    if (!(i < live.size() && live[i])) styles_[i].flags = kFreeEntry;
  while (styles_.size() > 1 && (styles_.back().flags & kFreeEntry)) styles_.pop_back();
  if (styles_.capacity() > 4 * styles_.size() + 64) styles_.shrink_to_fit();
  free_.clear();
  for (uint32_t i = 1; i < styles_.size(); ++i)
    if (styles_[i].flags & kFreeEntry) free_.push_back(i);
  // Lowest ids first, so the table stays short.
  std::reverse(free_.begin(), free_.end());
  if (free_.capacity() > 4 * free_.size() + 64) free_.shrink_to_fit();
  rebuild_index();
}

size_t StyleTable::heap_bytes() const {
  return styles_.capacity() * sizeof(Style) + free_.capacity() * sizeof(uint32_t) +
         index_.capacity() * sizeof(uint32_t);
}

}  // namespace vt

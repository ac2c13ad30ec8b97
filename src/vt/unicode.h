#pragma once
// Character widths and grapheme cluster breaks.
#include <cstdint>
#include <string>

namespace vt::unicode {

enum class Break : uint8_t {
  Other = 0, CR, LF, Control, Extend, ZWJ, RegionalIndicator, Prepend, SpacingMark, L, V, T, LV, LVT,
  // Joins as a spacing mark but adds its column to the cluster's (Thai and
  // Lao SARA AM).
  SpacingLetter
};

struct Props {
  uint8_t width;  // 0, 1 or 2 columns
  Break brk;
  bool pictographic;
  bool emoji;  // a variation selector 16 makes it two columns
};

extern const uint16_t kUnicodeStage1[];
extern const uint8_t kUnicodeStage2[];

inline uint8_t raw_props(uint32_t cp) {
  if (cp >= 0x110000) return 1;
  return kUnicodeStage2[static_cast<uint32_t>(kUnicodeStage1[cp >> 8]) * 256 + (cp & 255)];
}

inline Props props(uint32_t cp) {
  uint8_t v = raw_props(cp);
  return {static_cast<uint8_t>(v & 3), static_cast<Break>((v >> 2) & 15), (v & 0x40) != 0, (v & 0x80) != 0};
}

inline uint8_t width(uint32_t cp) { return cp < 0x7F ? (cp >= 0x20 ? 1 : 0) : static_cast<uint8_t>(raw_props(cp) & 3); }

inline void append_utf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// State carried between the codepoints of one cluster.
struct ClusterState {
  Break prev = Break::Control;  // Control: nothing before, always break
  bool pict_zwj = false;        // seen ExtPict Extend* ZWJ
  bool in_pict = false;         // seen ExtPict Extend*
  uint32_t ri_count = 0;        // regional indicators in a row
};

// Whether `cp` starts a new cluster after the codepoints folded into
// `state`; updates the state either way.
bool breaks_before(ClusterState& state, uint32_t cp);

}  // namespace vt::unicode

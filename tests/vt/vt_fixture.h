#pragma once
// Helpers for driving the engine in tests.
#include <string>

#include "vt/terminal.h"

namespace vt::test {

inline void feed(Terminal& t, const std::string& s) { t.write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }


// Text of one row of the active screen: spacer cells skipped, empty cells
// as spaces, trailing blanks trimmed.
inline std::string row_text(const Terminal& t, uint16_t y) {
  const Row& r = t.screen().row(y);
  std::string s;
  for (uint16_t x = 0; x < r.cells.size(); ++x) {
    const Cell& c = r.cells[x];
    if (c.wide() == kSpacerTail || c.wide() == kSpacerHead) continue;
    vt::unicode::append_utf8(s, c.cp() ? c.cp() : ' ');
    if (const Extra* e = r.extra(x))
      for (uint16_t i = 0; i < e->len; ++i) vt::unicode::append_utf8(s, r.cps(*e)[i]);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string screen_lines(const Terminal& t) {
  int last = t.rows() - 1;
  while (last >= 0 && row_text(t, static_cast<uint16_t>(last)).empty()) --last;
  std::string s;
  for (int y = 0; y <= last; ++y) s += (y ? "|" : "") + row_text(t, static_cast<uint16_t>(y));
  return s;
}

// A cell of the active screen with its style looked up.
inline CellData cell(const Terminal& t, uint16_t x, uint16_t y) { return t.cell_data(t.screen().row(y).cells[x]); }

}  // namespace vt::test

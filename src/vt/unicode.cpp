/*
 * Finds where grapheme clusters begin, one codepoint at a time, from table properties and the
 * state the caller carries between calls.
 */
#include "vt/unicode.h"

namespace vt::unicode {

#include "vt/unicode_tables.inc"

bool breaks_before(ClusterState& s, uint32_t cp) {
  Props p = props(cp);
  Break a = s.prev, b = p.brk;
  bool brk;
  // The first match wins, so CR LF must be tested before the rules that break around controls.
  if (a == Break::CR && b == Break::LF) brk = false;
  else if (a == Break::Control || a == Break::CR || a == Break::LF) brk = true;
  else if (b == Break::Control || b == Break::CR || b == Break::LF) brk = true;
  else if (a == Break::L && (b == Break::L || b == Break::V || b == Break::LV || b == Break::LVT)) brk = false;
  else if ((a == Break::LV || a == Break::V) && (b == Break::V || b == Break::T)) brk = false;
  else if ((a == Break::LVT || a == Break::T) && b == Break::T) brk = false;
  else if (b == Break::Extend || b == Break::ZWJ || b == Break::SpacingMark || b == Break::SpacingLetter) brk = false;
  else if (a == Break::Prepend) brk = false;
  else if (s.pict_zwj && p.pictographic) brk = false;
  else if (a == Break::RegionalIndicator && b == Break::RegionalIndicator) brk = (s.ri_count % 2) == 0;
  else brk = true;

  if (brk) {
    s.in_pict = false;
    s.pict_zwj = false;
  }
  if (p.pictographic) {
    s.in_pict = true;
    s.pict_zwj = false;
  } else if (b == Break::Extend) {
    s.pict_zwj = false;
  } else if (b == Break::ZWJ) {
    // Armed only by a ZWJ after a pictograph and its Extends; a second ZWJ finds in_pict cleared
    // and disarms it.
    s.pict_zwj = s.in_pict;
    s.in_pict = false;
  } else {
    s.in_pict = false;
    s.pict_zwj = false;
  }
  // From a fresh state, four indicators count 1, 2, 1, 2: breaks before the first and third.
  s.ri_count = b == Break::RegionalIndicator ? (brk ? 1 : s.ri_count + 1) : 0;
  s.prev = b;
  return brk;
}

}  // namespace vt::unicode

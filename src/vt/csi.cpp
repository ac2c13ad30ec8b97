// CSI sequences: what each final and its parameters ask of the terminal,
// the modes they set and report, and SGR.
#include "vt/terminal.h"
#include "version.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace vt {

// Carries out parsed CSI sequences. csi_dispatch sorts them by intermediates, then by marker, then
// by final byte, and the branches move the cursor, edit the screen, change modes or send an answer
// through reply. Modes pass through set_mode to set_dec_mode, while mode_known and mode read the
// same state back for report_mode, so a mode number has to agree across all three. Colour and
// attribute codes go to sgr, which applies precomputed masks to a two-word copy of the cursor's
// style and leaves the forms the masks can't express to sgr_from and extended_color.
void Terminal::csi_dispatch(const Params& p, const Intermediates& im, uint8_t f) {
  if (f == 'm' && !im.count && !im.marker) {
    sgr(p);  // coloured output is mostly these; SGR does not move the cursor
    return;
  }
  Screen& s = screen();
  // A plain SGR has already returned, leaving the flag alone. What reaches this line with final
  // 'm' carries a marker or an intermediate and keeps the cluster open too; other finals close it.
  cluster_open_ = cluster_open_ && (f == 'm');  // SGR does not move the cursor
  // Parameters are unsigned 32-bit, so the cap at 65535 keeps the cast to int from turning a huge
  // count negative.
  auto n1 = [&](int i = 0) { return static_cast<int>(std::min<uint32_t>(p.get(i, 1), 65535)); };
  if (im.count == 1 && im.marker == 0) {
    char i0 = im.chars[0];
    if (i0 == ' ' && f == 'q') {
      uint32_t v = p.get(0, 0);
      if (v <= 6) {
        // Zero and the odd values blink, the even ones from 2 up are steady. Values pair up for
        // the shape: 0 to 2 give shape 0, 3 and 4 give shape 2, 5 and 6 give shape 1. So 4 is a
        // steady shape 2, and 7 or more changes nothing.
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
  // Sequences with intermediates that matched nothing above stop here; otherwise their final would
  // run as the plain command of the same letter.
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
        // Five modes packed as one bit each, whatever parameters came along. With just cursor_keys
        // and cursor_visible on, the word is 1 + 8 = 9. The 'r' case below unpacks the same bits,
        // so the two lists must change together.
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
        // Resource 4 with no level given turns the setting off; a level above 3 is held at 3.
        if (p.raw(0) == 4) modify_other_keys_ = p.count > 1 ? static_cast<int>(std::min<uint32_t>(p.raw(1), 3)) : 0;
        break;
      case 'u': {
        auto& st = s.kitty_flags;
        // The stack is capped at 16 entries, so a program that pushes without popping loses the
        // oldest entry instead of growing it forever. The mask with 31 keeps the low five bits.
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
      // Popping stops at one entry because the '=' form writes through back(), which needs a
      // non-empty stack. That also ends the loop early when the count is huge.
      for (uint32_t k = p.get(0, 1); k > 0 && st.size() > 1; --k) st.pop_back();
      if (p.get(0, 1) >= st.size() && st.size() == 1) st.back() = 0;
    }
    return;
  }
  if (im.marker == '=') {
    if (f == 'u') {
      uint8_t v = static_cast<uint8_t>(p.raw(0) & 31);
      uint32_t m = p.get(1, 1);
      // Changes the top entry in place: mode 1 replaces it, 2 adds bits, 3 removes them. With 5 on
      // top, a value of 4 in mode 3 leaves 1. Other modes change nothing.
      uint8_t& cur = s.kitty_flags.back();
      if (m == 1) cur = v;
      else if (m == 2) cur |= v;
      else if (m == 3) cur &= static_cast<uint8_t>(~v);
    }
    return;
  }
  // Markers not handled above are dropped here, so the switch below sees bare sequences alone.
  if (im.marker) return;
  switch (f) {
    case '@':
      // Outside the left/right margins ICH does nothing, though it ends a
      // pending wrap, as in xterm.
      s.cursor.pending_wrap = false;
      if (!outside_lr_margins(s.cursor.x)) insert_chars(n1());
      break;
    case 'A': cursor_up(n1()); break;
    case 'B': case 'e': cursor_down(n1()); break;
    case 'C': case 'a': cursor_forward(n1()); break;
    case 'D': cursor_back(n1()); break;
    case 'E': cursor_down(n1()); carriage_return(); break;
    case 'F': cursor_up(n1()); carriage_return(); break;
    case 'G': case '`': set_x(n1() - 1); break;
    // The row comes first in the sequence but move_to takes the column first, and both go from
    // 1-based to 0-based: "5;10" becomes move_to(9, 4).
    case 'H': case 'f': move_to(n1(1) - 1, n1(0) - 1); break;
    case 'I': tab(n1()); break;
    case 'J': erase_display(static_cast<int>(p.raw(0))); break;
    case 'K': erase_line(static_cast<int>(p.raw(0))); break;
    case 'L': insert_lines(n1()); break;
    case 'M': delete_lines(n1()); break;
    case 'P': delete_chars(n1()); break;
    case 'S': scroll_up_region(n1()); break;
    // With several parameters this final is xterm's highlight mouse tracking request, which must
    // not scroll the screen.
    case 'T': if (p.count <= 1) scroll_down(top_, bottom_, n1()); break;
    case 'X': erase_chars(n1()); break;
    case 'Z': back_tab(n1()); break;
    case 'b': repeat_last(n1()); break;
    case 'c': if (p.raw(0) == 0) reply(kPrimaryAttributes); break;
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
      // One final, two meanings: with left/right margin mode on it sets those margins, with the
      // right one defaulting to the last column, and otherwise it saves the cursor. Mode 69
      // decides, so it must be set before margins are sent.
      if (dec_.lr_margins) set_lr_margins(p.get(0, 1), p.get(1, cols_));
      else save_cursor();
      break;
    case 't': window_op(p); break;
    // Restores just in the bare form; with parameters the sequence is ignored.
    case 'u': if (p.count == 0) restore_cursor(); break;
    default: break;
  }
}

// ---------------------------------------------------------------- modes

void Terminal::set_mode(const Params& p, bool dec, bool on) {
  // One sequence may list several modes; they take effect from left to right, and unknown numbers
  // don't stop the rest.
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
    // A wrap already pending is dropped with the mode, or it would outlive the setting that caused
    // it.
    case 7: dec_.autowrap = on; if (!on) screen().cursor.pending_wrap = false; break;
    case 8: dec_.autorepeat = on; break;
    case 9: case 1000: case 1002: case 1003:
      // The four tracking modes share one field, so setting one replaces another, and a reset
      // counts just for the mode in force. After 1000 and then 1003 are set, resetting 1000 leaves
      // 1003 on.
      if (on) dec_.mouse = static_cast<uint16_t>(m);
      else if (dec_.mouse == m) dec_.mouse = 0;
      // No cell has coordinate -1, so a position remembered under the previous tracking mode can't
      // match the next motion.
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
        // The cursor is saved before the switch, and not when the alternate screen is already
        // active: a repeated set would otherwise replace the saved main-screen position.
        if (!alt_active_) save_cursor();
        enter_alt(true, false);
      } else {
        leave_alt(true);
      }
      break;
    case 66: dec_.keypad = on; break;
    case 67: dec_.backarrow_bs = on; break;
    case 69:
      // Margins go back to full width both when the mode is set and when it is reset, so none from
      // an earlier use carry over.
      dec_.lr_margins = on;
      left_ = 0;
      right_ = static_cast<uint16_t>(cols_ - 1);
      break;
    case 1004: dec_.focus = on; break;
    case 1005: case 1006: case 1015: case 1016:
      // The mouse formats share a field in the same way as the tracking modes: the last one set
      // wins, and resetting a different one has no effect.
      if (on) dec_.mouse_format = static_cast<uint16_t>(m);
      else if (dec_.mouse_format == m) dec_.mouse_format = 0;
      break;
    case 1007: dec_.alt_scroll = on; break;
    case 1036: dec_.meta_esc = on; break;
    case 1039: dec_.alt_esc = on; break;
    case 2004: dec_.bracketed_paste = on; break;
    case 2026:
      // The start time is taken just when the mode goes from off to on, which is why the test
      // comes before dec_.sync is stored. Setting it again while on doesn't restart the clock.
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

bool Terminal::mode_known(uint16_t m, bool ansi) const {
  // ANSI modes 2 and 12 can't be changed through set_mode but are known all the same, so a query
  // gets a definite answer: 2 reads as reset and 12 as set.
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
  // A number that mode_known accepts but this switch lacks reads as false, so 1048, which is an
  // action and not a state, is reported as reset.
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
    // The three ways into the alternate screen share one state, so entering by one makes all three
    // report as set.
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

void Terminal::report_mode(uint32_t m, bool dec) {
  int v = 0;
  // Answers are 0 for unknown, 1 for set and 2 for reset. The range test comes before the cast to
  // 16 bits, where 65537 would wrap to 1 and be answered as cursor keys.
  if (m <= 0xFFFF && mode_known(static_cast<uint16_t>(m), !dec)) v = mode(static_cast<uint16_t>(m), !dec) ? 1 : 2;
  if (!dec && m == 12) v = 1;
  // ANSI modes of block terminals and editing keyboards, which this
  // terminal never has: permanently reset.
  if (!dec && (m == 1 || m == 5 || m == 7 || m == 10 || m == 11 || (m >= 13 && m <= 19))) v = 4;
  reply(std::string("\x1b[") + (dec ? "?" : "") + std::to_string(m) + ";" + std::to_string(v) + "$y");
}

void Terminal::device_status(const Params& p, bool dec) {
  Cursor& c = screen().cursor;
  uint32_t q = p.raw(0);
  if (q == 5 && !dec) {
    reply("\x1b[0n");
  } else if (q == 6) {
    // Reports are 1-based and, in origin mode, count from the margin. With the cursor on row 7 and
    // top_ at 5, the answer is 7 + 1 - 5 = 3. The left margin counts just while left/right margins
    // are enabled as well.
    int y = c.y + 1 - (c.origin ? top_ : 0);
    int x = c.x + 1 - (c.origin && dec_.lr_margins ? left_ : 0);
    reply(std::string("\x1b[") + (dec ? "?" : "") + std::to_string(y) + ";" + std::to_string(x) + "R");
  } else if (q == 996 && dec) {
    // Weighted brightness of the background. The weights add up to 1000, so the range is 0 to
    // 255000 and the limit of 128000 lies about halfway. A grey of 30 gives 30000 and answers 1,
    // for dark; a grey of 200 gives 200000 and answers 2, for light.
    int lum = bg.r * 299 + bg.g * 587 + bg.b * 114;
    reply(lum < 128000 ? "\x1b[?997;1n" : "\x1b[?997;2n");
  }
}

void Terminal::window_op(const Params& p) {
  switch (p.raw(0)) {
    case 14:
      // Size in pixels, from cells times cell size; height goes before width in all three reports.
      reply("\x1b[4;" + std::to_string(rows_ * cell_h_) + ";" + std::to_string(cols_ * cell_w_) + "t");
      break;
    case 16:
      reply("\x1b[6;" + std::to_string(cell_h_) + ";" + std::to_string(cell_w_) + "t");
      break;
    case 18:
      reply("\x1b[8;" + std::to_string(rows_) + ";" + std::to_string(cols_) + "t");
      break;
    case 22:
      // At 16 saved titles further pushes are ignored, which bounds the memory a program can make
      // the stack hold.
      if (title_stack_.size() < 16) title_stack_.push_back(title);
      break;
    case 23:
      if (!title_stack_.empty()) {
        // The title is copied out before the pop, which destroys the entry that back() refers to.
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
  // The separator after the code itself picks the form: a colon means the colour is one group of
  // sub-parameters, a semicolon that its values stand as separate parameters.
  bool colon = p.followed_by_sub(i);
  int j = i + 1;
  // Nothing follows the code: the colour stays as it was, and returning i lets the caller's loop
  // move on.
  if (j >= p.count) return i;
  uint32_t kind = p.raw(j);
  if (colon) {
    // Sub-parameter form: 38:5:n, 38:2:r:g:b or 38:2:cs:r:g:b.
    int end = j;
    while (end < p.count && p.followed_by_sub(end)) ++end;
    // For 38:2:cs:10:20:30, j is 1 and end is 5, so n is 4.
    int n = end - j;  // values after the kind
    if (kind == 5 && n >= 1) out = Color::palette(static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 1), 255)));
    else if (kind == 2 && n >= 3) {
      // Four or more values mean a colour space sits before red and is stepped over; with exactly
      // three, red comes right after the kind.
      int k = n >= 4 ? j + 2 : j + 1;
      out = Color::rgb(static_cast<uint8_t>(std::min<uint32_t>(p.raw(k), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(k + 1), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(k + 2), 255)));
    }
    // The whole group counts as used even when no colour could be read from it, so its leftovers
    // aren't taken for SGR codes.
    return end;
  }
  if (kind == 5) {
    if (j + 1 < p.count) out = Color::palette(static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 1), 255)));
    // A list cut short, such as "38;5", leaves the colour alone and ends at the last parameter.
    // The direct form below does the same, so the 10 in "38;2;10" isn't read as a code.
    return std::min(j + 1, p.count - 1);
  }
  if (kind == 2) {
    if (j + 3 < p.count)
      out = Color::rgb(static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 1), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 2), 255)),
                       static_cast<uint8_t>(std::min<uint32_t>(p.raw(j + 3), 255)));
    return std::min(j + 3, p.count - 1);
  }
  // How many values an unknown kind has can't be told, so just the kind is used up and reading
  // goes on after it.
  return j;
}

}  // namespace

// What the SGR codes below 128 that set or clear attributes, set a palette
// colour or reset do to a style, as data: each keeps some bytes of the style
// and sets others, the same two masks for all of them. Codes come in random
// order in coloured output, where a switch jumps to a new place each time.
struct SgrMasks {
  // Applied as (word & keep) | set. A keep of all ones with a set of zero leaves the style
  // unchanged, which is what unknown codes get.
  uint64_t keep[2], set[2];  // over a style as two words (StyleWords)
  bool masks;  // false: the code takes sgr_from
  bool skip_subs;  // sub-parameters after it are passed over
};

// A style as two words and back, member by member (a wide read of the
// style's bytes right after they were written member by member waits for
// the writes).
struct StyleWords {
  // Word 0 holds the foreground in its low half and the background in its high half. Word 1 holds
  // the underline colour in bits 0 to 31, the flags in 32 to 47 and the underline kind in 48 to
  // 55. sgr builds colours for this layout by hand, so a change here must be made there too.
  uint64_t w[2];
  // Blue is widened before the shift because a byte promotes to signed int, where 128 or more
  // shifted by 24 would not fit.
  static constexpr uint32_t bits(const Color& c) { return c.tag | c.r << 8 | c.g << 16 | uint32_t{c.b} << 24; }
  // Each cast drops the higher bits, so a colour in the low half of a word is read without masking
  // off the one above it.
  static Color color(uint64_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  }
  constexpr explicit StyleWords(const Style& s)
      : w{bits(s.fg) | uint64_t{bits(s.bg)} << 32, bits(s.ul) | uint64_t{s.flags} << 32 | uint64_t{s.underline} << 48} {}
  // Writes back just the five members that the words carry.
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
    // Starts from keeping all bits; each case then opens up just the part it changes. Clearing a
    // field by assigning Color{} to its mask relies on a default colour being all zero bytes.
    keep.fg = keep.bg = keep.ul = Color{0xFF, 0xFF, 0xFF, 0xFF};
    keep.flags = 0xFFFF;
    keep.underline = 0xFF;
    bool masks = true, named = true;
    auto flag = [&](uint16_t on) { set.flags = on; };
    auto clear = [&](uint16_t off) { keep.flags = static_cast<uint16_t>(~off); };
    // The underline kind is a number, not a set of bits, so the old one is cleared first: or-ing 2
    // onto 1 would give 3.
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
      // One code ends both bold and faint, as they have no separate off codes here.
      case 22: clear(kBold | kFaint); break;
      case 23: clear(kItalic); break;
      case 24: underline(0); break;
      case 25: clear(kBlink); break;
      case 27: clear(kInverse); break;
      case 28: clear(kInvisible); break;
      case 29: clear(kStrike); break;
      // These need the values after them, which a fixed mask can't hold, so sgr reads them itself.
      case 38: case 48: case 58: masks = false; break;
      case 39: keep.fg = Color{}; break;
      case 49: keep.bg = Color{}; break;
      case 53: flag(kOverline); break;
      case 55: clear(kOverline); break;
      case 59: keep.ul = Color{}; break;
      default:
        // Colours, and codes we do not know.
        named = false;
        // Codes 30 to 37 give palette entries 0 to 7, and 90 to 97 the bright ones from 8 up: 31
        // becomes 1 and 94 becomes 94 - 90 + 8 = 12.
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
    // Set for codes that reach the default branch, the same ones after which sgr_from skips
    // sub-parameters.
    m.skip_subs = !named;
  }
  return t;
}();

// Values from `i` on, one at a time.
void sgr_from(Style& st, const Params& p, int i) {
  // sgr may hand over in the middle of a list, so a code must do the same here as its entry in
  // kSgrMasks.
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
          // 4:3 picks kind 3 and 4:0 removes the underline; a kind above 5 falls back to a single
          // one.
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
      // extended_color returns the last index it used, and the loop's increment then steps to the
      // next code.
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
  // An empty parameter list means a reset, the same as a lone 0.
  if (p.count == 0) {
    st = Style{};
    return;
  }
  // The codes that masks cover, and extended colours in the usual form, on
  // the style as two words; from the first other (an underline kind, a
  // colour with sub-parameters or cut short) on, one at a time.
  const auto& table = kSgrMasks;
  // Edits gather in this copy and reach the style at put, so the style itself is stale until the
  // loop ends.
  StyleWords words(st);
  uint64_t (&bytes)[2] = words.w;
  int i = 0;
  for (; i < p.count; ++i) {
    uint32_t v = p.value[i];
    // No code this high is known. Its sub-parameters go with it, so they aren't read as codes, and
    // the bound keeps the table lookup in range.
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
      // The direct form needs all three channels within the count. "38;2;1;2" has two, so it goes
      // to sgr_from, which leaves the colour unchanged.
      if (!(kind == 5 || (direct && i + 4 < p.count))) break;
      // For a palette colour near the end of the list, i + 3 and i + 4 may lie past the array, as
      // all channels are read before one form is chosen. Capping the index keeps those reads
      // inside it.
      auto channel = [&](int k) { return std::min<uint32_t>(p.value[std::min(k, Params::kMax - 1)], 255); };
      // The tag goes in the low byte and the palette index in the next, where StyleWords::bits
      // puts red.
      uint32_t palette = Color::Palette | channel(i + 2) << 8;
      uint32_t rgb = Color::Direct | channel(i + 2) << 8 | channel(i + 3) << 16 | channel(i + 4) << 24;
      uint64_t bits = direct ? rgb : palette;
      // Replaces one half of the word and keeps the other: the low half for 38, the high half for
      // 48.
      bytes[0] = v == 38 ? (bytes[0] & ~uint64_t{0xFFFFFFFF}) | bits : (bytes[0] & 0xFFFFFFFF) | bits << 32;
      // Together with the loop's own step this passes three values for 38;5;n and five for
      // 38;2;r;g;b.
      i += direct ? 4 : 2;
      continue;
    }
    // The mask for 4 sets a single underline, so a form like 4:3 has to leave the fast path.
    if (v == 4 && p.followed_by_sub(i)) break;
    bytes[0] = (bytes[0] & m.keep[0]) | m.set[0];
    bytes[1] = (bytes[1] & m.keep[1]) | m.set[1];
    if (m.skip_subs)
      while (i + 1 < p.count && p.followed_by_sub(i)) ++i;
  }
  // The copy must be stored before sgr_from runs, since that works on the style directly and a
  // later store would undo its changes.
  words.put(st);
  // i still points at the code that stopped the loop, so it and the codes after it are handled in
  // order, with none applied twice.
  if (i < p.count) sgr_from(st, p, i);
}

}  // namespace vt

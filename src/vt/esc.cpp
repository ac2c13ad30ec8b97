// C0 controls and ESC sequences.
#include "vt/terminal.h"

namespace vt {

// Carries out single control bytes and ESC sequences on the current screen's cursor and the
// terminal's modes, dropping those it doesn't know. Even a dropped one closes the open cluster,
// BEL alone excepted.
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
      case 'Z': reply(kPrimaryAttributes); break;  // DECID, the VT100's DA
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
    // A final byte other than 0 or A selects Ascii: ESC ) 0 puts DecSpecial in slot 1, ESC ( B
    // puts Ascii in slot 0.
    c.charsets[slot] = f == '0' ? Charset::DecSpecial : f == 'A' ? Charset::Uk : Charset::Ascii;
    return;
  }
  // The # matters: a bare ESC 8 has already been taken above as restore_cursor.
  if (im.count == 1 && i0 == '#' && f == '8') screen_alignment();
}

}  // namespace vt

/*
 * Turns key and mouse events into the byte strings a program running in the terminal reads; an
 * empty string means there is nothing to send. A caller first copies the terminal's current modes
 * into an options struct, then passes it with the event to the matching encoder. Key events take
 * the legacy xterm path unless any kitty flag is set, in which case the kitty encoder handles the
 * whole event; both paths share the same key tables. Mouse encoding also keeps state: it stores
 * the last reported cell in the terminal so that motion within one cell is sent once. Action
 * numbers differ between the two: for keys 0 is release, 1 press and 2 repeat, while for the mouse
 * 0 is press, 1 release and 2 motion.
 */
#include "vt/input.h"

#include <algorithm>

#include "vt/ghostty.h"

namespace vt {

namespace {

constexpr uint16_t kShift = GHOSTTY_MODS_SHIFT, kCtrl = GHOSTTY_MODS_CTRL, kAlt = GHOSTTY_MODS_ALT,
                   kSuper = GHOSTTY_MODS_SUPER;

// Function keys: final byte (letter) or the number before '~'.
struct Special {
  char letter;  // 0: tilde form
  // Written only for tilde keys; letter keys send a literal 1 in this position when they need
  // parameters.
  int number;
  bool cursor;  // follows DECCKM
};

// Relies on the F1 to F11 key values being consecutive, since they are matched as offsets from F1.
std::optional<Special> special_key(int key, bool kitty) {
  switch (key) {
    case GHOSTTY_KEY_ARROW_UP: return Special{'A', 1, true};
    case GHOSTTY_KEY_ARROW_DOWN: return Special{'B', 1, true};
    case GHOSTTY_KEY_ARROW_RIGHT: return Special{'C', 1, true};
    case GHOSTTY_KEY_ARROW_LEFT: return Special{'D', 1, true};
    case GHOSTTY_KEY_HOME: return Special{'H', 1, true};
    case GHOSTTY_KEY_END: return Special{'F', 1, true};
    case GHOSTTY_KEY_INSERT: return Special{0, 2, false};
    case GHOSTTY_KEY_DELETE: return Special{0, 3, false};
    case GHOSTTY_KEY_PAGE_UP: return Special{0, 5, false};
    case GHOSTTY_KEY_PAGE_DOWN: return Special{0, 6, false};
    case GHOSTTY_KEY_F1: return Special{'P', 1, false};
    case GHOSTTY_KEY_F1 + 1: return Special{'Q', 1, false};
    // The kitty path avoids the letter R because a modified F3 would read like a cursor position
    // report: Shift+F3 would be ESC [ 1 ; 2 R, the same as row 1, column 2.
    case GHOSTTY_KEY_F1 + 2: return kitty ? Special{0, 13, false} : Special{'R', 1, false};
    case GHOSTTY_KEY_F1 + 3: return Special{'S', 1, false};
    case GHOSTTY_KEY_F1 + 4: return Special{0, 15, false};
    case GHOSTTY_KEY_F1 + 5: return Special{0, 17, false};
    case GHOSTTY_KEY_F1 + 6: return Special{0, 18, false};
    case GHOSTTY_KEY_F1 + 7: return Special{0, 19, false};
    case GHOSTTY_KEY_F1 + 8: return Special{0, 20, false};
    case GHOSTTY_KEY_F1 + 9: return Special{0, 21, false};
    case GHOSTTY_KEY_F1 + 10: return Special{0, 23, false};
    case GHOSTTY_KEY_F12: return Special{0, 24, false};
    default: return std::nullopt;
  }
}

// F1 to F4 are sent as ESC O plus a letter when unmodified. In the kitty path F3 has no letter, so
// that caller must also check the letter before using this form.
bool is_fkey_ss3(int key) { return key >= GHOSTTY_KEY_F1 && key <= GHOSTTY_KEY_F1 + 3; }

// Keypad keys: application-mode final byte and kitty code.
struct Keypad {
  char app;
  uint32_t kitty;
  char text;
};

std::optional<Keypad> keypad_key(int key) {
  if (key >= GHOSTTY_KEY_NUMPAD_0 && key <= GHOSTTY_KEY_NUMPAD_9) {
    // Digits are computed by offset, so the ten keypad digit values must stay consecutive. Keypad
    // 7 gives 'w', 57406 and '7'.
    int d = key - GHOSTTY_KEY_NUMPAD_0;
    return Keypad{static_cast<char>('p' + d), 57399u + static_cast<uint32_t>(d), static_cast<char>('0' + d)};
  }
  switch (key) {
    case GHOSTTY_KEY_NUMPAD_DECIMAL: return Keypad{'n', 57409, '.'};
    case GHOSTTY_KEY_NUMPAD_DIVIDE: return Keypad{'o', 57410, '/'};
    case GHOSTTY_KEY_NUMPAD_MULTIPLY: return Keypad{'j', 57411, '*'};
    case GHOSTTY_KEY_NUMPAD_SUBTRACT: return Keypad{'m', 57412, '-'};
    case GHOSTTY_KEY_NUMPAD_ADD: return Keypad{'k', 57413, '+'};
    case GHOSTTY_KEY_NUMPAD_ENTER: return Keypad{'M', 57414, '\r'};
    case GHOSTTY_KEY_NUMPAD_EQUAL: return Keypad{'X', 57415, '='};
    case GHOSTTY_KEY_NUMPAD_COMMA: return Keypad{'l', 57416, ','};
    default: return std::nullopt;
  }
}

// The parameter is one plus a bit sum, so 1 means no modifiers and callers compare against it.
// Ctrl+Shift gives 1 + 1 + 4 = 6.
int xterm_mod(uint16_t m) {
  return 1 + ((m & kShift) ? 1 : 0) + ((m & kAlt) ? 2 : 0) + ((m & kCtrl) ? 4 : 0) + ((m & kSuper) ? 8 : 0);
}

// Adds the lock keys, which the xterm form leaves out. With Caps Lock on, this is 65 even when no
// other modifier is held.
int kitty_mod(uint16_t m) {
  return xterm_mod(m) + ((m & GHOSTTY_MODS_CAPS_LOCK) ? 64 : 0) + ((m & GHOSTTY_MODS_NUM_LOCK) ? 128 : 0);
}


// First codepoint of a UTF-8 text (0 when empty or invalid).
uint32_t first_cp(const std::string& s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  // n is the number of continuation bytes; a byte from 0x80 to 0xBF cannot start a sequence and
  // gives -1.
  int n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (n < 0 || s.size() < static_cast<size_t>(n) + 1) return 0;
  // The mask keeps the lead byte's payload: five bits for n = 1, four for 2, three for 3. Bytes C3
  // A9 give 3, then (3 << 6) | 0x29 = 233.
  uint32_t c = b & (0x3F >> n);
  for (int i = 1; i <= n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

// Decodes the whole string, where first_cp stops after one character. A stray continuation byte is
// passed through as its own value instead of ending the decode.
std::vector<uint32_t> cps_of(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // A multi-byte sequence cut off by the end of the string stops the loop before reading past
    // it; the characters decoded so far are kept.
    if (i + static_cast<size_t>(n) >= s.size() + (n ? 0 : 1) && n) break;
    uint32_t c = n ? (b & (0x3F >> n)) : b;
    for (int k = 1; k <= n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<size_t>(n) + 1;
  }
  return out;
}

// The byte Ctrl gives with a character, if any.
std::optional<char> ctrl_byte(uint32_t c) {
  // Both cases map to the same byte, so 'c' and 'C' give 3. The optional result is needed because
  // NUL is a valid answer, distinct from having no control byte.
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 1);
  switch (c) {
    case '@': case ' ': case '2': return '\0';
    case '[': case '3': return '\x1b';
    case '\\': case '4': return '\x1c';
    case ']': case '5': return '\x1d';
    case '^': case '6': case '~': case '`': return '\x1e';
    case '_': case '-': case '7': case '/': return '\x1f';
    case '8': case '?': return '\x7f';
    default: return std::nullopt;
  }
}

// Builds the parameterised form: Ctrl+Up is ESC [ 1 ; 5 A and Shift+Delete is ESC [ 3 ; 2 ~. The
// event is a suffix of the modifier field, so that field is written even when it is 1: releasing
// Up gives ESC [ 1 ; 1:3 A.
std::string csi_tilde_or_letter(const Special& sp, int mod, const std::string& event) {
  std::string s = "\x1b[";
  if (sp.letter) {
    if (mod > 1 || !event.empty()) s += "1;" + std::to_string(mod) + event;
    s += sp.letter;
  } else {
    s += std::to_string(sp.number);
    if (mod > 1 || !event.empty()) s += ";" + std::to_string(mod) + event;
    s += '~';
  }
  return s;
}

std::string encode_kitty(const KeyInput& in, const KeyOptions& opt) {
  uint8_t f = opt.kitty;
  bool events = f & 2, alternates = f & 4, all = f & 8, with_text = f & 16;
  // Without the event flag, releases send nothing and repeats look like presses.
  if (in.action == 0 && !events) return "";
  uint16_t m = in.mods;
  int mod = kitty_mod(m);
  std::string event;
  if (events && in.action != 1) event = ":" + std::to_string(in.action == 2 ? 2 : 3);
  // Shift and the lock keys do not count here, because their effect is already in the typed text.
  bool plain = (m & (kCtrl | kAlt | kSuper)) == 0;

  if (auto sp = special_key(in.key, true)) {
    // The short form has no room for modifiers or an event, so it is used only when both are
    // absent.
    if (!all && mod == 1 && event.empty()) {
      if (sp->cursor) return std::string(opt.cursor_keys ? "\x1bO" : "\x1b[") + sp->letter;
      if (is_fkey_ss3(in.key) && sp->letter) return std::string("\x1bO") + sp->letter;
    }
    return csi_tilde_or_letter(*sp, mod, event);
  }
  // Stays 0 for ordinary text keys, which is how the later step knows to derive the code from the
  // character.
  uint32_t code = 0;
  const char* legacy = nullptr;
  switch (in.key) {
    case GHOSTTY_KEY_ENTER: code = 13; legacy = "\r"; break;
    case GHOSTTY_KEY_TAB: code = 9; legacy = "\t"; break;
    case GHOSTTY_KEY_BACKSPACE: code = 127; legacy = "\x7f"; break;
    case GHOSTTY_KEY_ESCAPE: code = 27; break;
    case GHOSTTY_KEY_CONTEXT_MENU: code = 57363; break;
    default: break;
  }
  if (auto kp = keypad_key(in.key)) {
    code = kp->kitty;
    // Unless all keys must be reported as escape codes, an unmodified keypad key types its
    // character, and its release is silent even with events enabled.
    if (!all && plain) {
      if (in.action == 0) return "";
      return in.key == GHOSTTY_KEY_NUMPAD_ENTER ? std::string("\r") : std::string(1, kp->text);
    }
  }
  if (legacy && !all && mod == 1) {
    if (in.action == 0) return "";
    return legacy;
  }
  if (legacy && !all && (m & ~kShift) == 0 && in.key == GHOSTTY_KEY_TAB) return in.action == 0 ? "" : "\x1b[9;2u";
  uint32_t shifted = 0;
  if (!code) {
    code = in.unshifted ? in.unshifted : first_cp(in.text);
    // The code names the key, not the character typed, so capitals are lowered. Shift+A has code
    // 97, with 65 kept separately as the shifted alternate.
    if (code >= 'A' && code <= 'Z') code += 32;
    // A key with neither a known code nor any text cannot be expressed, so nothing is sent.
    if (!code) return "";
    uint32_t tc = first_cp(in.text);
    if ((m & kShift) && tc && tc != code) shifted = tc;
    if (!all && plain) {
      // Text keys without Ctrl/Alt/Super type their text.
      if (in.action == 0) return "";
      return in.text;
    }
  }
  std::string s = "\x1b[" + std::to_string(code);
  if (alternates && shifted) s += ":" + std::to_string(shifted);
  std::string text_part;
  // Text is attached only when both flags are set, and not on release. One control character in it
  // drops the whole text field.
  if (with_text && all && in.action != 0 && !in.text.empty()) {
    auto cps = cps_of(in.text);
    bool printable = !cps.empty() && std::all_of(cps.begin(), cps.end(), [](uint32_t c) { return c >= 0x20 && c != 0x7F; });
    if (printable)
      for (size_t i = 0; i < cps.size(); ++i) text_part += (i ? ":" : "") + std::to_string(cps[i]);
  }
  // The modifier field must be present whenever text follows, or the text would land in its
  // position. Shift+A with the alternates, all-keys and text flags gives ESC [ 97:65 ; 2 ; 65 u.
  if (mod > 1 || !event.empty() || !text_part.empty()) s += ";" + std::to_string(mod) + event;
  if (!text_part.empty()) s += ";" + text_part;
  s += 'u';
  return s;
}

}  // namespace

// This is a snapshot, so it has to be taken again after the program changes a mode. Once kitty
// flags are nonzero, only those flags and cursor_keys affect the result.
KeyOptions key_options_from(const Terminal& t) {
  KeyOptions o;
  o.cursor_keys = t.dec().cursor_keys;
  o.keypad = t.dec().keypad;
  o.alt_esc = t.dec().alt_esc;
  o.modify_other_keys_2 = t.modify_other_keys() == 2;
  o.backarrow_bs = t.dec().backarrow_bs;
  o.kitty = t.kitty_flags();
  return o;
}

std::string encode_key(const KeyInput& in, const KeyOptions& opt) {
  if (opt.kitty) return encode_kitty(in, opt);
  if (in.action == 0) return "";
  uint16_t m = in.mods;
  int mod = xterm_mod(m);
  // Special keys ignore this prefix because their modifier parameter already carries Alt.
  std::string esc = (m & kAlt) && opt.alt_esc ? "\x1b" : "";
  if (auto sp = special_key(in.key, false)) {
    if (mod == 1) {
      if (sp->cursor) return std::string(opt.cursor_keys ? "\x1bO" : "\x1b[") + sp->letter;
      if (is_fkey_ss3(in.key)) return std::string("\x1bO") + sp->letter;
    }
    return csi_tilde_or_letter(*sp, mod, "");
  }
  if (auto kp = keypad_key(in.key)) {
    // Any modifier bit other than Shift, lock bits included, turns off the application form and
    // the key types its text.
    if (opt.keypad && (m & ~kShift) == 0) return std::string("\x1bO") + kp->app;
    if (in.key == GHOSTTY_KEY_NUMPAD_ENTER) return esc + "\r";
    std::string t = in.text.empty() ? std::string(1, kp->text) : in.text;
    return esc + t;
  }
  // Reports a modified key as a number: Ctrl+Enter gives ESC [ 27 ; 5 ; 13 ~.
  auto mok = [&](uint32_t cp) { return "\x1b[27;" + std::to_string(mod) + ";" + std::to_string(cp) + "~"; };
  switch (in.key) {
    case GHOSTTY_KEY_ENTER:
      if (opt.modify_other_keys_2 && mod > 1) return mok(13);
      return esc + "\r";
    case GHOSTTY_KEY_TAB:
      // Tested before the modify-other-keys form so that Shift+Tab stays a back-tab in that mode
      // too.
      if ((m & (kShift | kCtrl | kAlt | kSuper)) == kShift) return "\x1b[Z";
      if (opt.modify_other_keys_2 && mod > 1) return mok(9);
      return esc + "\t";
    case GHOSTTY_KEY_BACKSPACE: {
      if (opt.modify_other_keys_2 && mod > 1 && (m & ~kAlt)) return mok(127);
      char b = opt.backarrow_bs ? '\x08' : '\x7f';
      // Ctrl swaps the two erase bytes, so the other one is reachable whichever is the default.
      if (m & kCtrl) b = b == '\x7f' ? '\x08' : '\x7f';
      return esc + b;
    }
    case GHOSTTY_KEY_ESCAPE:
      if (opt.modify_other_keys_2 && mod > 1) return mok(27);
      return esc + "\x1b";
    case GHOSTTY_KEY_SPACE:
      // The length is given explicitly because a literal holding just NUL would make an empty
      // string.
      if (m & kCtrl) return esc + std::string(1, '\0');
      // The threshold is 2, not 1, so that Shift+Space still types a space.
      if (opt.modify_other_keys_2 && mod > 2) return mok(' ');
      return esc + (in.text.empty() ? std::string(" ") : in.text);
    default:
      break;
  }
  uint32_t base = in.unshifted ? in.unshifted : first_cp(in.text);
  if (m & kCtrl) {
    // With Shift held, the typed character is reported when there is one: Ctrl+Shift+A with text
    // "A" gives ESC [ 27 ; 6 ; 65 ~.
    if (opt.modify_other_keys_2 && base) return mok(m & kShift ? (first_cp(in.text) ? first_cp(in.text) : base) : base);
    uint32_t c = base;
    // Ctrl with shifted symbols (Ctrl+Shift+2 is Ctrl+@).
    if ((m & kShift) && first_cp(in.text) && !(first_cp(in.text) >= 'A' && first_cp(in.text) <= 'Z')) c = first_cp(in.text);
    if (auto b = ctrl_byte(c)) return esc + std::string(1, *b);
    // Falls back to the unshifted key when the shifted symbol has no control byte: Ctrl+Shift+[
    // typing '{' still sends ESC.
    if (auto b = ctrl_byte(base)) return esc + std::string(1, *b);
    return in.text.empty() ? "" : esc + in.text;
  }
  if (in.text.empty()) return "";
  if ((m & kAlt) && opt.modify_other_keys_2 && base) return mok(first_cp(in.text));
  return esc + in.text;
}

// ---------------------------------------------------------------- mouse

void mouse_options_from(Terminal& t, MouseOptions& o) {
  // Sets only the tracking mode, the format and the terminal pointer; the caller supplies the
  // sizes, padding and button state.
  switch (t.dec().mouse) {
    case 9: o.tracking = GHOSTTY_MOUSE_TRACKING_X10; break;
    case 1000: o.tracking = GHOSTTY_MOUSE_TRACKING_NORMAL; break;
    case 1002: o.tracking = GHOSTTY_MOUSE_TRACKING_BUTTON; break;
    case 1003: o.tracking = GHOSTTY_MOUSE_TRACKING_ANY; break;
    default: o.tracking = GHOSTTY_MOUSE_TRACKING_NONE; break;
  }
  switch (t.dec().mouse_format) {
    case 1005: o.format = GHOSTTY_MOUSE_FORMAT_UTF8; break;
    case 1006: o.format = GHOSTTY_MOUSE_FORMAT_SGR; break;
    case 1015: o.format = GHOSTTY_MOUSE_FORMAT_URXVT; break;
    case 1016: o.format = GHOSTTY_MOUSE_FORMAT_SGR_PIXELS; break;
    default: o.format = GHOSTTY_MOUSE_FORMAT_X10; break;
  }
  // The pointer is not owning, so the terminal must outlive these options. The encoder writes the
  // last motion cell through it.
  o.terminal = &t;
}

std::string encode_mouse(const MouseInput& in, MouseOptions& o) {
  if (o.tracking == GHOSTTY_MOUSE_TRACKING_NONE) return "";
  bool wheel = in.button >= 4 && in.button <= 7;
  if (o.tracking == GHOSTTY_MOUSE_TRACKING_X10 && in.action != 0) return "";
  // Normal tracking has no motion reports, and button tracking sends motion only while a button is
  // held.
  if (in.action == 2) {
    if (o.tracking == GHOSTTY_MOUSE_TRACKING_NORMAL) return "";
    bool held = o.any_pressed || (in.button >= 1 && in.button <= 3);
    if (o.tracking == GHOSTTY_MOUSE_TRACKING_BUTTON && !held) return "";
  }
  // Wheel steps are reported as presses alone.
  if (in.action == 1 && wheel) return "";
  uint32_t cw = std::max<uint32_t>(o.cell_w, 1), ch = std::max<uint32_t>(o.cell_h, 1);
  // Compares before subtracting, as the unsigned difference would wrap to a huge value when the
  // padding exceeds the screen.
  uint32_t gw = o.screen_w > o.pad_left + o.pad_right ? o.screen_w - o.pad_left - o.pad_right : 0;
  uint32_t gh = o.screen_h > o.pad_top + o.pad_bottom ? o.screen_h - o.pad_top - o.pad_bottom : 0;
  int cols = std::max<int>(1, static_cast<int>(gw / cw));
  int rows = std::max<int>(1, static_cast<int>(gh / ch));
  double px = static_cast<double>(in.x) - o.pad_left, py = static_cast<double>(in.y) - o.pad_top;
  // Written as a negation so that NaN becomes 0 as well as negative positions.
  if (!(px >= 0)) px = 0;
  if (!(py >= 0)) py = 0;
  // Positions beyond the grid count as the last cell. With 4 pixels of padding and 10-pixel cells,
  // x = 37 gives 33 / 10 = cell 3, sent as column 4.
  int cx = std::min(cols - 1, static_cast<int>(px / cw));
  int cy = std::min(rows - 1, static_cast<int>(py / ch));
  bool pixels = o.format == GHOSTTY_MOUSE_FORMAT_SGR_PIXELS;
  // Pixel reports skip this check, since movement inside a cell matters there.
  if (in.action == 2 && o.terminal && !pixels) {
    if (o.terminal->last_motion_x == cx && o.terminal->last_motion_y == cy) return "";
  }
  // Presses and releases update the cell too, so motion that stays in the pressed cell is not
  // reported.
  if (o.terminal) {
    o.terminal->last_motion_x = cx;
    o.terminal->last_motion_y = cy;
  }
  int code;
  switch (in.button) {
    case 1: code = 0; break;
    // The input numbers the middle button 3 and the right button 2, while the protocol uses 1 and
    // 2.
    case 3: code = 1; break;
    case 2: code = 2; break;
    case 4: code = 64; break;
    case 5: code = 65; break;
    case 6: code = 66; break;
    case 7: code = 67; break;
    default: code = 3; break;
  }
  bool sgr = o.format == GHOSTTY_MOUSE_FORMAT_SGR || pixels;
  // The older formats have no release marker, so a release becomes code 3 and the button is lost.
  // SGR keeps the button and ends with 'm' instead.
  if (in.action == 1 && !sgr) code = 3;
  if (o.tracking != GHOSTTY_MOUSE_TRACKING_X10) {
    if (in.mods & kShift) code += 4;
    if (in.mods & kAlt) code += 8;
    if (in.mods & kCtrl) code += 16;
  }
  // Marks motion: dragging with the first button and Shift gives 0 + 4 + 32 = 36.
  if (in.action == 2) code += 32;
  int x = cx + 1, y = cy + 1;
  if (pixels) {
    x = static_cast<int>(px) + 1;
    y = static_cast<int>(py) + 1;
  }
  std::string s;
  switch (o.format) {
    case GHOSTTY_MOUSE_FORMAT_SGR:
    case GHOSTTY_MOUSE_FORMAT_SGR_PIXELS:
      s = "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
          (in.action == 1 ? "m" : "M");
      break;
    case GHOSTTY_MOUSE_FORMAT_URXVT:
      s = "\x1b[" + std::to_string(code + 32) + ";" + std::to_string(x) + ";" + std::to_string(y) + "M";
      break;
    case GHOSTTY_MOUSE_FORMAT_UTF8:
      s = "\x1b[M";
      unicode::append_utf8(s, static_cast<uint32_t>(code + 32));
      // The cap keeps each coordinate within two UTF-8 bytes: 2015 + 32 = 2047, the largest such
      // code point.
      unicode::append_utf8(s, static_cast<uint32_t>(std::min(x, 2015) + 32));
      unicode::append_utf8(s, static_cast<uint32_t>(std::min(y, 2015) + 32));
      break;
    default:
      s = "\x1b[M";
      s += static_cast<char>(code + 32);
      // One byte per coordinate limits it to 223, as 223 + 32 = 255; farther cells are reported as
      // 223.
      s += static_cast<char>(std::min(x, 223) + 32);
      s += static_cast<char>(std::min(y, 223) + 32);
      break;
  }
  return s;
}

}  // namespace vt

// Key, mouse and focus encodings through the C interface.
#include <gtest/gtest.h>

#include <string>

#include "vt/ghostty.h"

namespace {

// Owns one terminal for the length of a test. It registers no callbacks, so replies to what is fed
// go nowhere; only the modes left behind matter here.
struct Term {
  GhosttyTerminal t = nullptr;
  Term(uint16_t cols = 80, uint16_t rows = 24) {
    GhosttyTerminalOptions o{cols, rows, 100};
    EXPECT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_SUCCESS);
  }
  ~Term() { ghostty_terminal_free(t); }
  // Passes the length along, so the text may contain NUL bytes.
  void feed(const std::string& s) {
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
};

// Encodes one key event with a new encoder and returns the bytes, empty when the key sends
// nothing. All state that carries over between calls is therefore in the terminal.
std::string encode_key(GhosttyTerminal t, GhosttyKey key, GhosttyMods mods, const std::string& text,
                       uint32_t unshifted, GhosttyKeyAction action = GHOSTTY_KEY_ACTION_PRESS) {
  GhosttyKeyEncoder enc = nullptr;
  GhosttyKeyEvent ev = nullptr;
  EXPECT_EQ(ghostty_key_encoder_new(nullptr, &enc), GHOSTTY_SUCCESS);
  EXPECT_EQ(ghostty_key_event_new(nullptr, &ev), GHOSTTY_SUCCESS);
  // Takes the modes as they are at this moment, so a test must feed its setup sequences before it
  // calls encode_key.
  ghostty_key_encoder_setopt_from_terminal(enc, t);
  ghostty_key_event_set_action(ev, action);
  ghostty_key_event_set_key(ev, key);
  ghostty_key_event_set_mods(ev, mods);
  // A key without text is passed as a null pointer with length 0.
  ghostty_key_event_set_utf8(ev, text.empty() ? nullptr : text.data(), text.size());
  ghostty_key_event_set_unshifted_codepoint(ev, unshifted);
  // Two bytes are too few for most escape sequences, which sends those cases through the retry. An
  // arrow's "\x1b[A" first gives GHOSTTY_OUT_OF_SPACE with n = 3, then fits exactly.
  std::string out(2, '\0');
  size_t n = 0;
  GhosttyResult r = ghostty_key_encoder_encode(enc, ev, out.data(), out.size(), &n);
  if (r == GHOSTTY_OUT_OF_SPACE) {
    out.resize(n);
    r = ghostty_key_encoder_encode(enc, ev, out.data(), out.size(), &n);
  }
  EXPECT_EQ(r, GHOSTTY_SUCCESS);
  // Cuts the buffer to what was written: "a" leaves 1 of the 2 bytes, a release in legacy mode
  // leaves none.
  out.resize(n);
  ghostty_key_event_free(ev);
  ghostty_key_encoder_free(enc);
  return out;
}

// One row of the table: the key event as the window system would describe it, and the exact bytes
// expected for it. An unshifted value of 0 means that no base character is given.
struct KeyCase {
  const char* name;
  std::string setup;  // sequences the program sent first
  GhosttyKey key;
  GhosttyMods mods;
  std::string text;
  uint32_t unshifted;
  std::string want;
  GhosttyKeyAction action = GHOSTTY_KEY_ACTION_PRESS;
};

constexpr GhosttyMods S = GHOSTTY_MODS_SHIFT, C = GHOSTTY_MODS_CTRL, A = GHOSTTY_MODS_ALT;

// Runs each key against a terminal in the state its setup leaves. Ctrl with a letter keeps the low
// five bits, so 'a' (97) becomes 1. In the CSI forms the modifier number is 1 plus shift 1, alt 2
// and ctrl 4: ctrl right has 5, shift alt left has 4. That arrow keeps the CSI form even in cursor
// key mode, because the short "\x1bO" form has no place for modifiers.
TEST(KeyEncoder, Table) {
  // The kitty setups push a sum of flags: 1 disambiguate, 2 event types, 4 alternate keys, 8 all
  // keys as escapes, 16 text. So 24 is 8 + 16 and gives "97;2;65": key 'a', shift, text 'A'. After
  // a colon in the modifier field, 2 marks a repeat and 3 a release. Keys written as A + 23 or F1
  // + 4 are X and F5, and rely on the enum running without gaps.
  const KeyCase cases[] = {
      {"letter", "", GHOSTTY_KEY_A, 0, "a", 'a', "a"},
      {"shifted letter", "", GHOSTTY_KEY_A, S, "A", 'a', "A"},
      {"ctrl a", "", GHOSTTY_KEY_A, C, "a", 'a', "\x01"},
      {"ctrl a without text", "", GHOSTTY_KEY_A, C, "", 'a', "\x01"},
      {"ctrl bracket is escape", "", GHOSTTY_KEY_BRACKET_LEFT, C, "[", 0, "\x1b"},
      {"ctrl space", "", GHOSTTY_KEY_SPACE, C, " ", 0, std::string(1, '\0')},
      {"ctrl slash", "", GHOSTTY_KEY_SLASH, C, "/", 0, "\x1f"},
      {"alt x", "", static_cast<GhosttyKey>(GHOSTTY_KEY_A + 23), A, "x", 'x', "\x1bx"},
      {"alt ctrl a", "", GHOSTTY_KEY_A, A | C, "a", 'a', "\x1b\x01"},
      {"enter", "", GHOSTTY_KEY_ENTER, 0, "", 0, "\r"},
      {"alt enter", "", GHOSTTY_KEY_ENTER, A, "", 0, "\x1b\r"},
      {"tab", "", GHOSTTY_KEY_TAB, 0, "", 0, "\t"},
      {"shift tab", "", GHOSTTY_KEY_TAB, S, "", 0, "\x1b[Z"},
      {"backspace", "", GHOSTTY_KEY_BACKSPACE, 0, "", 0, "\x7f"},
      {"ctrl backspace", "", GHOSTTY_KEY_BACKSPACE, C, "", 0, "\x08"},
      {"escape", "", GHOSTTY_KEY_ESCAPE, 0, "", 0, "\x1b"},
      {"up", "", GHOSTTY_KEY_ARROW_UP, 0, "", 0, "\x1b[A"},
      {"up in cursor key mode", "\x1b[?1h", GHOSTTY_KEY_ARROW_UP, 0, "", 0, "\x1bOA"},
      {"ctrl right", "", GHOSTTY_KEY_ARROW_RIGHT, C, "", 0, "\x1b[1;5C"},
      {"shift alt left", "\x1b[?1h", GHOSTTY_KEY_ARROW_LEFT, S | A, "", 0, "\x1b[1;4D"},
      {"home end", "", GHOSTTY_KEY_END, 0, "", 0, "\x1b[F"},
      {"delete", "", GHOSTTY_KEY_DELETE, 0, "", 0, "\x1b[3~"},
      {"shift page up", "", GHOSTTY_KEY_PAGE_UP, S, "", 0, "\x1b[5;2~"},
      {"f1", "", GHOSTTY_KEY_F1, 0, "", 0, "\x1bOP"},
      {"ctrl f1", "", GHOSTTY_KEY_F1, C, "", 0, "\x1b[1;5P"},
      {"f5", "", static_cast<GhosttyKey>(GHOSTTY_KEY_F1 + 4), 0, "", 0, "\x1b[15~"},
      {"f12", "", GHOSTTY_KEY_F12, 0, "", 0, "\x1b[24~"},
      {"numpad digit", "", GHOSTTY_KEY_NUMPAD_0, 0, "0", 0, "0"},
      {"numpad digit in keypad mode", "\x1b=", GHOSTTY_KEY_NUMPAD_0, 0, "0", 0, "\x1bOp"},
      {"numpad enter in keypad mode", "\x1b=", GHOSTTY_KEY_NUMPAD_ENTER, 0, "", 0, "\x1bOM"},
      {"numpad enter", "", GHOSTTY_KEY_NUMPAD_ENTER, 0, "", 0, "\r"},
      {"release sends nothing", "", GHOSTTY_KEY_A, 0, "a", 'a', "", GHOSTTY_KEY_ACTION_RELEASE},
      {"unicode text", "", GHOSTTY_KEY_SEMICOLON, 0, "\xc3\xb6", 0, "\xc3\xb6"},
      {"modifyOtherKeys ctrl a", "\x1b[>4;2m", GHOSTTY_KEY_A, C, "a", 'a', "\x1b[27;5;97~"},
      {"modifyOtherKeys off again", "\x1b[>4;2m\x1b[>4m", GHOSTTY_KEY_A, C, "a", 'a', "\x01"},
      {"kitty: text stays text", "\x1b[>1u", GHOSTTY_KEY_A, 0, "a", 'a', "a"},
      {"kitty: ctrl a", "\x1b[>1u", GHOSTTY_KEY_A, C, "a", 'a', "\x1b[97;5u"},
      {"kitty: escape", "\x1b[>1u", GHOSTTY_KEY_ESCAPE, 0, "", 0, "\x1b[27u"},
      {"kitty: enter stays", "\x1b[>1u", GHOSTTY_KEY_ENTER, 0, "", 0, "\r"},
      {"kitty: shift enter", "\x1b[>1u", GHOSTTY_KEY_ENTER, S, "", 0, "\x1b[13;2u"},
      {"kitty: ctrl up", "\x1b[>1u", GHOSTTY_KEY_ARROW_UP, C, "", 0, "\x1b[1;5A"},
      {"kitty: f3", "\x1b[>1u", static_cast<GhosttyKey>(GHOSTTY_KEY_F1 + 2), C, "", 0, "\x1b[13;5~"},
      {"kitty: all keys", "\x1b[>8u", GHOSTTY_KEY_A, 0, "a", 'a', "\x1b[97u"},
      {"kitty: all keys with text", "\x1b[>24u", GHOSTTY_KEY_A, S, "A", 'a', "\x1b[97;2;65u"},
      {"kitty: alternates", "\x1b[>12u", GHOSTTY_KEY_A, S, "A", 'a', "\x1b[97:65;2u"},
      {"kitty: release event", "\x1b[>10u", GHOSTTY_KEY_A, 0, "a", 'a', "\x1b[97;1:3u", GHOSTTY_KEY_ACTION_RELEASE},
      {"kitty: repeat event", "\x1b[>3u", GHOSTTY_KEY_A, C, "a", 'a', "\x1b[97;5:2u", GHOSTTY_KEY_ACTION_REPEAT},
      {"kitty: pop restores legacy", "\x1b[>1u\x1b[<u", GHOSTTY_KEY_ESCAPE, 0, "", 0, "\x1b"},
      {"kitty: set with mode", "\x1b[=1;1u", GHOSTTY_KEY_A, C, "a", 'a', "\x1b[97;5u"},
  };
  for (const auto& c : cases) {
    // A new terminal for each case, so that modes set by one don't reach the next.
    Term t;
    t.feed(c.setup);
    EXPECT_EQ(encode_key(t.t, c.key, c.mods, c.text, c.unshifted, c.action), c.want) << c.name;
  }
}

TEST(KeyEncoder, LongOutputNeedsLargerBuffer) {
  Term t;
  // 31 is 1 + 2 + 4 + 8 + 16, every kitty flag at once, for the longest form of a key.
  t.feed("\x1b[>31u");
  std::string got = encode_key(t.t, GHOSTTY_KEY_A, S | C | A, "A", 'a');
  EXPECT_GT(got.size(), 2u);
  EXPECT_EQ(got.back(), 'u');
}

struct MouseCase {
  const char* name;
  std::string modes;
  GhosttyMouseAction action;
  GhosttyMouseButton button;
  GhosttyMods mods;
  // In pixels from the top left, not cells. With the 10 by 20 cells set in encode_mouse, (25, 45)
  // is the third column and third row.
  float x, y;
  bool held;
  std::string want;
};

// Encodes one mouse event with a new encoder. Only the action, button, modifiers, position and
// held flag of c are used; the caller has to feed c.modes itself.
std::string encode_mouse(Term& t, const MouseCase& c) {
  GhosttyMouseEncoder enc = nullptr;
  GhosttyMouseEvent ev = nullptr;
  EXPECT_EQ(ghostty_mouse_encoder_new(nullptr, &enc), GHOSTTY_SUCCESS);
  ghostty_mouse_encoder_setopt_from_terminal(enc, t.t);
  // Matches the 300 by 40 terminals of the tests below. A position is divided by the cell size, so
  // x = 2995 falls in cell 299, reported as column 300.
  GhosttyMouseEncoderSize size{300 * 10, 40 * 20, 10, 20, 0, 0, 0, 0};
  ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_ENCODER_OPT_SIZE, &size);
  ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED, &c.held);
  EXPECT_EQ(ghostty_mouse_event_new(nullptr, &ev), GHOSTTY_SUCCESS);
  ghostty_mouse_event_set_action(ev, c.action);
  ghostty_mouse_event_set_button(ev, c.button);
  ghostty_mouse_event_set_mods(ev, c.mods);
  ghostty_mouse_event_set_position(ev, GhosttyMousePosition{c.x, c.y});
  char buf[64];
  size_t n = 0;
  EXPECT_EQ(ghostty_mouse_encoder_encode(enc, ev, buf, sizeof buf, &n), GHOSTTY_SUCCESS);
  ghostty_mouse_event_free(ev);
  ghostty_mouse_encoder_free(enc);
  return std::string(buf, n);
}

// In the X10 form each value is sent as one byte, 32 higher. Cell 0 is coordinate 1 and so '!'
// (33); a release is button 3 and so '#' (35); right with ctrl is 2 + 16 and so '2' (50). The
// largest coordinate that fits is 255 - 32 = 223, and column 251 stops at \xff.
TEST(MouseEncoder, Table) {
  const auto P = GHOSTTY_MOUSE_ACTION_PRESS, R = GHOSTTY_MOUSE_ACTION_RELEASE, M = GHOSTTY_MOUSE_ACTION_MOTION;
  const auto L = GHOSTTY_MOUSE_BUTTON_LEFT, RB = GHOSTTY_MOUSE_BUTTON_RIGHT, MB = GHOSTTY_MOUSE_BUTTON_MIDDLE,
             N = GHOSTTY_MOUSE_BUTTON_UNKNOWN;
  // In the button number alt adds 8, motion adds 32 and the wheel starts at 64: a left drag is 32,
  // motion with no button 32 + 3 = 35. Mode 1005 sends column 300 as the character 332, in UTF-8
  // \xc5\x8c. Mode 1016 gives pixels counted from 1, so 15 becomes 16.
  const MouseCase cases[] = {
      {"no tracking", "", P, L, 0, 5, 5, false, ""},
      {"x10 press", "\x1b[?1000h", P, L, 0, 5, 5, false, "\x1b[M !!"},
      {"x10 release", "\x1b[?1000h", R, L, 0, 25, 45, false, "\x1b[M###"},
      {"x10 right with ctrl", "\x1b[?1000h", P, RB, C, 0, 0, false, "\x1b[M2!!"},
      {"x10 past column 223 saturates", "\x1b[?1000h", P, L, 0, 2500, 5, false, "\x1b[M \xff!"},
      {"sgr press", "\x1b[?1000h\x1b[?1006h", P, L, 0, 15, 25, false, "\x1b[<0;2;2M"},
      {"sgr release", "\x1b[?1000h\x1b[?1006h", R, MB, 0, 15, 25, false, "\x1b[<1;2;2m"},
      {"sgr past column 223", "\x1b[?1000h\x1b[?1006h", P, L, 0, 2995, 5, false, "\x1b[<0;300;1M"},
      {"sgr alt", "\x1b[?1000h\x1b[?1006h", P, L, A, 0, 0, false, "\x1b[<8;1;1M"},
      {"motion not reported by 1000", "\x1b[?1000h\x1b[?1006h", M, L, 0, 55, 5, true, ""},
      {"drag reported by 1002", "\x1b[?1002h\x1b[?1006h", M, L, 0, 55, 5, true, "\x1b[<32;6;1M"},
      {"plain motion not reported by 1002", "\x1b[?1002h\x1b[?1006h", M, N, 0, 55, 5, false, ""},
      {"plain motion reported by 1003", "\x1b[?1003h\x1b[?1006h", M, N, 0, 55, 5, false, "\x1b[<35;6;1M"},
      {"x10 mode 9 reports presses only", "\x1b[?9h", R, L, 0, 5, 5, false, ""},
      {"mode 9 press without mods", "\x1b[?9h", P, L, C, 5, 5, false, "\x1b[M !!"},
      {"urxvt", "\x1b[?1000h\x1b[?1015h", P, L, 0, 15, 25, false, "\x1b[32;2;2M"},
      {"utf-8 coordinates", "\x1b[?1000h\x1b[?1005h", P, L, 0, 2995, 5, false, "\x1b[M \xc5\x8c!"},
      {"sgr pixels", "\x1b[?1000h\x1b[?1016h", P, L, 0, 15, 25, false, "\x1b[<0;16;26M"},
      {"wheel", "\x1b[?1000h\x1b[?1006h", P, GHOSTTY_MOUSE_BUTTON_FIVE, 0, 5, 5, false, "\x1b[<65;1;1M"},
      {"tracking off again", "\x1b[?1000h\x1b[?1000l", P, L, 0, 5, 5, false, ""},
  };
  for (const auto& c : cases) {
    // Wide enough that the cases past column 223 still lie inside the grid.
    Term t(300, 40);
    t.feed(c.modes);
    EXPECT_EQ(encode_mouse(t, c), c.want) << c.name;
  }
}

// encode_mouse makes a new encoder for each call, so the last reported cell has to be remembered
// outside the encoder for the second call to stay silent.
TEST(MouseEncoder, MotionInTheSameCellIsReportedOnce) {
  Term t(300, 40);
  t.feed("\x1b[?1003h\x1b[?1006h");
  MouseCase m{"", "", GHOSTTY_MOUSE_ACTION_MOTION, GHOSTTY_MOUSE_BUTTON_UNKNOWN, 0, 12, 5, false, ""};
  EXPECT_EQ(encode_mouse(t, m), "\x1b[<35;2;1M");
  // 12 and 18 both lie in cell 1, reported as column 2; 21 crosses into cell 2.
  m.x = 18;
  EXPECT_EQ(encode_mouse(t, m), "");
  m.x = 21;
  EXPECT_EQ(encode_mouse(t, m), "\x1b[<35;3;1M");
}

TEST(FocusEncoder, Events) {
  char buf[8];
  size_t n = 0;
  ASSERT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_GAINED, buf, sizeof buf, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "\x1b[I");
  ASSERT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_LOST, buf, sizeof buf, &n), GHOSTTY_SUCCESS);
  EXPECT_EQ(std::string(buf, n), "\x1b[O");
  // With too little room the call still reports the size it needs, 3 bytes here.
  EXPECT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_LOST, buf, 2, &n), GHOSTTY_OUT_OF_SPACE);
  EXPECT_EQ(n, 3u);
}

}  // namespace

#pragma once
// Key, mouse and focus encoders, and the selection and text helpers the C
// interface is built on.
#include <cstdint>
#include <optional>
#include <string>

#include "vt/terminal.h"

namespace vt {

struct KeyInput {
  int action = 1;  // 0 release, 1 press, 2 repeat
  int key = 0;     // GhosttyKey
  uint16_t mods = 0;
  std::string text;
  uint32_t unshifted = 0;
};

struct KeyOptions {
  bool cursor_keys = false;
  bool keypad = false;
  bool alt_esc = true;
  bool modify_other_keys_2 = false;
  bool backarrow_bs = false;
  uint8_t kitty = 0;
};

KeyOptions key_options_from(const Terminal& t);
std::string encode_key(const KeyInput& in, const KeyOptions& opt);

struct MouseInput {
  int action = 0;  // 0 press, 1 release, 2 motion
  int button = 0;  // 0 none, 1 left, 2 right, 3 middle, 4-7 wheel
  uint16_t mods = 0;
  float x = 0, y = 0;
};

struct MouseOptions {
  int tracking = 0;  // GhosttyMouseTracking
  int format = 0;    // GhosttyMouseFormat
  uint32_t screen_w = 0, screen_h = 0, cell_w = 1, cell_h = 1;
  uint32_t pad_top = 0, pad_bottom = 0, pad_right = 0, pad_left = 0;
  bool any_pressed = false;
  Terminal* terminal = nullptr;  // remembers the last motion cell
};

void mouse_options_from(Terminal& t, MouseOptions& opt);
std::string encode_mouse(const MouseInput& in, MouseOptions& opt);

// A cell of the active screen as (index into the screen's rows, column).
struct Spot {
  size_t row;
  uint16_t col;
  bool operator<(const Spot& o) const { return row != o.row ? row < o.row : col < o.col; }
  bool operator==(const Spot&) const = default;
};

struct TextOptions {
  bool unwrap = true;
  bool trim = true;
};

// Text of the cells between two spots (both included) of the active screen.
std::string screen_text(const Terminal& t, Spot from, Spot to, bool rectangle, const TextOptions& opt);
// The same with SGR sequences for the styles.
std::string screen_vt(const Terminal& t, size_t first_row, size_t last_row, const TextOptions& opt);

// Word and line extents around a spot (soft wraps followed).
std::pair<Spot, Spot> word_at(const Terminal& t, Spot s);
std::pair<Spot, Spot> line_at(const Terminal& t, Spot s);

}  // namespace vt

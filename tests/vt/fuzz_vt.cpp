// libFuzzer target: arbitrary output with resizes, reads and selections in
// between. Build with -DTAVIK_VT_FUZZ=ON under clang; run bounded, e.g.
//   ./vt_fuzz -max_total_time=120
#include <cstddef>
#include <cstdint>

#include "vt/ghostty.h"

// Reads the input as a series of steps: the top two bits of a byte choose the action, the low six
// say how many of the following bytes belong to it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GhosttyTerminal t = nullptr;
  if (ghostty_terminal_new(nullptr, &t, GhosttyTerminalOptions{20, 6, 30}) != GHOSTTY_SUCCESS) return 0;
  GhosttyRenderState rs = nullptr;
  ghostty_render_state_new(nullptr, &rs);
  size_t i = 0;
  while (i < size) {
    uint8_t op = data[i++];
    size_t len = op & 0x3F;
    // Cut to what is left, so no write reads past the input.
    if (len > size - i) len = size - i;
    switch (op >> 6) {
      case 0:
      case 1:
        ghostty_terminal_vt_write(t, data + i, len);
        break;
      case 2: {
        // Gives 1 to 90 columns and 1 to 40 rows, never the 0 that resize refuses. A len of 20
        // gives 51 by 21.
        uint16_t cols = static_cast<uint16_t>(1 + (len * 7) % 90), rows = static_cast<uint16_t>(1 + (len * 3) % 40);
        ghostty_terminal_resize(t, cols, rows, 8, 16);
        ghostty_terminal_vt_write(t, data + i, len);
        break;
      }
      default: {
        ghostty_render_state_update(rs, t);
        GhosttySelection sel;
        if (ghostty_terminal_select_all(t, &sel) == GHOSTTY_SUCCESS) {
          ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SELECTION, &sel);
          GhosttySelectionFormatterOptions o{};
          o.size = sizeof o;
          uint8_t* p = nullptr;
          size_t n = 0;
          if (ghostty_terminal_selection_format_alloc(t, nullptr, o, &p, &n) == GHOSTTY_SUCCESS) ghostty_free(nullptr, p, n);
        }
        GhosttyTerminalScrollViewport s{GHOSTTY_SCROLL_VIEWPORT_DELTA, {}};
        // From -32 to 31, so the view moves both ways.
        s.value.delta = static_cast<intptr_t>(len) - 32;
        ghostty_terminal_scroll_viewport(t, s);
        ghostty_terminal_vt_write(t, data + i, len);
        break;
      }
    }
    // The action byte is already used up, so the loop advances even when len is 0.
    i += len;
  }
  ghostty_render_state_free(rs);
  ghostty_terminal_free(t);
  return 0;
}

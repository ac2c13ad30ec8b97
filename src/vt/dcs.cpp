// DCS sequences: the settings requests (DECRQSS).
#include "vt/terminal.h"

#include <string>

namespace vt {

// Answers a DCS $ q request by matching its payload to a setting and sending the current value
// back in the form that would set it; an unknown payload gets the 0 reply, and any other DCS gets
// none.
void Terminal::dcs_dispatch(const Params&, const Intermediates& im, uint8_t f, const std::string& data) {
  if (im.marker == 0 && im.count == 1 && im.chars[0] == '$' && f == 'q') {
    const Style& st = screen().cursor.style;
    std::string body;
    if (data == "m") {
      // The leading 0 resets first, so bold and italic alone give 0;1;3m.
      body = "0";
      if (st.flags & kBold) body += ";1";
      if (st.flags & kFaint) body += ";2";
      if (st.flags & kItalic) body += ";3";
      if (st.underline) body += ";4";
      if (st.flags & kBlink) body += ";5";
      if (st.flags & kInverse) body += ";7";
      if (st.flags & kInvisible) body += ";8";
      if (st.flags & kStrike) body += ";9";
      body += "m";
    } else if (data == " q") {
      // Blinking shapes take the odd numbers and steady ones the next even: shape 2 without blink
      // gives 4.
      int v = cursor_shape == 0 ? 1 : cursor_shape == 2 ? 3 : 5;
      if (!cursor_blink) ++v;
      body = std::to_string(v) + " q";
    } else if (data == "r") {
      body = std::to_string(top_ + 1) + ";" + std::to_string(bottom_ + 1) + "r";
    } else if (data == "s") {
      // Without mode 69 the margins are the screen's edges.
      body = std::to_string(left_ + 1) + ";" + std::to_string(right_ + 1) + "s";
    } else {
      reply("\x1bP0$r\x1b\\");
      return;
    }
    reply("\x1bP1$r" + body + "\x1b\\");
  }
}

}  // namespace vt

// OSC sequences: the title, colours and the clipboard.
#include "vt/terminal.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace vt {

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel of 1 to 4 hex digits, scaled to 8 bits.
bool channel(std::string_view s, uint8_t& out) {
  if (s.empty() || s.size() > 4) return false;
  uint32_t v = 0;
  for (char c : s) {
    int h = hexval(c);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  uint32_t max = (1u << (4 * s.size())) - 1;
  out = static_cast<uint8_t>((v * 255 + max / 2) / max);
  return true;
}

bool parse_color_spec(std::string_view s, Rgb& out) {
  if (s.substr(0, 4) == "rgb:") {
    s.remove_prefix(4);
    auto a = s.find('/');
    if (a == std::string_view::npos) return false;
    auto b = s.find('/', a + 1);
    if (b == std::string_view::npos) return false;
    return channel(s.substr(0, a), out.r) && channel(s.substr(a + 1, b - a - 1), out.g) &&
           channel(s.substr(b + 1), out.b);
  }
  if (!s.empty() && s[0] == '#') {
    s.remove_prefix(1);
    if (s.empty() || s.size() % 3 || s.size() > 12) return false;
    size_t n = s.size() / 3;
    uint8_t* ch[3] = {&out.r, &out.g, &out.b};
    for (int i = 0; i < 3; ++i) {
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = hexval(s[i * n + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      // Leading digits are the high bits.
      *ch[i] = static_cast<uint8_t>(n == 1 ? v << 4 : v >> (4 * (n - 2)));
    }
    return true;
  }
  return false;
}

bool base64_decode(std::string_view in, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else if (c == '\r' || c == '\n' || c == ' ') continue;
    else return false;
    if (pad) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return pad <= 2;
}

}  // namespace

std::string Terminal::color_report(const Rgb& c) const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgb:%02x%02x/%02x%02x/%02x%02x", c.r, c.r, c.g, c.g, c.b, c.b);
  return buf;
}

void Terminal::osc_dispatch(const std::string& data, bool bel) {
  size_t semi = data.find(';');
  std::string_view num(data.data(), semi == std::string::npos ? data.size() : semi);
  std::string rest = semi == std::string::npos ? std::string() : data.substr(semi + 1);
  int cmd = 0;
  if (num.empty() || num.size() > 5) return;
  for (char ch : num) {
    if (ch < '0' || ch > '9') return;
    cmd = cmd * 10 + (ch - '0');
  }
  switch (cmd) {
    case 0:
    case 2:
      title = rest.substr(0, 1024);
      break;
    case 4:
      osc_palette(rest, bel);
      break;
    case 10: case 11: case 12: {
      // Each further value applies to the next colour in turn.
      int which = cmd;
      size_t pos = 0;
      while (which <= 12) {
        size_t e = rest.find(';', pos);
        std::string spec = rest.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        osc_color(which, spec, bel);
        if (e == std::string::npos) break;
        pos = e + 1;
        ++which;
      }
      break;
    }
    case 52:
      osc_clipboard(rest);
      break;
    case 104: {
      if (rest.empty()) {
        palette = default_palette;
      } else {
        size_t pos = 0;
        while (pos <= rest.size()) {
          size_t e = rest.find(';', pos);
          std::string idx = rest.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
          if (!idx.empty() && idx.size() <= 3 && idx.find_first_not_of("0123456789") == std::string::npos) {
            int k = std::stoi(idx);
            if (k < 256) palette[k] = default_palette[k];
          }
          if (e == std::string::npos) break;
          pos = e + 1;
        }
      }
      all_dirty = true;
      break;
    }
    case 110: fg = default_fg; all_dirty = true; break;
    case 111: bg = default_bg; all_dirty = true; break;
    case 112:
      cursor_color = default_cursor_color;
      cursor_color_set = default_cursor_color_set;
      break;
    default:
      break;
  }
}

void Terminal::osc_color(int which, const std::string& spec, bool bel) {
  const char* end = bel ? "\x07" : "\x1b\\";
  if (spec == "?") {
    Rgb c = which == 10 ? fg : which == 11 ? bg : (cursor_color_set ? cursor_color : fg);
    reply("\x1b]" + std::to_string(which) + ";" + color_report(c) + end);
    return;
  }
  Rgb c;
  if (!parse_color_spec(spec, c)) return;
  if (which == 10) fg = c;
  else if (which == 11) bg = c;
  else {
    cursor_color = c;
    cursor_color_set = true;
  }
  all_dirty = true;
}

void Terminal::osc_palette(const std::string& rest, bool bel) {
  const char* end = bel ? "\x07" : "\x1b\\";
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t a = rest.find(';', pos);
    if (a == std::string::npos) return;
    size_t b = rest.find(';', a + 1);
    std::string idx = rest.substr(pos, a - pos);
    std::string spec = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (idx.empty() || idx.size() > 3 || idx.find_first_not_of("0123456789") != std::string::npos) return;
    int k = std::stoi(idx);
    if (k > 255) return;
    if (spec == "?") {
      reply("\x1b]4;" + idx + ";" + color_report(palette[k]) + end);
    } else {
      Rgb c;
      if (parse_color_spec(spec, c)) {
        palette[k] = c;
        all_dirty = true;
      }
    }
    if (b == std::string::npos) return;
    pos = b + 1;
  }
}

void Terminal::osc_clipboard(const std::string& rest) {
  size_t semi = rest.find(';');
  if (semi == std::string::npos) return;
  std::string_view sel(rest.data(), semi);
  std::string_view payload(rest.data() + semi + 1, rest.size() - semi - 1);
  if (payload == "?") return;  // reading the clipboard is never allowed
  if (payload.size() > 1024 * 1024) return;
  uint32_t target = 0;
  if (!sel.empty() && sel.find('c') == std::string_view::npos &&
      (sel.find('p') != std::string_view::npos || sel.find('s') != std::string_view::npos))
    target = 1;
  ClipboardWrite w{target, {}};
  if (!base64_decode(payload, w.data)) return;
  if (on_clipboard) on_clipboard(w);
}

}  // namespace vt

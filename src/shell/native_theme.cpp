#include "native_theme.h"

namespace tavik {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of a Unicode white-space character at the start (or, with `back`,
// the end) of `s`; 0 when there is none.
size_t space_at(std::string_view s, bool back) {
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = back ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : kMulti) {
    if (back ? s.ends_with(m) : s.starts_with(m)) return m.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (size_t n = space_at(s, false)) s.remove_prefix(n);
  while (size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 3 && s.size() != 6) return std::nullopt;
  int d[6];
  for (size_t i = 0; i < s.size(); ++i) {
    d[i] = hex(s[i]);
    if (d[i] < 0) return std::nullopt;
  }
  if (s.size() == 3) return std::array<uint8_t, 3>{uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17)};
  return std::array<uint8_t, 3>{uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5])};
}

std::optional<std::array<uint8_t, 4>> parse_window_color(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  if (s.empty() || s.front() != '#') return std::nullopt;
  s.remove_prefix(1);
  if (s.size() != 3 && s.size() != 6 && s.size() != 8) return std::nullopt;
  int d[8];
  for (size_t i = 0; i < s.size(); ++i) {
    d[i] = hex(s[i]);
    if (d[i] < 0) return std::nullopt;
  }
  if (s.size() == 3) return std::array<uint8_t, 4>{uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17), 255};
  uint8_t a = s.size() == 8 ? uint8_t(d[6] * 16 + d[7]) : 255;
  return std::array<uint8_t, 4>{uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]), a};
}

}  // namespace tavik

/*
 * Turns colour texts into bytes: both parsers trim white space, check the digit count, convert
 * digit by digit through one helper and answer nullopt at the first thing that does not fit.
 */
#include "native_theme.h"

#include "core/utf8.h"

namespace tavik {
namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  // The count is checked before the loop because d has room for six digits only.
  if (s.size() != 3 && s.size() != 6) return std::nullopt;
  int d[6];
  for (size_t i = 0; i < s.size(); ++i) {
    d[i] = hex(s[i]);
    if (d[i] < 0) return std::nullopt;
  }
  // A short digit d stands for dd, and d * 16 + d is d * 17: "a" gives 10 * 17 = 170, which is
  // 0xaa.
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
  // Six digits mean opaque; a fourth pair "80" gives 8 * 16 + 0 = 128.
  uint8_t a = s.size() == 8 ? uint8_t(d[6] * 16 + d[7]) : 255;
  return std::array<uint8_t, 4>{uint8_t(d[0] * 16 + d[1]), uint8_t(d[2] * 16 + d[3]), uint8_t(d[4] * 16 + d[5]), a};
}

}  // namespace tavik

/*
 * Pins down two colour parsers that differ in strictness: one for plain hex colours giving RGB,
 * one for window backgrounds giving RGBA.
 */
#include "shell/native_theme.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(NativeTheme, HexColours) {
  using RGB = std::array<uint8_t, 3>;
  struct Case {
    const char* text;
    std::optional<RGB> rgb;
  };
  // Three digits are doubled, so "#ABC" reads as AA BB CC, 170 187 204. Leading "#" signs may be
  // missing or repeated, and surrounding whitespace is dropped, including U+00A0 and U+3000. Eight
  // digits are refused here.
  Case cases[] = {
      {"#ABC", RGB{170, 187, 204}}, {"#aabbcc", RGB{170, 187, 204}}, {"\t#1e1e1e ", RGB{30, 30, 30}},
      {"fff", RGB{255, 255, 255}},  {"##fff", RGB{255, 255, 255}},   {"\xC2\xA0#000\xE3\x80\x80", RGB{0, 0, 0}},
      {"#ff000080", std::nullopt},  {"#abcd", std::nullopt},         {"#abcde", std::nullopt},
      {"", std::nullopt},           {"#", std::nullopt},             {"#12g", std::nullopt},
      {"abc#", std::nullopt},       {"#\xC3\xA9\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.rgb) << c.text;
}

// Exactly one "#" is required here, and eight digits carry alpha last; shorter forms get alpha
// 255.
TEST(NativeTheme, WindowBackgroundForm) {
  using RGBA = std::array<uint8_t, 4>;
  EXPECT_EQ(parse_window_color(" #1E1E1E "), (RGBA{30, 30, 30, 255}));
  EXPECT_EQ(parse_window_color("#abc"), (RGBA{170, 187, 204, 255}));
  EXPECT_EQ(parse_window_color("#11223344"), (RGBA{0x11, 0x22, 0x33, 0x44}));
  EXPECT_FALSE(parse_window_color("1e1e1e"));
  EXPECT_FALSE(parse_window_color("#12345"));
  EXPECT_FALSE(parse_window_color("#xyz"));
  EXPECT_FALSE(parse_window_color("##abc"));
}

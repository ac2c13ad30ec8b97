/*
 * Checks sprite_glyph, which draws a character from its code point as a coverage bitmap of the
 * requested cell size, and the helpers fill_rect and round_to_int. A bitmap holds one byte per
 * pixel, row after row, from 0 for no ink to 255 for full ink. Many shape tests turn it into text
 * through draw and picture and compare that with a drawing built by lines or rows_of; others
 * compare the bytes. Expected shapes are bound to their cell size, because rounding decides which
 * pixels get ink.
 */
#include "render/procedural.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace {

// One text line per bitmap row: '#' full ink, '.' none, '+' anything between.
std::string picture(const Coverage& bits, size_t w, size_t h) {
  std::string out;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t v = bits[y * w + x];
      out += v == 255 ? '#' : v == 0 ? '.' : '+';
    }
    out += '\n';
  }
  return out;
}

std::string draw(uint32_t cp, size_t w, size_t h) {
  auto bits = sprite_glyph(cp, w, h);
  // A missing bitmap becomes the text none, which cannot equal a drawing, so the comparison fails
  // readably instead of dereferencing an empty optional.
  if (!bits) return "none";
  EXPECT_EQ(bits->size(), w * h);
  return picture(*bits, w, h);
}

std::string lines(std::initializer_list<const char*> rows) {
  std::string out;
  for (const char* r : rows) out += std::string(r) + "\n";
  return out;
}

// Rows [y0, y1) of a w-wide cell are `row`, the others `other`.
std::string rows_of(size_t w, size_t h, size_t y0, size_t y1, const std::string& row, const std::string& other) {
  std::string out;
  for (size_t y = 0; y < h; ++y) out += (y >= y0 && y < y1 ? row : other) + "\n";
  (void)w;
  return out;
}

TEST(SpriteGlyph, AnswersNoneOutsideItsFamiliesAndForEmptyCells) {
  // Apart from 0x41, these are the neighbours just outside the drawn ranges 2500–259F, 2800–28FF
  // and E0B0–E0B7, to catch bounds that are off by one.
  for (uint32_t cp : {0x24FFu, 0x25A0u, 0xE0B8u, 0x41u, 0x27FFu, 0x2900u, 0xE0AFu}) {
    EXPECT_FALSE(sprite_glyph(cp, 8, 16)) << std::hex << cp;
  }
  for (uint32_t cp : {0x2500u, 0x2588u, 0x2801u, 0xE0B0u}) {
    EXPECT_FALSE(sprite_glyph(cp, 0, 16)) << std::hex << cp;
    EXPECT_FALSE(sprite_glyph(cp, 8, 0)) << std::hex << cp;
  }
}

TEST(SpriteGlyph, DrawsEveryCodepointOfTheFourFamilies) {
  int drawn = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (sprite_glyph(cp, 2, 2)) ++drawn;
  }
  // 128 box-drawing characters, 32 block elements, 256 braille patterns and 8 from E0B0 to E0B7
  // make 424. A bitmap without ink still counts, as with U+2800.
  EXPECT_EQ(drawn, 424);
}

TEST(SpriteGlyph, BrailleDotCoverage) {
  auto blank = sprite_glyph(0x2800, 8, 16);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, Coverage(8 * 16, 0));

  // Dot 1 in an 8 × 16 cell: centre (2, 2), radius 1.68.
  auto dot = sprite_glyph(0x2801, 8, 16);
  ASSERT_TRUE(dot);
  // The values fit radius + 0.5 − distance between pixel centre and dot centre, clamped to 0..1,
  // times 255, fraction dropped. Pixel (0, 0) has its centre at (0.5, 0.5), 2.1213 away: 1.68 +
  // 0.5 − 2.1213 = 0.0587, giving 14. Pixel (1, 0) is 1.581 away: 0.599, giving 152.
  const uint8_t expected[4][4] = {{14, 152, 152, 14}, {152, 255, 255, 152}, {152, 255, 255, 152}, {14, 152, 152, 14}};
  for (size_t y = 0; y < 16; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const uint8_t want = (x < 4 && y < 4) ? expected[y][x] : 0;
      EXPECT_EQ((*dot)[y * 8 + x], want) << "pixel " << x << "," << y;
    }
  }

  // All eight dots: the centre of each grid position is full ink.
  auto all = sprite_glyph(0x28FF, 8, 16);
  ASSERT_TRUE(all);
  for (int col = 0; col < 2; ++col) {
    for (int row = 0; row < 4; ++row) {
      const size_t x = static_cast<size_t>(col * 4 + 2), y = static_cast<size_t>(row * 4 + 2);
      EXPECT_EQ((*all)[y * 8 + x], 255) << col << "," << row;
    }
  }
}

TEST(SpriteGlyph, BrailleBitsFollowTheDotNumbering) {
  // bit i of the offset → (column, row) of its dot, checked at the dot centre.
  const int grid[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}};
  for (int bit = 0; bit < 8; ++bit) {
    auto bits = sprite_glyph(0x2800 + (1u << bit), 8, 16);
    ASSERT_TRUE(bits);
    int lit = 0;
    for (int col = 0; col < 2; ++col)
      for (int row = 0; row < 4; ++row)
        if ((*bits)[static_cast<size_t>(row * 4 + 2) * 8 + static_cast<size_t>(col * 4 + 2)] == 255) {
          ++lit;
          EXPECT_EQ(col, grid[bit][0]) << "bit " << bit;
          EXPECT_EQ(row, grid[bit][1]) << "bit " << bit;
        }
    EXPECT_EQ(lit, 1) << "bit " << bit;
  }
}

// Half of 9 is 4.5 and rounds to 5, so the left half has columns 0 to 4 and the right half the
// other four. Half of 17 is 8.5 and rounds to 9 rows, which the lower half counts from the bottom:
// 17 − 9 = 8, hence the shared row.
TEST(SpriteGlyph, BlockHalvesInAnOddCell) {
  // Left and right halves tile exactly; upper and lower halves share row 8.
  EXPECT_EQ(draw(0x258C, 9, 17), rows_of(9, 17, 0, 17, "#####....", ""));
  EXPECT_EQ(draw(0x2590, 9, 17), rows_of(9, 17, 0, 17, ".....####", ""));
  EXPECT_EQ(draw(0x2580, 9, 17), rows_of(9, 17, 0, 9, "#########", "........."));
  EXPECT_EQ(draw(0x2584, 9, 17), rows_of(9, 17, 8, 17, "#########", "........."));
}

TEST(SpriteGlyph, BlockEighthsFullAndShades) {
  EXPECT_EQ(draw(0x2581, 8, 3), rows_of(8, 3, 0, 0, "", "........"));  // round(3 × 0.125) = 0
  EXPECT_EQ(draw(0x2588, 8, 16), rows_of(8, 16, 0, 16, "########", ""));
  // An eighth of 16 rows is 2. Lower blocks grow from the bottom, so U+2581 starts at row 16 − 2 =
  // 14 and U+2587, seven eighths, at 16 − 14 = 2.
  EXPECT_EQ(draw(0x2581, 8, 16), rows_of(8, 16, 14, 16, "########", "........"));
  EXPECT_EQ(draw(0x2587, 8, 16), rows_of(8, 16, 2, 16, "########", "........"));
  EXPECT_EQ(draw(0x2594, 8, 16), rows_of(8, 16, 0, 2, "########", "........"));
  EXPECT_EQ(draw(0x2589, 8, 16), rows_of(8, 16, 0, 16, "#######.", ""));
  EXPECT_EQ(draw(0x258F, 8, 16), rows_of(8, 16, 0, 16, "#.......", ""));
  EXPECT_EQ(draw(0x2595, 8, 16), rows_of(8, 16, 0, 16, ".......#", ""));
  // Shades are one even value over the whole cell, in quarters of 256, not a pattern of dots.
  const std::pair<uint32_t, uint8_t> shades[] = {{0x2591, 64}, {0x2592, 128}, {0x2593, 192}};
  for (auto [cp, value] : shades) {
    auto bits = sprite_glyph(cp, 8, 16);
    ASSERT_TRUE(bits);
    EXPECT_EQ(*bits, Coverage(8 * 16, value)) << std::hex << cp;
  }
}

TEST(SpriteGlyph, QuadrantCells) {
  // 8 × 4: qx = 4, qy = 2.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x2596, "........\n........\n####....\n####....\n"}, {0x2597, "........\n........\n....####\n....####\n"},
      {0x2598, "####....\n####....\n........\n........\n"}, {0x2599, "####....\n####....\n########\n########\n"},
      {0x259A, "####....\n####....\n....####\n....####\n"}, {0x259B, "########\n########\n####....\n####....\n"},
      {0x259C, "########\n########\n....####\n....####\n"}, {0x259D, "....####\n....####\n........\n........\n"},
      {0x259E, "....####\n....####\n####....\n####....\n"}, {0x259F, "....####\n....####\n########\n########\n"},
  };
  for (auto [cp, want] : cases) EXPECT_EQ(draw(cp, 8, 4), want) << std::hex << cp;
}

TEST(SpriteGlyph, LightBoxPiecesIn9x19) {
  // t = 1, hw = 4, hh = 9.
  EXPECT_EQ(draw(0x253C, 9, 19), lines({"....#....", "....#....", "....#....", "....#....", "....#....",
                                         "....#....", "....#....", "....#....", "....#....", "#########",
                                         "....#....", "....#....", "....#....", "....#....", "....#....",
                                         "....#....", "....#....", "....#....", "....#...."}));
  // Both arms start t before the centre so that they cross in the corner: the right arm from
  // column 4 − 1 = 3, the down arm from row 9 − 1 = 8.
  EXPECT_EQ(draw(0x250C, 9, 19), lines({".........", ".........", ".........", ".........", ".........",
                                         ".........", ".........", ".........", "....#....", "...######",
                                         "....#....", "....#....", "....#....", "....#....", "....#....",
                                         "....#....", "....#....", "....#....", "....#...."}));
}

TEST(SpriteGlyph, HeavyAndMixedBoxPieces) {
  // 9 × 21: t = 2, heavy 4; hw = 4, hh = 10.
  const std::string heavy = draw(0x2501, 9, 21);
  // Strokes are centred on hh = 10: the heavy one covers rows 8 to 11, the light one below rows 9
  // and 10.
  EXPECT_EQ(heavy, rows_of(9, 21, 8, 12, "#########", "........."));
  EXPECT_EQ(draw(0x2500, 9, 21), rows_of(9, 21, 9, 11, "#########", "........."));
  // U+257C: light left to 1 + t beyond the centre, heavy right from hw − t.
  EXPECT_EQ(draw(0x257C, 9, 21), lines({".........", ".........", ".........", ".........", ".........",
                                         ".........", ".........", ".........", "..#######", "#########",
                                         "#########", "..#######", ".........", ".........", ".........",
                                         ".........", ".........", ".........", ".........", ".........",
                                         "........."}));
}

TEST(SpriteGlyph, LightStrokeDependsOnHeightAlone) {
  // The pairs fit round(h / 14) with halves rounded up: 20 gives 1.43 and so 1, 21 gives 1.5 and
  // so 2.
  const std::pair<size_t, size_t> cases[] = {{17, 1}, {19, 1}, {20, 1}, {21, 2}, {28, 2}, {35, 3}};
  for (auto [h, t] : cases) {
    for (uint32_t cp : {0x2500u, 0x2501u}) {
      auto bits = sprite_glyph(cp, 9, h);
      ASSERT_TRUE(bits);
      size_t rows = 0;
      for (size_t y = 0; y < h; ++y) rows += (*bits)[y * 9] == 255;
      EXPECT_EQ(rows, cp == 0x2500 ? t : 2 * t) << "height " << h << " cp " << std::hex << cp;
    }
  }
}

TEST(SpriteGlyph, DoubleBoxPieces) {
  // ╔ in 9 × 19: right arm rows 7 and 10 from column 3; down arm columns 2 and
  // 5 from row 8. Not mitred: the outer strokes leave the corner open.
  EXPECT_EQ(draw(0x2554, 9, 19), lines({".........", ".........", ".........", ".........", ".........",
                                         ".........", ".........", "...######", "..#..#...", "..#..#...",
                                         "..#######", "..#..#...", "..#..#...", "..#..#...", "..#..#...",
                                         "..#..#...", "..#..#...", "..#..#...", "..#..#..."}));
  EXPECT_EQ(draw(0x2550, 9, 19), lines({".........", ".........", ".........", ".........", ".........",
                                         ".........", ".........", "#########", ".........", ".........",
                                         "#########", ".........", ".........", ".........", ".........",
                                         ".........", ".........", ".........", "........."}));
}

TEST(SpriteGlyph, DashedBoxPieces) {
  EXPECT_EQ(draw(0x2505, 9, 19), rows_of(9, 19, 8, 10, "##.##.##.", "........."));
  // Dash starts lie 8 / 3 apart and are rounded: 0, 2.67 and 5.33 become 0, 3 and 5. Each dash is
  // 2 wide, so the second and third touch.
  EXPECT_EQ(draw(0x2504, 8, 16), rows_of(8, 16, 8, 9, "##.####.", "........"));
  // Vertical, three dashes over h = 16: [0, 3), [5, 8), [11, 14).
  std::string want;
  for (int y = 0; y < 16; ++y) want += (y < 3 || (y >= 5 && y < 8) || (y >= 11 && y < 14)) ? "....#...\n" : "........\n";
  EXPECT_EQ(draw(0x2506, 8, 16), want);
  // Two dashes, U+254C, w = 10: seg 5, dash 3.
  EXPECT_EQ(draw(0x254C, 10, 16), rows_of(10, 16, 8, 9, "###..###..", ".........."));
}

TEST(SpriteGlyph, ArcCorner) {
  // ╭ in 9 × 19, R = 4: segment (8, 9), arc to (4, 13) through (7, 11),
  // column 4 from row 13 down, centre pixel (4, 9).
  auto bits = sprite_glyph(0x256D, 9, 19);
  ASSERT_TRUE(bits);
  auto at = [&](int x, int y) { return (*bits)[static_cast<size_t>(y) * 9 + static_cast<size_t>(x)]; };
  EXPECT_EQ(at(8, 9), 255);
  EXPECT_EQ(at(7, 11), 255);
  EXPECT_EQ(at(4, 13), 255);
  EXPECT_EQ(at(4, 9), 255);
  for (int y = 13; y < 19; ++y) EXPECT_EQ(at(4, y), 255) << y;
  // Nothing above row 9 or left of column 4.
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 9; ++x)
      if (y < 9 || x < 4) {
        EXPECT_EQ(at(x, y), 0) << x << "," << y;
      }
  EXPECT_EQ(draw(0x256D, 9, 19), lines({".........", ".........", ".........", ".........", ".........",
                                         ".........", ".........", ".........", ".........", "....#...#",
                                         "........#", ".......##", "......##.", "....###..", "....#....",
                                         "....#....", "....#....", "....#....", "....#...."}));
}

TEST(SpriteGlyph, PowerlineTriangles) {
  auto solid = sprite_glyph(0xE0B0, 9, 19);
  ASSERT_TRUE(solid);
  for (size_t x = 0; x < 9; ++x) {
    EXPECT_EQ((*solid)[9 * 9 + x], 255) << x;
    EXPECT_EQ((*solid)[0 * 9 + x], 0) << x;
    EXPECT_EQ((*solid)[18 * 9 + x], 0) << x;
  }
  auto outline = sprite_glyph(0xE0B1, 9, 19);
  ASSERT_TRUE(outline);
  for (size_t y = 0; y < 19; ++y) {
    // col starts at 99, outside the cell, so a row without full ink cannot pass as column 0 or 8.
    size_t inked = 0, col = 99;
    for (size_t x = 0; x < 9; ++x)
      if ((*outline)[y * 9 + x] == 255) ++inked, col = x;
    EXPECT_EQ(inked, (y >= 1 && y <= 17) ? 1u : 0u) << "row " << y;
    if (y == 1 || y == 17) {
      EXPECT_EQ(col, 0u);
    }
    if (y == 9) {
      EXPECT_EQ(col, 8u);
    }
  }
  // The left-pointing shapes mirror the right-pointing ones.
  for (auto [right, left] : {std::pair{0xE0B0u, 0xE0B2u}, {0xE0B1u, 0xE0B3u}, {0xE0B4u, 0xE0B6u}, {0xE0B5u, 0xE0B7u}}) {
    // Column x of one shape must equal column 8 − x of the other, partial ink included.
    auto a = sprite_glyph(right, 9, 19), b = sprite_glyph(left, 9, 19);
    ASSERT_TRUE(a && b);
    for (size_t y = 0; y < 19; ++y)
      for (size_t x = 0; x < 9; ++x) EXPECT_EQ((*a)[y * 9 + x], (*b)[y * 9 + (8 - x)]) << std::hex << left;
  }
}

TEST(FillRect, ClampsToTheBitmap) {
  Coverage bits(4 * 3, 0);
  // Bounds are x0, y0, x1, y1 with the ends excluded. This call is cut to columns 0 and 1 of row
  // 0, the next to the single pixel (3, 2).
  fill_rect(bits, 4, 3, -5, -5, 2, 1);
  fill_rect(bits, 4, 3, 3, 2, 100, 100);
  fill_rect(bits, 4, 3, 2, 0, 2, 3);  // empty
  // Lies wholly left of the bitmap and must add nothing. Taking the height before clamping would
  // overflow, as INT32_MAX − INT32_MIN does not fit in 32 bits.
  fill_rect(bits, 4, 3, INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MAX);
  EXPECT_EQ(picture(bits, 4, 3), "##..\n....\n...#\n");
}

TEST(RoundToInt, HalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_to_int(1.5f), 2);
  EXPECT_EQ(round_to_int(-1.5f), -2);
  EXPECT_EQ(round_to_int(2.49f), 2);
  // Converting NaN or a float outside the integer's range is undefined in C++, so such values need
  // handling before the cast: large ones stop at the nearest limit and NaN gives 0.
  EXPECT_EQ(round_to_int(1e20f), INT32_MAX);
  EXPECT_EQ(round_to_int(-1e20f), INT32_MIN);
  EXPECT_EQ(round_to_int(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace tavik

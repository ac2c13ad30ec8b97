/*
 * Turns a code point and a cell size into a coverage bitmap by arithmetic alone. sprite_glyph
 * picks the family from the code range, makes a zeroed bitmap, and passes it with the shared
 * measures in a Cell to one draw function. Lines, arcs, diagonals and solid blocks are built from
 * fill_rect, which clips, so their coordinates may fall outside the cell; braille dots and
 * separators are worked out pixel by pixel. The draw functions index tables by code point without
 * a range check and rely on sprite_glyph to have chosen the right one.
 */
#include "render/procedural.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace tavik {
namespace {

// The values are the digits of kArmTable, which arms_of casts directly; renumbering one means
// rewriting the table.
enum Arm : uint8_t { kNone = 0, kLight = 1, kHeavy = 2, kDouble = 3 };

// Arms of U+2500..U+257F, four digits each in the order up, right, down,
// left, read off the Unicode character names. Arcs and diagonals are zero:
// they have their own drawing.
constexpr char kArmTable[] =
    "0101 0202 1010 2020 0101 0202 1010 2020 "  // U+2500
    "0101 0202 1010 2020 0110 0210 0120 0220 "  // U+2508
    "0011 0012 0021 0022 1100 1200 2100 2200 "  // U+2510
    "1001 1002 2001 2002 1110 1210 2110 1120 "  // U+2518
    "2120 2210 1220 2220 1011 1012 2011 1021 "  // U+2520
    "2021 2012 1022 2022 0111 0112 0211 0212 "  // U+2528
    "0121 0122 0221 0222 1101 1102 1201 1202 "  // U+2530
    "2101 2102 2201 2202 1111 1112 1211 1212 "  // U+2538
    "2111 1121 2121 2112 2211 1122 1221 2212 "  // U+2540
    "1222 2122 2221 2222 0101 0202 1010 2020 "  // U+2548
    "0303 3030 0310 0130 0330 0013 0031 0033 "  // U+2550
    "1300 3100 3300 1003 3001 3003 1310 3130 "  // U+2558
    "3330 1013 3031 3033 0313 0131 0333 1303 "  // U+2560
    "3101 3303 1313 3131 3333 0000 0000 0000 "  // U+2568
    "0000 0000 0000 0000 0001 1000 0100 0010 "  // U+2570
    "0002 2000 0200 0020 0201 1020 0102 2010 "  // U+2578
    ;

// The field order matches the digit order in the table, because arms_of fills it by position.
struct Arms {
  Arm up, right, down, left;
};

// An entry is four digits and a space, hence the 5. U+250C is entry 12, at byte 60: 0110, light
// arms to the right and down.
Arms arms_of(uint32_t cp) {
  const char* e = kArmTable + (cp - 0x2500) * 5;
  return {Arm(e[0] - '0'), Arm(e[1] - '0'), Arm(e[2] - '0'), Arm(e[3] - '0')};
}

// Dashed characters have the same arms in the table as solid lines, so only this count tells them
// apart; 0 means solid.
int dash_count(uint32_t cp) {
  if (cp >= 0x2504 && cp <= 0x2507) return 3;
  if (cp >= 0x2508 && cp <= 0x250B) return 4;
  if (cp >= 0x254C && cp <= 0x254F) return 2;
  return 0;
}

// Bit 1 upper left, 2 upper right, 4 lower left, 8 lower right.
constexpr uint8_t kQuadrants[10] = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14};

// (column, row) of braille dot bits 0..7.
constexpr int kBrailleDots[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3}};

// Borrows the bitmap and must not outlive it. Sizes are kept unsigned for indexing and signed for
// coordinates, which can go below zero.
struct Cell {
  Coverage& bits;
  size_t w, h;
  int32_t iw, ih;  // w, h as signed pixel coordinates
  // Halves are rounded down, so a width of 9 gives 4. Line and arc strokes are placed from this
  // centre, which makes them meet across cells of one size.
  int32_t hw, hh;  // integer centre
  int32_t t;       // light stroke

  void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { fill_rect(bits, w, h, x0, y0, x1, y1); }
};

// A fourteenth of the height, at least one pixel: height 20 gives 1, height 28 gives 2.
int32_t light_stroke(size_t h) { return std::max(round_to_int(static_cast<float>(h) / 14.0f), 1); }

// Saturates, so a huge size cannot turn negative when it becomes signed.
int32_t clamp_coord(size_t v) {
  return static_cast<int32_t>(std::min<size_t>(v, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
}

void draw_lines(Cell& c, uint32_t cp) {
  const Arms a = arms_of(cp);
  const int32_t t = c.t;
  const int dashes = dash_count(cp);

  // Band across the axis of an arm: [lo, lo + k), or two bands for double.
  auto horizontal = [&](Arm arm, int32_t x0, int32_t x1) {
    if (arm == kNone) return;
    if (arm == kDouble) {
      // With t = 1 and the centre at 10, the bands are rows 8 and 11, leaving a gap of 2t between
      // them.
      c.rect(x0, c.hh - 2 * t, x1, c.hh - t);
      c.rect(x0, c.hh + t, x1, c.hh + 2 * t);
      return;
    }
    // With t = 1 and the centre at 10, a light stroke is row 10 and a heavy one rows 9 and 10, so
    // the two weights overlap where they meet.
    const int32_t k = arm == kHeavy ? 2 * t : t;
    c.rect(x0, c.hh - k / 2, x1, c.hh - k / 2 + k);
  };
  // The same offsets as horizontal with the axes exchanged; changing one without the other would
  // misalign the joints.
  auto vertical = [&](Arm arm, int32_t y0, int32_t y1) {
    if (arm == kNone) return;
    if (arm == kDouble) {
      c.rect(c.hw - 2 * t, y0, c.hw - t, y1);
      c.rect(c.hw + t, y0, c.hw + 2 * t, y1);
      return;
    }
    const int32_t k = arm == kHeavy ? 2 * t : t;
    c.rect(c.hw - k / 2, y0, c.hw - k / 2 + k, y1);
  };

  if (dashes > 0) {
    const bool across = a.left != kNone || a.right != kNone;
    // Both arms of a dashed character have the same weight, so either one will do.
    const Arm arm = across ? (a.left != kNone ? a.left : a.right) : (a.up != kNone ? a.up : a.down);
    const float extent = static_cast<float>(across ? c.w : c.h);
    // A width of 12 with three dashes gives segments of 4 and dashes of 2, starting at 0, 4 and 8.
    // The gap after the last dash carries the rhythm into the next cell.
    const float seg = std::max(extent / static_cast<float>(dashes), 1.0f);
    const int32_t dash = std::max(round_to_int(0.6f * seg), 1);
    for (int i = 0; i < dashes; ++i) {
      const int32_t start = round_to_int(static_cast<float>(i) * seg);
      if (across)
        horizontal(arm, start, start + dash);
      else
        vertical(arm, start, start + dash);
    }
    // Going on to the solid arms would fill the gaps.
    return;
  }

  // Each arm runs from its edge to t beyond the centre, whatever its weight;
  // the overlap of the extents closes the joints.
  horizontal(a.left, 0, c.hw + t);
  // With width 10 and t = 1, the left arm covers columns 0 to 5 and the right arm 4 to 9.
  horizontal(a.right, c.hw - t, c.iw);
  vertical(a.up, 0, c.hh + t);
  vertical(a.down, c.hh - t, c.ih);
}

void draw_arc(Cell& c, uint32_t cp) {
  const int32_t t = c.t;
  // right and down name the edges the strokes run to: U+256D right and down, U+256E left and down,
  // U+256F left and up, U+2570 right and up.
  const bool right = cp == 0x256D || cp == 0x2570;
  const bool down = cp == 0x256D || cp == 0x256E;
  // The shorter half limits the radius, and a straight piece covers the rest of the longer axis:
  // in a 10 by 20 cell r is 5, and a downward stroke is straight from row 15.
  const int32_t r = std::max(std::min(c.hw, c.hh), 1);
  // The same offset as a light stroke in draw_lines, so arcs meet straight lines in the next cell.
  const int32_t bx = c.hw - t / 2;  // left edge of the vertical stroke
  const int32_t by = c.hh - t / 2;  // top edge of the horizontal stroke

  if (right)
    c.rect(c.hw + r, by, c.iw, by + t);
  else
    c.rect(0, by, c.hw - r, by + t);
  if (down)
    c.rect(bx, c.hh + r, bx + t, c.ih);
  else
    c.rect(bx, 0, bx + t, c.hh - r);

  // A quarter circle about the cell centre joins the inner segment ends.
  const int32_t steps = std::max(8 * r, 8);
  const float radius = static_cast<float>(r);
  for (int32_t i = 0; i <= steps; ++i) {
    const float theta = (static_cast<float>(i) / static_cast<float>(steps)) * (std::numbers::pi_v<float> / 2.0f);
    const int32_t dx = round_to_int(radius * std::cos(theta));
    const int32_t dy = round_to_int(radius * std::sin(theta));
    const int32_t x = bx + (right ? dx : -dx);
    const int32_t y = by + (down ? dy : -dy);
    c.rect(x, y, x + t, y + t);
  }
  c.rect(bx, by, bx + t, by + t);
}

// Draws one strip, t wide, in each pixel row. U+2573 passes both tests and gets both diagonals.
void draw_diagonal(Cell& c, uint32_t cp) {
  const int32_t t = c.t;
  // At least 1, so a cell one row high does not divide by zero.
  const float last_row = static_cast<float>(std::max<size_t>(c.h - 1, 1));
  const float last_col = static_cast<float>(c.w - 1);
  for (int32_t y = 0; y < c.ih; ++y) {
    const float v = static_cast<float>(y) / last_row;
    if (cp == 0x2571 || cp == 0x2573) {
      // Runs from the last column in the top row to column 0 in the bottom row; the other diagonal
      // uses v itself and runs the opposite way.
      const int32_t x = round_to_int((1.0f - v) * last_col);
      c.rect(x - t / 2, y, x - t / 2 + t, y + 1);
    }
    if (cp == 0x2572 || cp == 0x2573) {
      const int32_t x = round_to_int(v * last_col);
      c.rect(x - t / 2, y, x - t / 2 + t, y + 1);
    }
  }
}

// n eighths of a size, the product in single precision.
int32_t eighths(int n, size_t size) {
  // Halves round up: three eighths of 20 is 7.5, which gives 8 pixels.
  return round_to_int(static_cast<float>(n) * static_cast<float>(size) * 0.125f);
}

void draw_block(Cell& c, uint32_t cp) {
  const int32_t w = c.iw, h = c.ih;
  if (cp == 0x2580) {
    c.rect(0, 0, w, std::min(eighths(4, c.h), h));
  } else if (cp >= 0x2581 && cp <= 0x2587) {
    // The offset from U+2580 is the number of eighths, filled from the bottom: U+2583 in a height
    // of 20 covers rows 12 to 19.
    c.rect(0, std::max(h - eighths(static_cast<int>(cp - 0x2580), c.h), 0), w, h);
  } else if (cp == 0x2588) {
    c.rect(0, 0, w, h);
  } else if (cp >= 0x2589 && cp <= 0x258F) {
    // Here the code points count down, from seven eighths at U+2589 to one eighth at U+258F.
    c.rect(0, 0, std::min(eighths(static_cast<int>(0x2590 - cp), c.w), w), h);
  } else if (cp == 0x2590) {
    // Starts at the column where the left half block ends. At width 9 the left half takes 5
    // columns and this one the other 4, with no overlap.
    c.rect(eighths(4, c.w), 0, w, h);
  } else if (cp >= 0x2591 && cp <= 0x2593) {
    // Shades are an even partial coverage of 64, 128 or 192 over the whole cell, not a dot
    // pattern.
    std::memset(c.bits.data(), static_cast<int>(64 * (cp - 0x2590)), c.bits.size());
  } else if (cp == 0x2594) {
    c.rect(0, 0, w, std::min(eighths(1, c.h), h));
  } else if (cp == 0x2595) {
    c.rect(std::max(w - eighths(1, c.w), 0), 0, w, h);
  } else {
    // The branches above leave only U+2596 to U+259F, which are the table's ten entries. U+2599 is
    // entry 3, mask 13 = 1 + 4 + 8: all but the upper right.
    const uint8_t mask = kQuadrants[cp - 0x2596];
    // All four quadrants share these two edges, so they neither overlap nor leave a seam.
    const int32_t qx = eighths(4, c.w), qy = eighths(4, c.h);
    if (mask & 1) c.rect(0, 0, qx, qy);
    if (mask & 2) c.rect(qx, 0, w, qy);
    if (mask & 4) c.rect(0, qy, qx, h);
    if (mask & 8) c.rect(qx, qy, w, h);
  }
}

void draw_braille(Cell& c, uint32_t cp) {
  // The cell is divided into two columns and four rows, with a dot in the middle of each part.
  const float sx = std::max(static_cast<float>(c.w) * 0.5f, 1.0f);
  const float sy = std::max(static_cast<float>(c.h) * 0.25f, 1.0f);
  const float r = std::max(std::min(sx, sy) * 0.42f, 1.0f);
  const uint32_t dots = cp - 0x2800;
  for (int bit = 0; bit < 8; ++bit) {
    // In a 10 by 20 cell, U+2840 has only bit 6 set: column 0, row 3, so its centre is at 2.5,
    // 17.5.
    if (!(dots & (1u << bit))) continue;
    const float cx = (static_cast<float>(kBrailleDots[bit][0]) + 0.5f) * sx;
    const float cy = (static_cast<float>(kBrailleDots[bit][1]) + 0.5f) * sy;
    // The box reaches a pixel past the radius to take in the soft edge. It is clipped to the cell
    // because the write below has no bounds check.
    const int32_t x0 = std::max(static_cast<int32_t>(std::floor(cx - r - 1.0f)), 0);
    const int32_t x1 = std::min(static_cast<int32_t>(std::ceil(cx + r + 1.0f)), c.iw);
    const int32_t y0 = std::max(static_cast<int32_t>(std::floor(cy - r - 1.0f)), 0);
    const int32_t y1 = std::min(static_cast<int32_t>(std::ceil(cy + r + 1.0f)), c.ih);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - cx;
        const float dy = static_cast<float>(y) + 0.5f - cy;
        const float d = std::sqrt(dx * dx + dy * dy);
        // Full ink up to half a pixel inside the radius, none from half a pixel outside; a pixel
        // centre exactly on the radius gets 127.
        const auto cover = static_cast<uint8_t>(std::floor(255.0f * std::clamp(r + 0.5f - d, 0.0f, 1.0f)));
        uint8_t& px = c.bits[static_cast<size_t>(y) * c.w + static_cast<size_t>(x)];
        // In tiny cells the dots' boxes overlap, and the maximum keeps one dot from erasing
        // another.
        px = std::max(px, cover);
      }
    }
  }
}

// Tests each pixel's centre against the shape and writes full ink or nothing, so these edges are
// not softened.
void draw_powerline(Cell& c, uint32_t cp) {
  const float W = static_cast<float>(c.w);
  const float H = static_cast<float>(c.h);
  const float T = std::max(std::round(H / 14.0f), 1.0f);
  const float m = H * 0.5f;
  // Scale of the inner ellipse for the outlined half rounds: W = 10 and T = 1 give 0.9. The cap
  // keeps it at 0.5 or more in narrow cells.
  const float s = 1.0f - std::min(T / W, 0.5f);
  auto sq = [](float v) { return v * v; };
  for (size_t y = 0; y < c.h; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    const float dy = py - m;
    const float ny = dy / m;
    // Width of the triangle in this row, widest at mid-height and shrinking towards top and
    // bottom. In a 10 by 20 cell, row 5 lies 4.5 from the middle and gets 5.5.
    const float e = W * (1.0f - std::min(std::fabs(dy) / m, 1.0f));
    for (size_t x = 0; x < c.w; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      bool ink = false;
      switch (cp) {
        case 0xE0B0: ink = px <= e; break;
        // Keeps only the part of the filled triangle within T of its slanted edge, measured along
        // the row.
        case 0xE0B1: ink = px <= e && std::fabs(e - px) <= T; break;
        case 0xE0B2: ink = px >= W - e; break;
        case 0xE0B3: ink = px >= W - e && std::fabs(px - (W - e)) <= T; break;
        case 0xE0B4: ink = sq(px / W) + sq(ny) <= 1.0f; break;
        // Inside the half ellipse but outside the same one shrunk by s, which leaves the outline.
        case 0xE0B5: ink = sq(px / W) + sq(ny) <= 1.0f && sq(px / (W * s)) + sq(ny / s) > 1.0f; break;
        case 0xE0B6: ink = sq((W - px) / W) + sq(ny) <= 1.0f; break;
        case 0xE0B7:
          ink = sq((W - px) / W) + sq(ny) <= 1.0f && sq((W - px) / (W * s)) + sq(ny / s) > 1.0f;
          break;
      }
      if (ink) c.bits[y * c.w + x] = 255;
    }
  }
}

}  // namespace

int32_t round_to_int(float value) {
  if (std::isnan(value)) return 0;
  const float r = std::round(value);
  // As a float this constant is 2147483648, just past the largest int32, so each value that passes
  // both tests can be cast; an out-of-range cast would be undefined.
  if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

void fill_rect(Coverage& bitmap, size_t width, size_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The limits are compared in 64 bits, so signed coordinates and unsigned sizes mix without
  // wrapping.
  const int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
  const int64_t cx1 = std::min<int64_t>(x1, static_cast<int64_t>(width));
  const int64_t cy1 = std::min<int64_t>(y1, static_cast<int64_t>(height));
  // Empty, reversed and wholly outside rectangles stop here; otherwise the negative difference
  // would become an enormous length for memset.
  if (cx0 >= cx1 || cy0 >= cy1) return;
  for (int64_t y = cy0; y < cy1; ++y)
    std::memset(bitmap.data() + static_cast<size_t>(y) * width + static_cast<size_t>(cx0), 255,
                static_cast<size_t>(cx1 - cx0));
}

std::optional<Coverage> sprite_glyph(uint32_t cp, size_t width, size_t height) {
  // The draw functions divide by the sizes and subtract one from them, so zero must not get
  // through.
  if (width == 0 || height == 0) return std::nullopt;
  // Clearing the low bits leaves the start of the block: U+2593 without its low five bits is
  // U+2580. The ranges hold 128, 32, 256 and 8 code points and do not overlap.
  const bool box = (cp & ~0x7Fu) == 0x2500;
  const bool block = (cp & ~0x1Fu) == 0x2580;
  const bool braille = (cp & ~0xFFu) == 0x2800;
  const bool powerline = (cp & ~0x7u) == 0xE0B0;
  if (!box && !block && !braille && !powerline) return std::nullopt;

  Coverage bits(width * height, 0);
  // The values follow the field order of Cell; the centre is halved before it is clamped.
  Cell c{bits, width, height, clamp_coord(width), clamp_coord(height), clamp_coord(width / 2), clamp_coord(height / 2),
         light_stroke(height)};
  if (box) {
    if (cp >= 0x256D && cp <= 0x2570)
      draw_arc(c, cp);
    else if (cp >= 0x2571 && cp <= 0x2573)
      draw_diagonal(c, cp);
    else
      draw_lines(c, cp);
  } else if (block) {
    draw_block(c, cp);
  } else if (braille) {
    draw_braille(c, cp);
  } else {
    draw_powerline(c, cp);
  }
  return bits;
}

}  // namespace tavik

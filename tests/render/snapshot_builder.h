// Small helpers for renderer tests: a snapshot of blank cells in white on
// black, and pixel access to read-back frames.
#pragma once

#include "render/pane_frame.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace tavik {

// Renderer tests build their input with SnapshotBuilder, which fills a grid of blank cells to be
// edited through cell(), and check their output with pixel_at(), which returns a comparable and
// printable Px.
struct Px {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Px&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << ")";
}
inline constexpr Px kBlack{0, 0, 0};
inline constexpr Px kWhite{255, 255, 255};

inline Px pixel_at(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  // Four bytes per pixel, rows without padding: at width 384, x 2, y 1 the index is (384 + 2) * 4
  // = 1544. The fourth byte is left out of the result.
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

struct SnapshotBuilder {
  RenderSnapshot snap;
  SnapshotBuilder(size_t columns, size_t rows, float width = 160, float height = 108) {
    snap.default_background = {0, 0, 0};
    snap.default_foreground = {1, 1, 1};
    snap.cursor_color = {1, 1, 1};
    snap.viewport_width = width;
    snap.viewport_height = height;
    SnapshotCell blank;
    blank.foreground = snap.default_foreground;
    blank.background = snap.default_background;
    snap.rows.assign(rows, std::vector<SnapshotCell>(columns, blank));
  }
  // Unchecked: row and column must lie inside the grid.
  SnapshotCell& cell(size_t row, size_t column) { return snap.rows[row][column]; }
};

}  // namespace tavik

// A frame snapshot: a self-contained copy of what a pane shows, read from the
// engine's render state once per frame so the renderer never calls the engine.
// Colours are resolved here (defaults, inverse video, selection). Main thread
// only; taking a snapshot marks the render state and its rows clean.
#pragma once

#include "vt/ghostty.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// r, g, b in 0..1: an 8-bit channel divided by 255.
struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline Rgb rgb_from_bytes(uint8_t r, uint8_t g, uint8_t b) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

struct SnapshotCell {
  std::optional<Rgb> underline_color;  // only an explicit RGB underline colour
  uint32_t codepoint = 0x20;           // 0 draws nothing (right half of a wide char, spacer)
  Rgb foreground;                      // after inverse video
  Rgb background;                      // after inverse video and selection
  bool bold = false, italic = false, faint = false, invisible = false, strikethrough = false, overline = false;
  bool wide = false;      // left half of a double-width character
  uint8_t underline = 0;  // 0 none, 1 single, 2 double, 3 curly, 4 dotted, 5 dashed
  // n > 0: the cell holds a cluster of several code points, the snapshot's
  // clusters[n - 1] (its first is `codepoint`); 0: `codepoint` alone.
  uint32_t cluster = 0;
};

struct SnapshotCursor {
  uint16_t column = 0, row = 0;
  bool operator==(const SnapshotCursor&) const = default;
};

struct RenderSnapshot {
  std::vector<std::vector<SnapshotCell>> rows;  // top row first; an unreadable row is empty
  std::vector<std::u32string> clusters;         // the cells' clusters of several code points
  Rgb cursor_color;
  float viewport_width = 0, viewport_height = 0;  // device pixels, as passed in
  Rgb default_background;
  Rgb default_foreground;
  std::optional<SnapshotCursor> cursor;  // absent when no cursor is drawn
  bool cursor_hollow = false;            // an outline: no keyboard, or its shell has ended

  // The cell's whole cluster; empty for a cell of one code point.
  std::u32string_view cluster_of(const SnapshotCell& cell) const {
    return cell.cluster > 0 && cell.cluster <= clusters.size() ? std::u32string_view(clusters[cell.cluster - 1])
                                                                : std::u32string_view();
  }
  // Gives the cell a cluster of several code points (one alone is only its codepoint).
  void set_cluster(SnapshotCell& cell, std::u32string_view text) {
    cell.codepoint = text.empty() ? 0x20 : text[0];
    cell.cluster = 0;
    if (text.size() < 2) return;
    clusters.emplace_back(text);
    cell.cluster = static_cast<uint32_t>(clusters.size());
  }
};

// Snapshot of one pane's engine. `selection` is the pane theme's
// selectionBackground when the theme has one that parses; without it the
// selection is the mean of the default colours. None when the render state
// cannot be updated (logged with the pane id) or its colours cannot be read.
std::optional<RenderSnapshot> snapshot_render_state(std::string_view pane_id, GhosttyTerminal terminal,
                                                    GhosttyRenderState state,
                                                    const std::optional<std::array<uint8_t, 3>>& selection,
                                                    float viewport_width, float viewport_height);

}  // namespace tavik

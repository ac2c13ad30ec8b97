// Terminal fonts: the cell metrics of the current font size, the four embedded
// faces, the glyph search (procedural, styled face, regular face, fallback
// faces) with its cache shared by all panes, and placing a rasterized glyph in
// its cell. Main thread only, except that the embedded faces may be parsed from
// any thread.
#pragma once

#include "sprite_font/procedural.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

// Device pixels. Width, height and baseline are whole numbers.
struct CellMetrics {
  float size = 0;
  float cell_width = 0;
  float cell_height = 0;
  float baseline = 0;  // from the cell's top edge down to the text baseline
};

// One parsed font file.
class FontFace {
 public:
  // Parses the bytes (kept alive by the face); null when they are no font.
  static std::unique_ptr<FontFace> parse(std::shared_ptr<const std::vector<unsigned char>> bytes);
  static std::unique_ptr<FontFace> parse_static(const unsigned char* data, size_t size);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  bool has(uint32_t codepoint) const;
  uint32_t glyph_index(uint32_t codepoint) const;  // 0 when absent
  uint32_t units_per_em() const;
  struct LineMetrics {
    float ascent, descent, line_gap;  // font units; descent negative
  };
  std::optional<LineMetrics> line_metrics() const;
  float advance(uint32_t glyph, float px) const;

  struct Raster {
    int32_t xmin = 0, ymin = 0;  // left and bottom edge from the origin, y up
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> coverage;  // top row first
  };
  std::optional<Raster> rasterize(uint32_t glyph, float px) const;

 private:
  struct Impl;
  explicit FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 0 regular, 1 bold, 2 italic, 3 bold italic (bold + 2 × italic).
const FontFace& regular_face();
const FontFace* styled_face(uint8_t style);  // the regular face stands in for an absent one

CellMetrics cell_metrics_for(float size);

// The current metrics, made for 13 px on first use.
const CellMetrics& current_cell_metrics();

// Clamps to 8..32; true when the metrics changed (the caller recomputes grids
// and repaints). A change empties the glyph cache.
bool set_font_size(double size);

// The glyph of a cell: (cell width × tiles) × cell height at the current
// metrics, or null when no source holds the character. The bitmap stays valid
// until the font size changes.
const Coverage* glyph_bitmap(uint32_t codepoint, uint8_t style, uint8_t tiles);

// Places the face's glyph with its origin at the left edge on the baseline.
Coverage rasterize_glyph(const FontFace& face, uint32_t codepoint, size_t width, size_t height, float baseline,
                         float size);

// Appends the .ttf/.otf/.ttc files below `folder`, at most three levels deep.
void scan_font_dir(const std::string& folder, int depth, std::vector<std::string>& paths);
int32_t rank_fallback_font(const std::string& path);
bool compare_fallback_fonts(const std::string& a, const std::string& b);

// The fontconfig font folders: system, local and the user's.
std::vector<std::string> fallback_font_folders();

// Scans `folders`, ranks and keeps the first 16 (logged).
std::vector<std::string> fallback_candidates(const std::vector<std::string>& folders);

// Tests point the fallback search at their own folders; forgets any earlier scan.
void use_fallback_folders_for_testing(std::vector<std::string> folders);

}  // namespace tavik

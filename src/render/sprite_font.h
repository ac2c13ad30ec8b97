// Terminal fonts: the cell metrics of the current font size, the four embedded
// faces, the glyph search (procedural, styled face, regular face, fallback
// faces) with its cache shared by all panes, and placing a rasterized glyph in
// its cell. Main thread only, except that the embedded faces may be parsed from
// any thread.
#pragma once

#include "render/procedural.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// Device pixels. Width, height and baseline are whole numbers.
struct CellMetrics {
  float size = 0;  // the font's size in device pixels: the page's size times the display scale
  float cell_width = 0;
  float cell_height = 0;
  float baseline = 0;  // from the cell's top edge down to the text baseline
};

// One parsed font file.
class FontFace {
 public:
  // Parses the bytes (kept alive by the face); null when they are no font.
  // `index` picks a face of a collection (.ttc).
  static std::unique_ptr<FontFace> parse(std::shared_ptr<const std::vector<unsigned char>> bytes, int index = 0);
  static std::unique_ptr<FontFace> parse_static(const unsigned char* data, size_t size, int index = 0);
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

  // The glyphs HarfBuzz makes of `text` in this face, in visual order, at
  // `px`; none when some character has no glyph here. Pixels, y up.
  struct Shaped {
    uint32_t glyph = 0;
    float x = 0, y = 0;  // the glyph's origin from the run's origin
  };
  struct Run {
    std::vector<Shaped> glyphs;
    float advance = 0;
  };
  std::optional<Run> shape(std::u32string_view text, float px) const;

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

// Clamps to 8..32 CSS pixels; true when the metrics changed (the caller
// recomputes grids and repaints). A change empties the glyph cache.
bool set_font_size(double size);

// Device pixels per CSS pixel of the windows the panes are in (GDK's scale);
// the metrics are made for the font size times this. Same contract as above.
bool set_font_scale(double scale);
double font_scale();

// Sets the font size and rasterizes the printable ASCII glyphs of the regular
// face at it, so the first frame of the first pane finds them made.
void prewarm_glyphs(double size);

// The glyph of a cell: (cell width × tiles) × cell height at the current
// metrics, or null when no source holds the character. The bitmap stays valid
// until the font size changes or the cache is full (at kGlyphCacheEntries it
// starts over, so a flood of ever new characters does not keep them all).
inline constexpr size_t kGlyphCacheEntries = 4096;
const Coverage* glyph_bitmap(uint32_t codepoint, uint8_t style, uint8_t tiles);
size_t glyph_cache_entries();
// True when that glyph was looked for already (glyph_bitmap answers at once).
bool glyph_bitmap_ready(uint32_t codepoint, uint8_t style, uint8_t tiles);

// The bitmap of a cell whose cluster is several code points (a base and its
// marks, a jamo syllable, a conjunct), as glyph_bitmap's, cached beside it by
// cluster and style. The font places the marks (HarfBuzz, in the face of the
// first code point); where that face has not every character, or makes the
// cluster wider than its base, the base glyph is drawn with the marks laid
// over it, each from the face that holds it.
const Coverage* cluster_bitmap(std::u32string_view cluster, uint8_t style, uint8_t tiles);
bool cluster_bitmap_ready(std::u32string_view cluster, uint8_t style, uint8_t tiles);
size_t cluster_cache_entries();

// Places the face's glyph with its origin at the left edge on the baseline.
Coverage rasterize_glyph(const FontFace& face, uint32_t codepoint, size_t width, size_t height, float baseline,
                         float size);

// Appends the .ttf/.otf/.ttc files below `folder`, at most three levels deep.
void scan_font_dir(const std::string& folder, int depth, std::vector<std::string>& paths);
int32_t rank_fallback_font(const std::string& path);
bool compare_fallback_fonts(const std::string& a, const std::string& b);

// The usual font folders, for a machine where fontconfig has no configuration.
std::vector<std::string> fallback_font_folders();

// Every .ttf/.otf/.ttc file in the folders of fontconfig's configuration.
std::vector<std::string> fontconfig_font_files();

// Ranks `paths` and keeps the first 16 (logged).
std::vector<std::string> rank_fallback_candidates(std::vector<std::string> paths);
// Scans `folders`, then ranks as above.
std::vector<std::string> fallback_candidates(const std::vector<std::string>& folders);

// A font file fontconfig offers for a character none of the candidates holds.
struct FontFile {
  std::string path;
  int index = 0;
};
std::vector<FontFile> fontconfig_fonts_for(uint32_t codepoint);

// Tests point the fallback search at their own folders (fontconfig is not
// asked then); forgets any earlier scan.
void use_fallback_folders_for_testing(std::vector<std::string> folders);
// Back to fontconfig, whose configuration is read again (FONTCONFIG_FILE).
void use_system_fallback_fonts_for_testing();

}  // namespace tavik

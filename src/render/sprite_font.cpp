#include "sprite_font.h"

#include "core/user_data.h"
#include "core/utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include <hb.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace tavik::fonts {
extern const unsigned char jetbrains_mono_regular[];
extern const size_t jetbrains_mono_regular_size;
extern const unsigned char jetbrains_mono_bold[];
extern const size_t jetbrains_mono_bold_size;
extern const unsigned char jetbrains_mono_italic[];
extern const size_t jetbrains_mono_italic_size;
extern const unsigned char jetbrains_mono_bold_italic[];
extern const size_t jetbrains_mono_bold_italic_size;
}  // namespace tavik::fonts

namespace tavik {
namespace {

// FreeType objects are not thread-safe; the embedded faces may be touched from
// any thread, so every call into FreeType holds this.
std::mutex& ft_mutex() {
  static std::mutex m;
  return m;
}

FT_Library ft_library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

}  // namespace

struct FontFace::Impl {
  std::shared_ptr<const std::vector<unsigned char>> bytes;  // FreeType reads from these
  const unsigned char* data = nullptr;
  size_t size = 0;
  int index = 0;
  FT_Face face = nullptr;
  // HarfBuzz reads the same bytes itself, so shaping needs no FreeType lock;
  // made at the first cluster of several code points.
  std::once_flag shaper_once;
  hb_font_t* shaper = nullptr;
  ~Impl() {
    if (shaper) hb_font_destroy(shaper);
    if (face) FT_Done_Face(face);
  }
};

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FontFace::~FontFace() {
  std::lock_guard lock(ft_mutex());
  impl_.reset();
}

std::unique_ptr<FontFace> FontFace::parse_static(const unsigned char* data, size_t size, int index) {
  std::lock_guard lock(ft_mutex());
  FT_Library lib = ft_library();
  if (!lib || index < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (FT_New_Memory_Face(lib, data, static_cast<FT_Long>(size), index, &impl->face) != 0) {
    impl->face = nullptr;
    return nullptr;
  }
  if (!impl->face->charmap || !FT_IS_SCALABLE(impl->face)) return nullptr;
  impl->data = data;
  impl->size = size;
  impl->index = index;
  return std::unique_ptr<FontFace>(new FontFace(std::move(impl)));
}

std::unique_ptr<FontFace> FontFace::parse(std::shared_ptr<const std::vector<unsigned char>> bytes, int index) {
  if (!bytes || bytes->empty()) return nullptr;
  auto face = parse_static(bytes->data(), bytes->size(), index);
  if (face) face->impl_->bytes = std::move(bytes);
  return face;
}

uint32_t FontFace::glyph_index(uint32_t codepoint) const {
  std::lock_guard lock(ft_mutex());
  return FT_Get_Char_Index(impl_->face, codepoint);
}

bool FontFace::has(uint32_t codepoint) const { return glyph_index(codepoint) != 0; }

uint32_t FontFace::units_per_em() const { return impl_->face->units_per_EM; }

std::optional<FontFace::LineMetrics> FontFace::line_metrics() const {
  std::lock_guard lock(ft_mutex());
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(impl_->face, FT_SFNT_HHEA));
  if (!hhea) return std::nullopt;
  return LineMetrics{static_cast<float>(hhea->Ascender), static_cast<float>(hhea->Descender),
                     static_cast<float>(hhea->Line_Gap)};
}

float FontFace::advance(uint32_t glyph, float px) const {
  std::lock_guard lock(ft_mutex());
  FT_Fixed units = 0;
  if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &units) != 0) return 0;
  const auto upem = impl_->face->units_per_EM;
  return upem ? static_cast<float>(units) * px / static_cast<float>(upem) : 0.0f;
}

std::optional<FontFace::Raster> FontFace::rasterize(uint32_t glyph, float px) const {
  std::lock_guard lock(ft_mutex());
  FT_Face f = impl_->face;
  if (!(px > 0) || px > 4096) return std::nullopt;
  if (FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(px * 64.0f)), 72, 72) != 0) return std::nullopt;
  if (FT_Load_Glyph(f, glyph, FT_LOAD_TARGET_LIGHT) != 0) return std::nullopt;
  if (FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
  const FT_Bitmap& bm = f->glyph->bitmap;
  Raster r;
  r.width = bm.width;
  r.height = bm.rows;
  r.xmin = f->glyph->bitmap_left;
  r.ymin = f->glyph->bitmap_top - static_cast<int32_t>(bm.rows);
  r.coverage.assign(static_cast<size_t>(r.width) * r.height, 0);
  for (uint32_t y = 0; y < r.height; ++y) {
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    for (uint32_t x = 0; x < r.width; ++x) {
      uint8_t v = 0;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        v = row[x];
      else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      r.coverage[static_cast<size_t>(y) * r.width + x] = v;
    }
  }
  return r;
}

std::optional<FontFace::Run> FontFace::shape(std::u32string_view text, float px) const {
  Impl& impl = *impl_;
  std::call_once(impl.shaper_once, [&impl] {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(impl.data), static_cast<unsigned>(impl.size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(impl.index));
    hb_blob_destroy(blob);
    impl.shaper = hb_font_create(face);
    const int upem = static_cast<int>(hb_face_get_upem(face));
    hb_font_set_scale(impl.shaper, upem, upem);  // positions in font units
    hb_face_destroy(face);
  });
  const unsigned upem = units_per_em();
  if (!impl.shaper || upem == 0 || text.empty() || text.size() > (1u << 16)) return std::nullopt;
  hb_buffer_t* buffer = hb_buffer_create();
  static_assert(sizeof(char32_t) == sizeof(uint32_t));
  hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(text.size()), 0,
                      static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  // Joiners and selectors the face makes nothing of are left out, not drawn as boxes.
  hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  hb_shape(impl.shaper, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  const float scale = px / static_cast<float>(upem);
  Run run;
  run.glyphs.reserve(count);
  bool whole = count > 0;
  float pen = 0;
  for (unsigned i = 0; i < count && whole; ++i) {
    whole = info[i].codepoint != 0;
    run.glyphs.push_back({info[i].codepoint, pen + static_cast<float>(pos[i].x_offset) * scale,
                          static_cast<float>(pos[i].y_offset) * scale});
    pen += static_cast<float>(pos[i].x_advance) * scale;
  }
  hb_buffer_destroy(buffer);
  if (!whole) return std::nullopt;
  run.advance = pen;
  return run;
}

namespace {

const FontFace* embedded(int which) {
  static std::once_flag once;
  static std::unique_ptr<FontFace> faces[4];
  std::call_once(once, [] {
    faces[0] = FontFace::parse_static(fonts::jetbrains_mono_regular, fonts::jetbrains_mono_regular_size);
    if (!faces[0]) {
      std::fprintf(stderr, "embedded JetBrainsMono NFM parses\n");
      std::abort();
    }
    faces[1] = FontFace::parse_static(fonts::jetbrains_mono_bold, fonts::jetbrains_mono_bold_size);
    faces[2] = FontFace::parse_static(fonts::jetbrains_mono_italic, fonts::jetbrains_mono_italic_size);
    faces[3] = FontFace::parse_static(fonts::jetbrains_mono_bold_italic, fonts::jetbrains_mono_bold_italic_size);
  });
  return faces[which].get();
}

// Truncates towards zero; saturates at the int32 range, NaN gives 0.
int32_t truncate_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

size_t whole(float v) { return v > 0 ? static_cast<size_t>(v) : 0; }

std::optional<CellMetrics>& current_slot() {
  static std::optional<CellMetrics> metrics;
  return metrics;
}

// The page's font size and the display scale the current metrics are made for.
float g_css_size = 13.0f;
double g_scale = 1.0;

// The cells of the page's size, scaled: a pane shows the same grid at every
// scale, its glyphs rasterized at the device size.
CellMetrics scaled_metrics() {
  CellMetrics m = cell_metrics_for(g_css_size);
  if (g_scale == 1.0) return m;
  const auto scaled = [](float v) { return std::max(static_cast<float>(std::lround(v * g_scale)), 1.0f); };
  return {static_cast<float>(g_css_size * g_scale), scaled(m.cell_width), scaled(m.cell_height), scaled(m.baseline)};
}

struct GlyphKey {
  uint32_t codepoint;
  uint8_t style, tiles;
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    return std::hash<uint64_t>()((uint64_t{k.codepoint} << 16) | (uint64_t{k.style} << 8) | k.tiles);
  }
};

std::unordered_map<GlyphKey, std::optional<Coverage>, GlyphKeyHash>& glyph_bitmap_cache() {
  static std::unordered_map<GlyphKey, std::optional<Coverage>, GlyphKeyHash> cache;
  return cache;
}

// A cluster's bitmap by (style << 8 | tiles) and then its code points.
std::unordered_map<std::u32string, std::optional<Coverage>>& cluster_bitmap_cache() {
  static std::unordered_map<std::u32string, std::optional<Coverage>> cache;
  return cache;
}

std::u32string cluster_key(std::u32string_view cluster, uint8_t style, uint8_t tiles) {
  std::u32string key;
  key.reserve(cluster.size() + 1);
  key.push_back(static_cast<char32_t>(uint32_t{style} << 8 | tiles));
  key.append(cluster);
  return key;
}

void forget_bitmaps() {
  glyph_bitmap_cache().clear();
  cluster_bitmap_cache().clear();
}

bool font_file_name(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc";
}

// Fontconfig's view of the machine, read once (again after a test resets it).
FcConfig*& fontconfig_slot() {
  static FcConfig* config = nullptr;
  return config;
}

FcConfig* fontconfig() {
  FcConfig*& config = fontconfig_slot();
  if (!config) config = FcInitLoadConfigAndFonts();
  return config;
}

// Every font of the configuration in fontconfig's order for a monospace face,
// sorted once. A character's fallback is then the first of them that holds
// it: a sort for that character ranks the fonts holding it first (coverage
// weighs above the family) and keeps this order among them, so the answer is
// the same without sorting every font again for each new character.
struct FontconfigOrder {
  bool sorted = false;
  FcFontSet* set = nullptr;
};

FontconfigOrder& fontconfig_order_slot() {
  static FontconfigOrder order;
  return order;
}

FcFontSet* fontconfig_order() {
  FontconfigOrder& order = fontconfig_order_slot();
  if (order.sorted) return order.set;
  FcConfig* config = fontconfig();
  if (!config) return nullptr;
  order.sorted = true;
  if (FcPattern* pattern = FcPatternCreate()) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    order.set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
  }
  return order.set;
}

void forget_fontconfig_order() {
  FontconfigOrder& order = fontconfig_order_slot();
  if (order.set) FcFontSetDestroy(order.set);
  order = FontconfigOrder{};
}

std::unique_ptr<FontFace> load_face(const std::string& path, int index) {
  // In one read: the first fallback search loads up to sixteen faces of
  // several MiB each while a frame waits.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  if (size <= 0) return nullptr;
  auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) return nullptr;
  return FontFace::parse(std::move(bytes), index);
}

struct FallbackFaces {
  bool scanned = false;
  std::vector<std::string> candidates;
  std::vector<std::unique_ptr<FontFace>> faces;
  // The face each character was found in (null: none holds it), kept apart
  // from the bitmaps: those start over at every few thousand new characters,
  // and a screen of CJK text would search every face again each time.
  std::unordered_map<uint32_t, const FontFace*> chosen;
  std::optional<std::vector<std::string>> folders;  // set by tests
  // Faces fontconfig offered past the candidates, by file and index; a file
  // that does not parse stays null and is not read again.
  std::map<std::pair<std::string, int>, std::unique_ptr<FontFace>> offered;
};

FallbackFaces& fallback_faces() {
  static FallbackFaces f;
  return f;
}

// Fontconfig knows every font of its configuration and which characters each
// holds; the ranked candidates are only the first sixteen of them.
const FontFace* fontconfig_face_for(FallbackFaces& fb, uint32_t codepoint) {
  for (const FontFile& file : fontconfig_fonts_for(codepoint)) {
    auto [it, fresh] = fb.offered.try_emplace({file.path, file.index});
    if (fresh) it->second = load_face(file.path, file.index);
    if (it->second && it->second->has(codepoint)) return it->second.get();
  }
  return nullptr;
}

const FontFace* search_fallback_faces(FallbackFaces& fb, uint32_t codepoint) {
  if (!fb.scanned) {
    fb.scanned = true;
    if (fb.folders) {
      fb.candidates = fallback_candidates(*fb.folders);
    } else {
      std::vector<std::string> files = fontconfig_font_files();
      fb.candidates = files.empty() ? fallback_candidates(fallback_font_folders())
                                    : rank_fallback_candidates(std::move(files));
    }
    fb.faces.clear();
    fb.faces.resize(fb.candidates.size());
  }
  for (size_t i = 0; i < fb.candidates.size(); ++i) {
    if (!fb.faces[i]) {
      fb.faces[i] = load_face(fb.candidates[i], 0);
      if (!fb.faces[i]) continue;  // read again at the next search
    }
    if (fb.faces[i]->has(codepoint)) return fb.faces[i].get();
  }
  return fb.folders ? nullptr : fontconfig_face_for(fb, codepoint);
}

constexpr size_t kChosenFaces = 1u << 16;

const FontFace* fallback_face_for(uint32_t codepoint) {
  FallbackFaces& fb = fallback_faces();
  if (auto it = fb.chosen.find(codepoint); it != fb.chosen.end()) return it->second;
  const FontFace* face = search_fallback_faces(fb, codepoint);
  if (fb.chosen.size() >= kChosenFaces) fb.chosen.clear();
  fb.chosen.emplace(codepoint, face);
  return face;
}

std::string shortest(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

const FontFace& regular_face() { return *embedded(0); }

const FontFace* styled_face(uint8_t style) {
  const FontFace* f = style < 4 ? embedded(style) : nullptr;
  return f ? f : embedded(0);
}

CellMetrics cell_metrics_for(float size) {
  const FontFace& face = regular_face();
  const float width = std::max(static_cast<float>(round_to_int(face.advance(face.glyph_index('M'), size))), 1.0f);
  float ascent = size, descent = -0.25f * size, gap = 0;
  const float upem = static_cast<float>(face.units_per_em());
  if (auto lm = face.line_metrics(); lm && upem > 0) {
    ascent = lm->ascent * size / upem;
    descent = lm->descent * size / upem;
    gap = lm->line_gap * size / upem;
  }
  float height = std::max(std::ceil(ascent - descent + gap), 1.0f);
  CellMetrics m{size, width, height, static_cast<float>(round_to_int(ascent))};
  if (std::isnan(m.cell_width)) m.cell_width = 1;
  if (std::isnan(m.cell_height)) m.cell_height = 1;
  return m;
}

const CellMetrics& current_cell_metrics() {
  auto& slot = current_slot();
  if (!slot) slot = scaled_metrics();
  return *slot;
}

bool set_font_size(double size) {
  float s = static_cast<float>(size);
  if (std::isnan(s)) return false;  // not a size: keep the current metrics
  s = std::clamp(s, 8.0f, 32.0f);
  current_cell_metrics();
  if (std::fabs(g_css_size - s) < 0.01f) return false;
  g_css_size = s;
  current_slot() = scaled_metrics();
  forget_bitmaps();
  std::fprintf(stderr, "[gl-renderer] font size → %spx\n", shortest(s).c_str());
  return true;
}

bool set_font_scale(double scale) {
  // GDK on X11 scales by whole numbers; a fractional scale draws as well.
  if (!(scale >= 1.0) || scale > 8.0) scale = 1.0;
  current_cell_metrics();
  if (std::fabs(g_scale - scale) < 0.001) return false;
  g_scale = scale;
  current_slot() = scaled_metrics();
  forget_bitmaps();
  std::fprintf(stderr, "[gl-renderer] display scale → %s\n", shortest(static_cast<float>(scale)).c_str());
  return true;
}

double font_scale() { return g_scale; }

namespace {

// Lays the raster's top-left texel at (left, top) of the bitmap, keeping the
// greater coverage where it overlaps ink already there; clipped to the bitmap.
void blit(Coverage& out, size_t width, size_t height, const FontFace::Raster& raster, int64_t left, int64_t top) {
  for (uint32_t i = 0; i < raster.height; ++i) {
    const int64_t row = top + i;
    if (row < 0 || row >= static_cast<int64_t>(height)) continue;
    for (uint32_t j = 0; j < raster.width; ++j) {
      const int64_t col = left + j;
      if (col < 0 || col >= static_cast<int64_t>(width)) continue;
      uint8_t& px = out[static_cast<size_t>(row) * width + static_cast<size_t>(col)];
      px = std::max(px, raster.coverage[static_cast<size_t>(i) * raster.width + j]);
    }
  }
}

// Where a glyph search finds a character: the style's face, the regular
// face, then a fallback face; null when none holds it.
const FontFace* face_for(uint32_t codepoint, uint8_t style) {
  const FontFace* face = styled_face(style);
  if (!face->has(codepoint)) face = &regular_face();
  if (!face->has(codepoint)) face = fallback_face_for(codepoint);
  return face;
}

bool is_mark(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
  }
}

// The cluster as the face shapes it, from the cell's left edge on the
// baseline; none when the face lacks a character or the run is wider than
// both the cells and the base alone (the face did not join it into one
// glyph: emoji of a sequence side by side, say).
std::optional<Coverage> shaped_cluster(const FontFace& face, std::u32string_view cluster, size_t width,
                                       size_t height, const CellMetrics& m) {
  const auto run = face.shape(cluster, m.size);
  if (!run) return std::nullopt;
  const float base = face.advance(face.glyph_index(cluster[0]), m.size);
  if (run->advance > std::max(static_cast<float>(width), base) * 1.1f + 1.0f) return std::nullopt;
  Coverage out(width * height, 0);
  const int64_t baseline = truncate_to_int(m.baseline);
  for (const FontFace::Shaped& g : run->glyphs) {
    const auto raster = face.rasterize(g.glyph, m.size);
    if (!raster) continue;
    blit(out, width, height, *raster, int64_t{round_to_int(g.x)} + raster->xmin,
         baseline - round_to_int(g.y) - (int64_t{raster->ymin} + raster->height));
  }
  return out;
}

// The base's glyph with each mark drawn over it from the face that holds
// it: centred on the base's ink, a mark above the baseline kept clear above
// the ink under it and one below kept clear below, within the cell. Other
// code points (joiners, selectors, the rest of a sequence) are left out.
std::optional<Coverage> overlaid_cluster(std::u32string_view cluster, uint8_t style, uint8_t tiles, size_t width,
                                         size_t height, const CellMetrics& m) {
  Coverage out(width * height, 0);
  bool drawn = false;
  if (const Coverage* base = glyph_bitmap(cluster[0], style, tiles)) {
    out = *base;
    drawn = true;
  }
  const int64_t baseline = truncate_to_int(m.baseline);
  int64_t left = static_cast<int64_t>(width), right = 0, top = baseline, bottom = baseline;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      if (out[y * width + x] >= 128) {
        left = std::min(left, static_cast<int64_t>(x));
        right = std::max(right, static_cast<int64_t>(x) + 1);
        top = std::min(top, static_cast<int64_t>(y));
        bottom = std::max(bottom, static_cast<int64_t>(y) + 1);
      }
  const int64_t centre = right > left ? left + right : static_cast<int64_t>(width);  // twice the centre
  const int64_t rows = static_cast<int64_t>(height);
  for (size_t i = 1; i < cluster.size(); ++i) {
    if (!is_mark(cluster[i])) continue;
    const FontFace* face = face_for(cluster[i], style);
    const auto raster = face ? face->rasterize(face->glyph_index(cluster[i]), m.size) : std::nullopt;
    if (!raster || raster->width == 0 || raster->height == 0) continue;
    const int64_t h = raster->height;
    int64_t y = baseline - (int64_t{raster->ymin} + h);
    if (raster->ymin > 0) {
      y = std::max(std::min(y, top - 1 - h), int64_t{0});
      top = std::min(top, y);
    } else if (int64_t{raster->ymin} + h <= round_to_int(0.15f * m.size)) {
      y = std::min(std::max(y, bottom + 1), rows - h);
      bottom = std::max(bottom, y + h);
    }
    blit(out, width, height, *raster, (centre - int64_t{raster->width}) / 2, y);
    drawn = true;
  }
  if (!drawn) return std::nullopt;
  return out;
}

}  // namespace

Coverage rasterize_glyph(const FontFace& face, uint32_t codepoint, size_t width, size_t height, float baseline,
                         float size) {
  Coverage out(width * height, 0);
  const auto raster = face.rasterize(face.glyph_index(codepoint), size);
  if (!raster) return out;
  blit(out, width, height, *raster, raster->xmin, truncate_to_int(baseline) - (int64_t{raster->ymin} + raster->height));
  return out;
}

void prewarm_glyphs(double size) {
  set_font_size(size);
  // Only what the embedded face holds: the fallback search reads fontconfig.
  for (uint32_t c = 0x21; c < 0x7f; ++c)
    if (regular_face().has(c)) glyph_bitmap(c, 0, 1);
}

const Coverage* glyph_bitmap(uint32_t codepoint, uint8_t style, uint8_t tiles) {
  auto& cache = glyph_bitmap_cache();
  const GlyphKey key{codepoint, style, tiles};
  if (auto it = cache.find(key); it != cache.end()) return it->second ? &*it->second : nullptr;

  const CellMetrics& m = current_cell_metrics();
  const size_t width = whole(m.cell_width) * tiles, height = whole(m.cell_height);
  std::optional<Coverage> result;
  if (tiles == 1) result = sprite_glyph(codepoint, width, height);
  if (!result) {
    if (const FontFace* face = face_for(codepoint, style))
      result = rasterize_glyph(*face, codepoint, width, height, m.baseline, m.size);
  }
  if (cache.size() >= kGlyphCacheEntries) cache.clear();
  auto& slot = cache.emplace(key, std::move(result)).first->second;
  return slot ? &*slot : nullptr;
}

size_t glyph_cache_entries() { return glyph_bitmap_cache().size(); }

bool glyph_bitmap_ready(uint32_t codepoint, uint8_t style, uint8_t tiles) {
  return glyph_bitmap_cache().contains(GlyphKey{codepoint, style, tiles});
}

const Coverage* cluster_bitmap(std::u32string_view cluster, uint8_t style, uint8_t tiles) {
  if (cluster.size() < 2) return glyph_bitmap(cluster.empty() ? 0x20 : cluster[0], style, tiles);
  auto& cache = cluster_bitmap_cache();
  std::u32string key = cluster_key(cluster, style, tiles);
  if (auto it = cache.find(key); it != cache.end()) return it->second ? &*it->second : nullptr;

  const CellMetrics& m = current_cell_metrics();
  const size_t width = whole(m.cell_width) * tiles, height = whole(m.cell_height);
  std::optional<Coverage> result;
  // A line or block we draw ourselves takes its marks laid over it.
  const bool drawn_here = tiles == 1 && sprite_glyph(cluster[0], width, height);
  if (!drawn_here)
    if (const FontFace* face = face_for(cluster[0], style)) result = shaped_cluster(*face, cluster, width, height, m);
  if (!result) result = overlaid_cluster(cluster, style, tiles, width, height, m);
  if (cache.size() >= kGlyphCacheEntries) cache.clear();
  auto& slot = cache.emplace(std::move(key), std::move(result)).first->second;
  return slot ? &*slot : nullptr;
}

bool cluster_bitmap_ready(std::u32string_view cluster, uint8_t style, uint8_t tiles) {
  if (cluster.size() < 2) return glyph_bitmap_ready(cluster.empty() ? 0x20 : cluster[0], style, tiles);
  return cluster_bitmap_cache().contains(cluster_key(cluster, style, tiles));
}

size_t cluster_cache_entries() { return cluster_bitmap_cache().size(); }

void scan_font_dir(const std::string& folder, int depth, std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  if (depth > 3 || paths.size() > 4096) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) {
      scan_font_dir(entry.path().string(), depth + 1, paths);
    } else if (!kind_ec) {
      if (font_file_name(entry.path().string())) paths.push_back(entry.path().string());
    }
  }
}

int32_t rank_fallback_font(const std::string& path) {
  static constexpr std::pair<const char*, int32_t> kRanks[] = {
      {"symbols2", 100},      {"symbola", 90},     {"seguisym", 85},       {"notosansmono", 80},
      {"dejavusansmono", 75}, {"cascadiamono", 72}, {"cascadiacode", 71},  {"dejavusans", 70},
      {"consola", 65},        {"notosans-", 60},    {"notosanssymbols", 60}, {"liberationmono", 55},
      {"segoeui", 52},        {"unifont", 50},      {"notosanscjk", 60},   {"msyh", 58},
      {"malgun", 57},         {"msgothic", 56},     {"meiryo", 56},        {"notoserifcjk", 35},
      {"wenquanyi", 30},      {"emoji", 5},
  };
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!utf8::valid(name)) name.clear();
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  int32_t best = 0;
  for (const auto& [fragment, score] : kRanks)
    if (name.find(fragment) != std::string::npos) best = std::max(best, score);
  if (name.find("regular") != std::string::npos) best += 3;
  return best;
}

bool compare_fallback_fonts(const std::string& a, const std::string& b) {
  const int32_t ra = rank_fallback_font(a), rb = rank_fallback_font(b);
  if (ra != rb) return ra > rb;
  return std::filesystem::path(a) < std::filesystem::path(b);  // component by component
}

std::vector<std::string> fallback_font_folders() {
  std::string data_home;
  if (!env_text("XDG_DATA_HOME", &data_home) || data_home.empty() || data_home[0] != '/')
    data_home = home_dir() + "/.local/share";
  return {"/usr/share/fonts", "/usr/local/share/fonts", data_home + "/fonts", home_dir() + "/.fonts"};
}

std::vector<std::string> fontconfig_font_files() {
  FcConfig* config = fontconfig();
  if (!config) return {};
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    std::string path(reinterpret_cast<const char*>(file));
    if (font_file_name(path) && seen.insert(path).second) paths.push_back(std::move(path));
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  // fontconfig lists in no fixed order; the ranking's ties go by path.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<FontFile> fontconfig_fonts_for(uint32_t codepoint) {
  std::vector<FontFile> out;
  FcFontSet* set = fontconfig_order();
  for (int i = 0; set && i < set->nfont && out.size() < 4; ++i) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, codepoint))
      continue;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    std::string path(reinterpret_cast<const char*>(file));
    if (font_file_name(path)) out.push_back({std::move(path), index});
  }
  return out;
}

std::vector<std::string> fallback_candidates(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) scan_font_dir(folder, 0, paths);
  return rank_fallback_candidates(std::move(paths));
}

std::vector<std::string> rank_fallback_candidates(std::vector<std::string> paths) {
  std::stable_sort(paths.begin(), paths.end(), compare_fallback_fonts);
  if (paths.size() > 16) paths.resize(16);
  std::fprintf(stderr, "[gl-renderer] %zu fallback faces available\n", paths.size());
  return paths;
}

void use_fallback_folders_for_testing(std::vector<std::string> folders) {
  FallbackFaces& fb = fallback_faces();
  fb = FallbackFaces{};
  fb.folders = std::move(folders);
  forget_bitmaps();
}

void use_system_fallback_fonts_for_testing() {
  fallback_faces() = FallbackFaces{};
  forget_bitmaps();
  forget_fontconfig_order();
  if (FcConfig*& config = fontconfig_slot()) {
    FcConfigDestroy(config);
    config = nullptr;
  }
}

}  // namespace tavik

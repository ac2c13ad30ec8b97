#include "render/sprite_font.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavik {
namespace {

namespace fs = std::filesystem;

// A temporary folder removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tavik-font-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& relative, const std::string& content = "") const {
    const fs::path p = path / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
};

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

TEST(CellMetrics, EmbeddedRegularFaceSizes) {
  struct Case {
    float size, width, height, baseline;
  };
  for (const Case c : {Case{13, 8, 18, 13}, Case{8, 5, 11, 8}, Case{14, 8, 19, 14}, Case{32, 19, 43, 33}}) {
    const CellMetrics m = cell_metrics_for(c.size);
    EXPECT_EQ(m.size, c.size);
    EXPECT_EQ(m.cell_width, c.width) << c.size;
    EXPECT_EQ(m.cell_height, c.height) << c.size;
    EXPECT_EQ(m.baseline, c.baseline) << c.size;
  }
}

TEST(CellMetrics, CurrentStartsAt13) {
  const CellMetrics& m = current_cell_metrics();
  EXPECT_EQ(m.size, 13);
  EXPECT_EQ(m.cell_width, 8);
  EXPECT_EQ(m.cell_height, 18);
  EXPECT_EQ(m.baseline, 13);
}

TEST(SetFontSize, ClampsAndIgnoresTinyChanges) {
  set_font_size(13);
  EXPECT_TRUE(set_font_size(40));
  EXPECT_EQ(current_cell_metrics().size, 32);
  EXPECT_EQ(current_cell_metrics().cell_height, 43);
  EXPECT_FALSE(set_font_size(1000));
  EXPECT_TRUE(set_font_size(5));
  EXPECT_EQ(current_cell_metrics().size, 8);
  EXPECT_TRUE(set_font_size(13));
  EXPECT_FALSE(set_font_size(13.005));
  EXPECT_EQ(current_cell_metrics().size, 13);
  EXPECT_FALSE(set_font_size(std::nan("")));
  EXPECT_EQ(current_cell_metrics().cell_width, 8);
}

// The atlas holds what is drawn; the cache only spares rasterizing again.
TEST(GlyphCache, StartsOverOnceFull) {
  ASSERT_TRUE(set_font_size(9));
  for (uint32_t c = 0x4E00; c < 0x4E00 + kGlyphCacheEntries + 10; ++c) glyph_bitmap(c, 0, 1);
  EXPECT_LE(glyph_cache_entries(), kGlyphCacheEntries);
  EXPECT_GE(glyph_cache_entries(), 10u);
  set_font_size(13);
}

TEST(SetFontSize, ChangeEmptiesTheGlyphCache) {
  set_font_size(13);
  const Coverage* before = glyph_bitmap('A', 0, 1);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->size(), 8u * 18);
  EXPECT_EQ(glyph_bitmap('A', 0, 1), before);  // cached
  ASSERT_TRUE(set_font_size(14));
  const Coverage* after = glyph_bitmap('A', 0, 1);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->size(), 8u * 19);
  ASSERT_TRUE(set_font_size(13.5));
  EXPECT_EQ(current_cell_metrics().size, 13.5f);
  set_font_size(13);
}

TEST(GlyphBitmap, BoxDrawingIsProceduralInNarrowCellsOnly) {
  set_font_size(13);
  const auto sprite = sprite_glyph(0x2500, 8, 18);
  ASSERT_TRUE(sprite);
  for (uint8_t style = 0; style < 4; ++style) {
    const Coverage* bits = glyph_bitmap(0x2500, style, 1);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(*bits, *sprite) << int(style);
  }
  const Coverage* wide = glyph_bitmap(0x2500, 0, 2);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->size(), 16u * 18);
  EXPECT_EQ(*wide, rasterize_glyph(regular_face(), 0x2500, 16, 18, 13, 13));
}

TEST(GlyphBitmap, StylesUseTheirFaces) {
  set_font_size(13);
  const Coverage* regular = glyph_bitmap('g', 0, 1);
  const Coverage* bold = glyph_bitmap('g', 1, 1);
  const Coverage* italic = glyph_bitmap('g', 2, 1);
  ASSERT_TRUE(regular && bold && italic);
  EXPECT_NE(*regular, *bold);
  EXPECT_NE(*regular, *italic);
  EXPECT_EQ(*bold, rasterize_glyph(*styled_face(1), 'g', 8, 18, 13, 13));
}

TEST(GlyphBitmap, WideCharacterFromAFallbackFace) {
  if (!fs::exists(kDroid)) GTEST_SKIP() << "needs " << kDroid;
  TempDir dir;
  fs::create_symlink(kDroid, dir.path / "DroidSansFallbackFull.ttf");
  use_fallback_folders_for_testing({dir.path.string()});
  set_font_size(13);
  ASSERT_FALSE(regular_face().has(0x4E2D));
  const Coverage* bits = glyph_bitmap(0x4E2D, 0, 2);  // 中
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->size(), 16u * 18);
  EXPECT_GT(std::count_if(bits->begin(), bits->end(), [](uint8_t v) { return v > 128; }), 20);
  // Ink on both halves: it is drawn across the two cells.
  int left = 0, right = 0;
  for (size_t y = 0; y < 18; ++y)
    for (size_t x = 0; x < 16; ++x) (x < 8 ? left : right) += (*bits)[y * 16 + x] > 128;
  EXPECT_GT(left, 5);
  EXPECT_GT(right, 5);
  // No source at all: none, remembered.
  EXPECT_EQ(glyph_bitmap(0x10FFFD, 0, 1), nullptr);
}

TEST(GlyphBitmap, DamagedFallbackFileIsSkippedAndRetried) {
  if (!fs::exists(kDejaVu)) GTEST_SKIP() << "needs " << kDejaVu;
  TempDir dir;
  // Ranked first (symbola) but damaged; DejaVu Sans behind it holds ☺.
  const std::string damaged = dir.file("symbola.ttf", "not a font");
  fs::create_symlink(kDejaVu, dir.path / "DejaVuSans.ttf");
  use_fallback_folders_for_testing({dir.path.string()});
  set_font_size(13);
  ASSERT_FALSE(regular_face().has(0x263A));
  EXPECT_NE(glyph_bitmap(0x263A, 0, 1), nullptr);

  // Repaired: the next search reads it again and finds nothing in it for a
  // character only DejaVu has, so the answer still comes from DejaVu.
  {
    std::ifstream src(kDejaVu, std::ios::binary);
    std::ofstream dst(damaged, std::ios::binary | std::ios::trunc);
    dst << src.rdbuf();
  }
  EXPECT_NE(glyph_bitmap(0x263B, 0, 1), nullptr);
  use_fallback_folders_for_testing({});
}

// A font in a folder that only a private fontconfig configuration names, ranked
// behind sixteen others that lack the character: fontconfig still finds it.
TEST(GlyphBitmap, FallbackFaceFromAFolderOnlyFontconfigNames) {
  if (!fs::exists(kDroid) || !fs::exists(kDejaVu)) GTEST_SKIP() << "needs " << kDroid << " and " << kDejaVu;
  TempDir dir;
  for (int i = 10; i < 30; ++i) fs::create_symlink(kDejaVu, dir.path / ("Symbola" + std::to_string(i) + ".ttf"));
  fs::create_symlink(kDroid, dir.path / "PrivateCJK.ttf");
  const std::string conf = dir.file("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + dir.path.string() +
                                                      "</dir><cachedir>" + (dir.path / "cache").string() +
                                                      "</cachedir></fontconfig>\n");
  const char* before = std::getenv("FONTCONFIG_FILE");
  const std::string saved = before ? before : "";
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  use_system_fallback_fonts_for_testing();
  set_font_size(13);

  const std::vector<std::string> files = fontconfig_font_files();
  EXPECT_EQ(files.size(), 21u);
  EXPECT_NE(std::find(files.begin(), files.end(), (dir.path / "PrivateCJK.ttf").string()), files.end());
  const auto candidates = rank_fallback_candidates(files);
  ASSERT_EQ(candidates.size(), 16u);
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), (dir.path / "PrivateCJK.ttf").string()), 0);

  const Coverage* bits = glyph_bitmap(0x4E2D, 0, 2);  // 中
  ASSERT_NE(bits, nullptr);
  EXPECT_GT(std::count_if(bits->begin(), bits->end(), [](uint8_t v) { return v > 128; }), 20);
  EXPECT_EQ(glyph_bitmap(0x10FFFD, 0, 1), nullptr);

  if (before) setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else unsetenv("FONTCONFIG_FILE");
  use_system_fallback_fonts_for_testing();
  use_fallback_folders_for_testing({});
}

// What fontconfig offers for one character when it sorts every font for it
// alone, the four first that hold it.
std::vector<std::pair<std::string, int>> sorted_for(uint32_t codepoint) {
  std::vector<std::pair<std::string, int>> out;
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, codepoint);
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < set->nfont && out.size() < 4; ++i) {
      FcCharSet* has = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, codepoint))
        continue;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      const std::string path(reinterpret_cast<const char*>(file));
      const std::string ext = fs::path(path).extension().string();
      if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") out.emplace_back(path, index);
    }
    FcFontSetDestroy(set);
  }
  FcCharSetDestroy(chars);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return out;
}

// The fonts are sorted once and walked for each character: the answer must be
// what a sort for that character gives.
TEST(FallbackFonts, OneSortAnswersAsASortForEachCharacter) {
  use_system_fallback_fonts_for_testing();
  const uint32_t characters[] = {
      'A',     0x00E9,  0x0416, 0x05D0, 0x0627, 0x0E01, 0x1E9E, 0x2192, 0x2500, 0x25CF,  0x263A, 0x2603,
      0x2713,  0x3042,  0x4E2D, 0x9FA5, 0xAC00, 0xE0B0, 0xFF21, 0x1D400, 0x1F600, 0x1F9E0, 0x10FFFD,
  };
  size_t found = 0;
  for (uint32_t c : characters) {
    std::vector<std::pair<std::string, int>> got;
    for (const FontFile& f : fontconfig_fonts_for(c)) got.emplace_back(f.path, f.index);
    EXPECT_EQ(got, sorted_for(c)) << std::hex << "U+" << c;
    found += !got.empty();
  }
  // Somewhere to look: the machine's fonts hold at least the Latin letters.
  EXPECT_GT(found, 0u);
  use_system_fallback_fonts_for_testing();
}

TEST(CellMetrics, FollowTheDisplayScale) {
  set_font_size(13);
  ASSERT_TRUE(set_font_scale(2));
  const CellMetrics doubled = current_cell_metrics();
  // Exactly twice the cells of 13 px, the glyphs drawn at 26 px.
  EXPECT_EQ(doubled.size, 26);
  EXPECT_EQ(doubled.cell_width, 16);
  EXPECT_EQ(doubled.cell_height, 36);
  EXPECT_EQ(doubled.baseline, 26);
  EXPECT_FALSE(set_font_scale(2));
  // The page's size stays the page's: 14 CSS pixels are 28 device pixels.
  EXPECT_TRUE(set_font_size(14));
  EXPECT_EQ(current_cell_metrics().size, 28);
  EXPECT_EQ(current_cell_metrics().cell_width, 2 * cell_metrics_for(14).cell_width);
  EXPECT_FALSE(set_font_size(14));
  EXPECT_TRUE(set_font_scale(1.5));
  EXPECT_EQ(current_cell_metrics().size, 21);
  EXPECT_EQ(current_cell_metrics().cell_width, 12);
  // Not a scale: back to 1.
  EXPECT_TRUE(set_font_scale(std::nan("")));
  EXPECT_EQ(font_scale(), 1.0);
  set_font_size(13);
  EXPECT_EQ(current_cell_metrics().cell_width, 8);
  EXPECT_EQ(current_cell_metrics().cell_height, 18);
}

// The rows that hold ink (coverage 128 and up) of a bitmap `width` wide.
struct InkRows {
  int top = -1, bottom = -1;  // the first and one past the last; -1 without ink
};
InkRows ink_rows(const Coverage& bits, size_t width) {
  InkRows rows;
  for (size_t y = 0; y < bits.size() / width; ++y)
    for (size_t x = 0; x < width; ++x)
      if (bits[y * width + x] >= 128) {
        if (rows.top < 0) rows.top = static_cast<int>(y);
        rows.bottom = static_cast<int>(y) + 1;
      }
  return rows;
}

// Cells of several code points: the font places each mark (above the base,
// or below it), where a bitmap of the base alone has no ink there.
TEST(ClusterBitmap, TheFontPlacesTheMarksOverOrUnderTheBase) {
  use_fallback_folders_for_testing({});  // the embedded faces alone
  set_font_size(13);
  struct Case {
    std::u32string cluster;
    bool above, below;
  };
  const Case cases[] = {
      {U"e\u0301", true, false}, {U"n\u0303", true, false}, {U"a\u0308", true, false},
      {U"E\u0301", true, false},  // over a capital
      {U"e\u0323", false, true},  // dot below
      {U"x\u0323\u0302", true, true},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const char32_t ch : c.cluster) name += " U+" + std::to_string(static_cast<uint32_t>(ch));
    const Coverage* base = glyph_bitmap(c.cluster[0], 0, 1);
    const Coverage* cluster = cluster_bitmap(c.cluster, 0, 1);
    ASSERT_TRUE(base && cluster) << name;
    ASSERT_EQ(cluster->size(), 8u * 18) << name;
    const InkRows plain = ink_rows(*base, 8), marked = ink_rows(*cluster, 8);
    ASSERT_GE(plain.top, 0) << name;
    EXPECT_EQ(marked.top < plain.top, c.above) << name << ": base rows " << plain.top << ".." << plain.bottom
                                               << ", with the marks " << marked.top << ".." << marked.bottom;
    EXPECT_EQ(marked.bottom > plain.bottom, c.below) << name;
  }
  // Each style shapes in its own face.
  EXPECT_NE(*cluster_bitmap(U"e\u0301", 1, 1), *cluster_bitmap(U"e\u0301", 0, 1));
  // A joiner or a selector the face makes nothing of draws no box.
  EXPECT_EQ(*cluster_bitmap(U"e\u200d", 0, 1), *glyph_bitmap('e', 0, 1));
  EXPECT_EQ(*cluster_bitmap(U"e\ufe0f", 0, 1), *glyph_bitmap('e', 0, 1));
}

TEST(ClusterBitmap, AMarkTheFaceLacksIsLaidOverTheBaseFromAFallbackFace) {
  if (!fs::exists(kDejaVu)) GTEST_SKIP() << "needs " << kDejaVu;
  set_font_size(13);
  ASSERT_FALSE(regular_face().has(0x0310));  // candrabindu
  TempDir dir;
  fs::create_symlink(kDejaVu, dir.path / "DejaVuSans.ttf");
  use_fallback_folders_for_testing({dir.path.string()});
  for (const char32_t base : {U'e', U'E'}) {
    const std::u32string text{base, 0x0310};
    const Coverage plain = *glyph_bitmap(base, 0, 1);
    const Coverage* cluster = cluster_bitmap(text, 0, 1);
    ASSERT_NE(cluster, nullptr);
    // The base is drawn as it is alone, the mark above its ink.
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_GE((*cluster)[i], plain[i]) << char(base) << " texel " << i;
    EXPECT_LT(ink_rows(*cluster, 8).top, ink_rows(plain, 8).top) << char(base);
  }
  // No face holds the mark: the base alone.
  use_fallback_folders_for_testing({});
  EXPECT_EQ(*cluster_bitmap(U"e\u0310", 0, 1), *glyph_bitmap('e', 0, 1));
}

// Conjoining jamo are one syllable where the face has it: the same glyph as
// the precomposed syllable, not the leading consonant alone.
TEST(ClusterBitmap, HangulJamoJoinIntoTheirSyllable) {
  if (!fs::exists(kDroid)) GTEST_SKIP() << "needs " << kDroid;
  TempDir dir;
  fs::create_symlink(kDroid, dir.path / "DroidSansFallbackFull.ttf");
  use_fallback_folders_for_testing({dir.path.string()});
  set_font_size(13);
  ASSERT_FALSE(regular_face().has(0x1100));
  const Coverage* jamo = cluster_bitmap(U"\u1100\u1161", 0, 2);
  const Coverage* syllable = glyph_bitmap(0xAC00, 0, 2);  // 가, which that face holds
  ASSERT_TRUE(jamo && syllable);
  EXPECT_EQ(*jamo, *syllable);
  EXPECT_NE(*jamo, *glyph_bitmap(0x1100, 0, 2));
  use_fallback_folders_for_testing({});
}

TEST(ClusterBitmap, CachedByClusterStyleAndSizeApartFromTheGlyphs) {
  set_font_size(13);
  const std::u32string text = U"o\u0302";
  const size_t glyphs = glyph_cache_entries();
  EXPECT_FALSE(cluster_bitmap_ready(text, 0, 1));
  const Coverage* first = cluster_bitmap(text, 0, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(cluster_bitmap_ready(text, 0, 1));
  EXPECT_FALSE(cluster_bitmap_ready(text, 2, 1));
  EXPECT_EQ(cluster_bitmap(text, 0, 1), first);
  EXPECT_EQ(glyph_cache_entries(), glyphs);  // shaped, not looked up as its base
  ASSERT_TRUE(set_font_size(15));
  EXPECT_EQ(cluster_cache_entries(), 0u);
  EXPECT_EQ(cluster_bitmap(text, 0, 1)->size(), 9u * 20);
  set_font_size(13);
}

TEST(RasterizeGlyph, PlacesTheOriginOnTheBaseline) {
  const FontFace& face = regular_face();
  const Coverage bits = rasterize_glyph(face, '_', 8, 18, 13, 13);
  // The underscore lies just below the baseline; nothing above row 10.
  int below = 0, above = 0;
  for (size_t y = 0; y < 18; ++y)
    for (size_t x = 0; x < 8; ++x) (y >= 13 ? below : above) += bits[y * 8 + x] > 0 && y < 11;
  EXPECT_EQ(above, 0);
  const Coverage cap = rasterize_glyph(face, 'H', 8, 18, 13, 13);
  int ink_rows_below_baseline = 0, ink = 0;
  for (size_t y = 0; y < 18; ++y)
    for (size_t x = 0; x < 8; ++x) {
      ink += cap[y * 8 + x] > 0;
      ink_rows_below_baseline += cap[y * 8 + x] > 0 && y >= 13;
    }
  EXPECT_GT(ink, 20);
  EXPECT_EQ(ink_rows_below_baseline, 0);
  // A baseline far outside the cell drops every pixel instead of writing out of bounds.
  EXPECT_EQ(rasterize_glyph(face, 'H', 8, 18, 1e30f, 13), Coverage(8 * 18, 0));
  EXPECT_EQ(rasterize_glyph(face, 'H', 8, 18, -1e30f, 13), Coverage(8 * 18, 0));
}

TEST(FallbackFonts, Ranks) {
  const std::pair<const char*, int> cases[] = {
      {"C:/Windows/Fonts/seguisym.ttf", 85}, {"/x/Symbola.ttf", 90},        {"NotoSansMono-Regular.ttf", 83},
      {"NotoSansCJK-Regular.ttc", 63},       {"DejaVuSansMono.ttf", 75},    {"CascadiaCode.ttf", 71},
      {"NotoColorEmoji.ttf", 5},             {"arial.ttf", 0},              {"/fonts/notosans-bold.ttf", 60},
      {"/symbola/arial.ttf", 0},             {"/x/\xff\xfe-symbola.ttf", 0},
  };
  for (auto [path, rank] : cases) EXPECT_EQ(rank_fallback_font(path), rank) << path;
}

TEST(FallbackFonts, ScanCollectsFontFilesCaseSensitively) {
  TempDir dir;
  dir.file("ARIAL.TTF");
  const std::string arial = dir.file("Arial.ttf");
  const std::string otf = dir.file("a/b/c/deep.otf");
  dir.file("a/b/c/d/too-deep.ttf");
  const std::string ttc = dir.file("x.ttc");
  dir.file("readme.txt");
  std::vector<std::string> paths;
  scan_font_dir(dir.path.string(), 0, paths);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{arial, otf, ttc}));
  EXPECT_EQ(rank_fallback_font(arial), 0);
  scan_font_dir((dir.path / "missing").string(), 0, paths);
  EXPECT_EQ(paths.size(), 3u);
}

TEST(FallbackFonts, KeepsSixteenRankedFirstThenByPath) {
  TempDir dir;
  for (int i = 0; i < 14; ++i) dir.file("zero" + std::to_string(10 + i) + ".ttf");
  dir.file("sub/DejaVuSans.ttf");
  dir.file("Symbola.ttf");
  dir.file("a-emoji.ttf");
  const auto kept = fallback_candidates({dir.path.string()});
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(fs::path(kept[0]).filename(), "Symbola.ttf");
  EXPECT_EQ(fs::path(kept[1]).filename(), "DejaVuSans.ttf");
  EXPECT_EQ(fs::path(kept[2]).filename(), "a-emoji.ttf");
  for (int i = 0; i < 13; ++i) EXPECT_EQ(fs::path(kept[3 + static_cast<size_t>(i)]).filename(), "zero" + std::to_string(10 + i) + ".ttf");
}

}  // namespace
}  // namespace tavik

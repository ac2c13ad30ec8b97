// Renders a grid of everything a pane draws (text in four styles, colours and
// decorations, box frames, blocks, braille, Powerline, CJK and emoji from the
// fallback faces) and compares it with tests/render/reference_grid.png.
// TAVIK_UPDATE_REFERENCE=1 writes a new reference instead.
#include "render/gl_renderer.h"
#include "render/sprite_font.h"
#include "render/gl_context.h"
#include "render/snapshot_builder.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavik {
namespace {

namespace fs = std::filesystem;

// One fixed screen of 48 by 15 cells is drawn offscreen and compared pixel by pixel with a stored
// PNG. grid() fills a SnapshotBuilder through Painter, render_pane_frame draws the snapshot, and
// the pixels read back are either written out as the new reference or compared with it. The
// fallback folder and font size must be set before the first frame, since they decide which glyphs
// are drawn. The pixel size, 8 by 18 per cell, is used both in grid() and for the GL surface, so
// the two must change together.
constexpr int kColumns = 48, kRows = 15;
// Used twice: a missing file skips the test, and the same files are then linked into the private
// fallback folder.
constexpr const char* kFallbacks[] = {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

Rgb hex(uint32_t v) { return rgb_from_bytes(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)); }

struct Painter {
  // A reference, so the builder must outlive the painter; each put() changes its snapshot
  // directly.
  SnapshotBuilder& b;
  // Writes `text` from (row, col); wide characters take two cells.
  void put(size_t row, size_t col, std::u32string_view text, SnapshotCell style = {}, bool wide = false) {
    // Nothing wraps or clips here: the start column plus the cells used must stay within the row.
    for (char32_t ch : text) {
      SnapshotCell& cell = b.cell(row, col);
      // Saved first, because the next line overwrites the whole cell with the style.
      const Rgb keep_bg = cell.background;
      cell = style;
      // A colour equal to Rgb{} means "not given": the background stays what the cell had and the
      // foreground becomes the default. Such a colour therefore cannot be asked for explicitly.
      if (style.background == Rgb{}) cell.background = keep_bg;
      if (style.foreground == Rgb{}) cell.foreground = b.snap.default_foreground;
      cell.codepoint = ch;
      cell.wide = wide;
      ++col;
      // The second cell repeats the colours and decorations but has codepoint 0. A wide character
      // at column 1 has its tail at column 2, and the next one starts at column 3.
      if (wide) {
        SnapshotCell& tail = b.cell(row, col);
        tail = cell;
        tail.codepoint = 0;
        tail.wide = false;
        ++col;
      }
    }
  }
};

SnapshotCell styled(bool bold, bool italic, Rgb fg = {}) {
  SnapshotCell c;
  c.bold = bold;
  c.italic = italic;
  c.foreground = fg;
  return c;
}

RenderSnapshot grid() {
  // 48 * 8 by 15 * 18 gives a viewport of 384 by 270 pixels.
  SnapshotBuilder b(kColumns, kRows, kColumns * 8, kRows * 18);
  b.snap.default_background = hex(0x1e1f29);
  b.snap.default_foreground = hex(0xe6e6e6);
  // The builder filled its cells with white on black. They are repainted in the new defaults
  // because put() keeps the background it finds.
  for (auto& row : b.snap.rows)
    for (auto& cell : row) cell = SnapshotCell{std::nullopt, 0x20, b.snap.default_foreground, b.snap.default_background};
  Painter p{b};
  p.put(0, 1, U"Regular     The quick brown fox 0123 {}[]<>=>", styled(false, false));
  p.put(1, 1, U"Bold        The quick brown fox 0123 {}[]<>=>", styled(true, false, hex(0xffb86c)));
  p.put(2, 1, U"Italic      The quick brown fox 0123 {}[]<>=>", styled(false, true, hex(0x8be9fd)));
  p.put(3, 1, U"Bold italic The quick brown fox 0123 {}[]<>=>", styled(true, true, hex(0x50fa7b)));

  SnapshotCell u = styled(false, false, hex(0xff79c6));
  u.underline = 1;
  p.put(4, 1, U"under", u);
  u.underline = 2;
  p.put(4, 7, U"double", u);
  u.underline = 3;
  // Set only now, so the single and double underlines above are drawn without a colour of their
  // own.
  u.underline_color = hex(0xff5555);
  p.put(4, 14, U"curly", u);
  SnapshotCell s = styled(false, false);
  s.strikethrough = true;
  p.put(4, 20, U"strike", s);
  SnapshotCell o = styled(false, false);
  o.overline = true;
  p.put(4, 27, U"over", o);
  SnapshotCell f = styled(false, false);
  f.faint = true;
  p.put(4, 32, U"faint", f);
  // Inverse is made from explicit colours here, with the default background as the text colour,
  // not from a cell flag.
  SnapshotCell inv = styled(false, false, hex(0x1e1f29));
  inv.background = hex(0xbd93f9);
  p.put(4, 38, U" inverse ", inv);

  p.put(5, 1, U"╭──────╮ ┌──┬──┐ ╔══╦══╗ ┏━━┳━━┓ ╒═╕ ╓─╖ ╱╲╳");
  p.put(6, 1, U"│ arcs │ │  │  │ ║  ║  ║ ┃  ┃  ┃ ╞═╡ ╟─╢ ╲╱");
  p.put(7, 1, U"│      │ ├──┼──┤ ╠══╬══╣ ┣━━╋━━┫ ╘═╛ ╙─╜ ┍┑┎┒");
  p.put(8, 1, U"╰──────╯ └──┴──┘ ╚══╩══╝ ┗━━┻━━┛ ╼╾╽╿ ┕┙┖┚");
  p.put(9, 1, U"┄┄┄┄ ┅┅┅┅ ┈┈┈┈ ┉┉┉┉ ╌╌╌╌ ╍╍╍╍ ┆┇┊┋╎╏ ╴╵╶╷╸╹╺╻");

  p.put(10, 1, U"▁▂▃▄▅▆▇█ ▉▊▋▌▍▎▏ ░▒▓ ▖▗▘▙▚▛▜▝▞▟ ▀▐▔▕");
  p.put(11, 1, U"⠁⠃⠇⡇⣇⣧⣷⣿ ⢸⡸⠿⣀ ⣾⣽⣻⢿⡿⣟⣯⣷ ⠀⣿⠀");

  SnapshotCell seg1 = styled(false, false, hex(0x282a36));
  seg1.background = hex(0x50fa7b);
  p.put(12, 1, U" main ", seg1);
  // The arrow takes the left segment's background as its foreground and the right segment's as its
  // background, so the two join. " main " fills columns 1 to 6, the arrow 7, the next segment 8 to
  // 22.
  SnapshotCell arrow1 = styled(false, false, hex(0x50fa7b));
  arrow1.background = hex(0x6272a4);
  p.put(12, 7, U"\uE0B0", arrow1);
  SnapshotCell seg2 = styled(false, false, hex(0xf8f8f2));
  seg2.background = hex(0x6272a4);
  p.put(12, 8, U" ~/src \uE0B1 tavik ", seg2);
  SnapshotCell arrow2 = styled(false, false, hex(0x6272a4));
  p.put(12, 23, U"\uE0B0 \uE0B2\uE0B3\uE0B4\uE0B5\uE0B6\uE0B7", arrow2);

  p.put(13, 1, U"中文字体", styled(false, false, hex(0xf1fa8c)), true);
  p.put(13, 10, U"日本語", styled(false, false, hex(0xf1fa8c)), true);
  p.put(13, 18, U"\U0001F600", styled(false, false, hex(0xffb86c)), true);
  p.put(13, 22, U"☺ ☂ ♥ ★ ✓ ⚡", styled(false, false, hex(0xff5555)));

  p.put(14, 1, U"$ tavik --render", styled(true, false));
  // Column 18 of the last row: the text ends at column 16, so one blank cell stays between them.
  b.snap.cursor = SnapshotCursor{18, 14};
  b.snap.cursor_color = hex(0xf8f8f2);
  return b.snap;
}

void write_png(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Px p = pixel_at(rgba, w, x, y);
      // Cairo's RGB24 pixel is a 32-bit word with red in bits 16 to 23: (30, 31, 41) becomes
      // 0xff1e1f29. Rows are stepped by cairo's stride, which may exceed w * 4.
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = 0xff000000u | (uint32_t{p.r} << 16) | (uint32_t{p.g} << 8) | p.b;
    }
  // The pixels were written behind cairo's back, so it must be told before it uses the surface
  // again.
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
}

TEST(ReferenceGrid, MatchesTheCommittedImage) {
  for (const char* font : kFallbacks)
    if (!fs::exists(font)) GTEST_SKIP() << "the reference was drawn with " << font;
  testing::OffscreenGl gl(kColumns * 8, kRows * 18);
  if (!gl.ok()) GTEST_SKIP() << "offscreen OpenGL unavailable: " << gl.error();

  // Only the two fallback faces the reference was drawn with.
  const fs::path fonts = fs::temp_directory_path() / ("tavik-grid-fonts-" + std::to_string(getpid()));
  // The process id in the name keeps parallel runs from sharing the folder.
  fs::create_directories(fonts);
  for (const char* font : kFallbacks) fs::create_symlink(font, fonts / fs::path(font).filename());
  use_fallback_folders_for_testing({fonts.string()});
  set_font_size(13);

  const RenderSnapshot frame = grid();
  // Draws again while the renderer returns true; the limit of 64 ends the loop if it never stops
  // asking.
  for (int i = 0; i < 64 && render_pane_frame("grid", frame, Rgb{}); ++i) {
  }
  // Read before the pane's GPU state is disposed of.
  const std::vector<uint8_t> pixels = gl.read();
  dispose_pane_gpu("grid", true);
  use_fallback_folders_for_testing({});
  fs::remove_all(fonts);

  const std::string reference = std::string(TAVIK_SOURCE_DIR) + "/tests/render/reference_grid.png";
  const char* update = std::getenv("TAVIK_UPDATE_REFERENCE");
  if (update && std::string(update) == "1") {
    write_png(reference, pixels, gl.width(), gl.height());
    GTEST_SKIP() << "wrote " << reference;
  }
  cairo_surface_t* ref = cairo_image_surface_create_from_png(reference.c_str());
  // On failure cairo returns a surface carrying an error status, not null, so the status is what
  // must be tested.
  ASSERT_EQ(cairo_surface_status(ref), CAIRO_STATUS_SUCCESS) << "cannot read " << reference;
  // The loop below indexes the reference with the frame's size, so both sizes must match first.
  ASSERT_EQ(cairo_image_surface_get_width(ref), gl.width());
  ASSERT_EQ(cairo_image_surface_get_height(ref), gl.height());
  const uint8_t* data = cairo_image_surface_get_data(ref);
  const int stride = cairo_image_surface_get_stride(ref);
  int differing = 0;
  for (int y = 0; y < gl.height(); ++y)
    for (int x = 0; x < gl.width(); ++x) {
      const uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      const Px want{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
      const Px got = pixel_at(pixels, gl.width(), x, y);
      // Up to 2 steps per channel are accepted: 100 against 102 passes, 103 does not. A pixel
      // counts once however many channels differ.
      if (std::abs(want.r - got.r) > 2 || std::abs(want.g - got.g) > 2 || std::abs(want.b - got.b) > 2) ++differing;
    }
  cairo_surface_destroy(ref);
  const std::string actual = std::string(TAVIK_BINARY_DIR) + "/reference_grid.actual.png";
  if (differing > 0) write_png(actual, pixels, gl.width(), gl.height());
  EXPECT_EQ(differing, 0) << "pixels differ from the reference; this frame is in " << actual;
}

}  // namespace
}  // namespace tavik

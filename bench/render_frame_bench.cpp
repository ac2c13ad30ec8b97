// Time to build and draw one full 200 × 60 frame of coloured text, offscreen
// (EGL surfaceless, so on Mesa this measures llvmpipe unless a GPU is present).
// Run on demand: build/render_bench [frames]
#include "render/gl_renderer.h"
#include "render/sprite_font.h"
#include "render/gl_context.h"
#include "platform/memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

RenderSnapshot coloured_text(std::mt19937& rng) {
  constexpr size_t kCols = 200, kRows = 60;
  static const Rgb palette[] = {{0.9f, 0.9f, 0.9f}, {1, 0.33f, 0.33f}, {0.31f, 0.98f, 0.48f}, {0.95f, 0.98f, 0.55f},
                                {0.74f, 0.58f, 0.98f}, {1, 0.47f, 0.78f}, {0.55f, 0.91f, 0.99f}, {1, 0.72f, 0.42f}};
  RenderSnapshot snap;
  snap.default_background = {0.12f, 0.12f, 0.16f};
  snap.default_foreground = palette[0];
  snap.cursor_color = palette[0];
  snap.viewport_width = kCols * current_cell_metrics().cell_width;
  snap.viewport_height = kRows * current_cell_metrics().cell_height;
  snap.cursor = SnapshotCursor{10, 59};
  std::uniform_int_distribution<int> ch(0x21, 0x7E), colour(0, 7), dice(0, 99);
  snap.rows.resize(kRows);
  for (auto& row : snap.rows) {
    row.resize(kCols);
    for (auto& cell : row) {
      const int d = dice(rng);
      cell.codepoint = d < 15 ? 0x20 : static_cast<uint32_t>(ch(rng));
      cell.foreground = palette[colour(rng)];
      cell.background = d > 90 ? palette[colour(rng)] : snap.default_background;
      cell.bold = d % 7 == 0;
      cell.italic = d % 11 == 0;
      cell.underline = d % 23 == 0 ? 1 : 0;
    }
  }
  return snap;
}

double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  std::printf("%-28s median %7.3f ms  mean %7.3f ms  p95 %7.3f ms\n", what, samples[samples.size() / 2],
              sum / static_cast<double>(samples.size()), samples[samples.size() * 95 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 200;
  keep_freed_memory();  // as the program does
  set_font_size(13);
  const CellMetrics& m = current_cell_metrics();
  testing::OffscreenGl gl(static_cast<int>(200 * m.cell_width), static_cast<int>(60 * m.cell_height));
  if (!gl.ok()) {
    std::fprintf(stderr, "offscreen OpenGL unavailable: %s\n", gl.error().c_str());
    return 1;
  }
  std::printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::mt19937 rng(42);
  const RenderSnapshot snap = coloured_text(rng);
  // Warm-up: set-up, rasterizing and atlas uploads.
  while (render_pane_frame("bench", snap, Rgb{})) {
  }
  glFinish();

  std::vector<double> build, frame, kept;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    const std::vector<Quad> quads = frame_quads(snap);
    build.push_back(ms(Clock::now() - t0));
    if (quads.empty()) return 1;
  }
  // A frame where one row changed (typing, a prompt): the others keep their quads.
  RenderSnapshot typed = snap;
  for (int i = 0; i < frames; ++i) {
    typed.rows[59][static_cast<size_t>(i % 200)].codepoint = static_cast<uint32_t>('a' + i % 26);
    const auto t0 = Clock::now();
    build_pane_frame("bench", typed);
    glFinish();
    kept.push_back(ms(Clock::now() - t0));
  }
  // A flood changes the frame every time, and so the size of its vertex list:
  // every other frame leaves out a third of the rows.
  RenderSnapshot shorter = snap;
  shorter.rows.resize(snap.rows.size() * 2 / 3);
  // The drawing thread's part of a frame (building and handing the draw to
  // the driver) apart from the whole: the rasterizer's threads go on after.
  std::vector<double> submit;
  const double cpu0 = cpu_ms();
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    build_pane_frame("bench", i % 2 ? shorter : snap);
    glFlush();
    submit.push_back(ms(Clock::now() - t0));
    glFinish();
    frame.push_back(ms(Clock::now() - t0));
  }
  const double cpu_per_frame = (cpu_ms() - cpu0) / frames;
  // Every cell in a background of its own (a flood of SGR): one quad a cell,
  // or the backgrounds from a texture of a texel a cell.
  RenderSnapshot dense = snap;
  std::uniform_int_distribution<int> channel(0, 255);
  for (auto& row : dense.rows)
    for (auto& cell : row)
      cell.background = {channel(rng) / 255.0f, channel(rng) / 255.0f, channel(rng) / 255.0f};
  std::vector<double> dense_quads, dense_texture;
  double dense_cpu[2] = {0, 0};
  for (int mode = 0; mode < 2; ++mode) {
    set_texture_background_runs(mode == 0 ? SIZE_MAX : kTextureBackgroundRuns);
    auto& out = mode == 0 ? dense_quads : dense_texture;
    const double c0 = cpu_ms();
    for (int i = 0; i < frames; ++i) {
      dense.rows[static_cast<size_t>(i % 60)][0].background.r = static_cast<float>(i % 256) / 255.0f;
      const auto t0 = Clock::now();
      build_pane_frame("bench", dense);
      glFinish();
      out.push_back(ms(Clock::now() - t0));
    }
    dense_cpu[mode] = (cpu_ms() - c0) / frames;
  }
  set_texture_background_runs(kTextureBackgroundRuns);
  std::printf("%d frames of 200 x 60 cells (%d x %d px), %zu quads (%zu every other frame), %zu bytes each\n", frames,
              gl.width(), gl.height(), frame_quads(snap).size(), frame_quads(shorter).size(), sizeof(Quad));
  report("build quad list", build);
  report("build + draw + glFinish", frame);
  report("  of which build + submit", submit);
  report("one row changed, + draw", kept);
  // Wall time depends on what else the machine runs; the processor time that
  // all threads (the rasterizer's too) spend on a frame much less so.
  std::printf("%-28s %7.3f ms per frame\n", "processor time, all threads", cpu_per_frame);
  report("own backgrounds, quads", dense_quads);
  std::printf("%-28s %7.3f ms per frame\n", "  processor time", dense_cpu[0]);
  report("own backgrounds, texture", dense_texture);
  std::printf("%-28s %7.3f ms per frame\n", "  processor time", dense_cpu[1]);
  // New characters from the fallback faces (a flood of CJK text): what one
  // costs to find and rasterize.
  {
    std::uniform_int_distribution<uint32_t> cjk(0x4E00, 0x4E00 + 0x5200 - 1);
    std::vector<double> glyphs;
    for (int i = 0; i < 300; ++i) {
      const uint32_t c = cjk(rng);
      if (glyph_bitmap_ready(c, 0, 2)) continue;
      const auto t0 = Clock::now();
      glyph_bitmap(c, 0, 2);
      glyphs.push_back(ms(Clock::now() - t0));
    }
    report("new CJK glyph", glyphs);
  }
  // A letter with one to three marks (a flood of combining text): what a new
  // cluster costs to shape and rasterize.
  {
    std::uniform_int_distribution<int> letter('a', 'z'), mark(0x300, 0x36F), marks(1, 3);
    std::vector<double> clusters;
    for (int i = 0; i < 300; ++i) {
      std::u32string text(1, static_cast<char32_t>(letter(rng)));
      for (int k = marks(rng); k > 0; --k) text.push_back(static_cast<char32_t>(mark(rng)));
      if (cluster_bitmap_ready(text, 0, 1)) continue;
      const auto t0 = Clock::now();
      cluster_bitmap(text, 0, 1);
      clusters.push_back(ms(Clock::now() - t0));
    }
    report("new cluster of marks", clusters);
  }
  // One cell in ten a letter with a mark, all made already: the frame's cost
  // beside the plain one's above.
  {
    RenderSnapshot marked = snap;
    std::uniform_int_distribution<int> dice(0, 9), mark(0x300, 0x307);
    for (auto& row : marked.rows)
      for (auto& cell : row)
        if (cell.codepoint != 0x20 && dice(rng) == 0)
          marked.set_cluster(cell, std::u32string{static_cast<char32_t>(cell.codepoint), static_cast<char32_t>(mark(rng))});
    while (render_pane_frame("bench", marked, Rgb{})) {
    }
    std::vector<double> build_marked;
    for (int i = 0; i < frames; ++i) {
      const auto t0 = Clock::now();
      const std::vector<Quad> quads = frame_quads(marked);
      build_marked.push_back(ms(Clock::now() - t0));
    }
    std::printf("%zu of the cells hold a cluster\n", marked.clusters.size());
    report("build quad list, marks", build_marked);
  }
  dispose_pane_gpu("bench", true);
  return 0;
}

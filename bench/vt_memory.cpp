// Memory an extra pane takes with a full scrollback: 120 columns, 5,000
// lines kept above the screen. Sums the process's PSS (of its anonymous and
// shared memory, see below) before and after each part of a few panes, so the
// figures are the pages really taken, not what the allocator was asked for:
//   engine    the terminal (cells, rows, clusters, styles)
//   replay    the session's replay buffer of raw output, at its cap
//   render    the render state and the frame snapshot drawing reads
//   gpu       the renderer's pane state drawn once (its vertex array, quad
//             lists and buffer; in this process on a software rasterizer);
//             the program and glyph atlas all panes share are counted
//             apart, once, with the first pane
// The GtkGLArea's own framebuffers are not counted: they depend on the pane's
// pixel size, not on what it holds.
// Lines are as wide as the pane unless a length is given; the output ends
// with a prompt, a short write after the long one, as a shell's does.
//   vt_memory [panes] [cols] [rows] [scrollback] [line length]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "render/gl_context.h"
#include "render/gl_renderer.h"
#include "render/pane_frame.h"
#include "render/sprite_font.h"
#include "sessions/registry.h"
#include "vt/ghostty.h"

namespace {

// The PSS of anonymous and shared memory, where all of a pane's memory is.
// The PSS of mapped files (the libraries' code) moves whenever any other
// process maps or unmaps the same libraries, and would land on whichever
// part is being measured. Kernels without the split give the whole PSS.
long self_pss_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line, key;
  long value = 0, pss = -1, anon = -1, shmem = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> key >> value)) continue;
    if (key == "Pss:") pss = value;
    else if (key == "Pss_Anon:") anon = value;
    else if (key == "Pss_Shmem:") shmem = value;
  }
  return anon >= 0 ? anon + shmem : pss;
}

// Shell-like output: a coloured prompt, plain text, now and then bold or a
// colour, so the cells carry a handful of styles as real output does.
std::string lines(int count, int cols, int length) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string text = "\x1b[32muser@host\x1b[0m:\x1b[34m~/src\x1b[0m$ ";
    if (i % 7 == 0) text += "\x1b[1m";
    if (i % 11 == 0) text += "\x1b[38;5;208m";
    int visible = 20;
    while (visible < std::min(cols - 1, length)) {
      text += static_cast<char>('a' + (visible + i) % 26);
      ++visible;
    }
    out += text + "\x1b[0m\r\n";
  }
  return out;
}

struct Part {
  const char* name;
  long kib = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int panes = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 4;
  uint16_t cols = static_cast<uint16_t>(argc > 2 ? std::atoi(argv[2]) : 120);
  uint16_t rows = static_cast<uint16_t>(argc > 3 ? std::atoi(argv[3]) : 40);
  size_t scrollback = static_cast<size_t>(argc > 4 ? std::atoi(argv[4]) : 5000);
  const int length = argc > 5 ? std::max(std::atoi(argv[5]), 20) : cols;

  tavik::keep_freed_memory();  // as the program does
  tavik::set_font_size(13);
  const tavik::CellMetrics& m = tavik::current_cell_metrics();
  const float width = static_cast<float>(cols) * static_cast<float>(m.cell_width);
  const float height = static_cast<float>(rows) * static_cast<float>(m.cell_height);
  tavik::testing::OffscreenGl gl(static_cast<int>(width), static_cast<int>(height));

  std::string text = lines(static_cast<int>(scrollback) + rows + 10, cols, length);
  const std::string prompt = "\x1b[32muser@host\x1b[0m:\x1b[34m~/src\x1b[0m$ ";
  std::vector<GhosttyTerminal> terminals;
  std::vector<std::unique_ptr<tavik::ReplayBuffer>> replays;
  std::vector<GhosttyRenderState> states;
  std::vector<tavik::RenderSnapshot> snapshots;
  Part parts[] = {{"engine"}, {"replay"}, {"render"}, {"gpu"}};
  Part shared{"shared"};

  long mark = self_pss_kib();
  auto take = [&](Part& p) {
    long now = self_pss_kib();
    p.kib += now - mark;
    mark = now;
  };
  for (int i = 0; i < panes; ++i) {
    GhosttyTerminal t = nullptr;
    GhosttyTerminalOptions options{cols, rows, scrollback};
    if (ghostty_terminal_new(nullptr, &t, options) != GHOSTTY_SUCCESS) return 1;
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(prompt.data()), prompt.size());
    terminals.push_back(t);
    take(parts[0]);

    // A session with this much output behind it keeps the last 2 MiB.
    auto replay = std::make_unique<tavik::ReplayBuffer>();
    while (replay->size() < tavik::kReplayLimit) replay->append(text);
    replays.push_back(std::move(replay));
    take(parts[1]);

    GhosttyRenderState state = nullptr;
    if (ghostty_render_state_new(nullptr, &state) != GHOSTTY_SUCCESS) return 1;
    states.push_back(state);
    auto snap = tavik::snapshot_render_state("bench", t, state, std::nullopt, width, height);
    if (!snap) return 1;
    snapshots.push_back(std::move(*snap));
    take(parts[2]);

    if (gl.ok()) {
      while (tavik::render_pane_frame("pane" + std::to_string(i), snapshots.back(), tavik::Rgb{})) {
      }
      glFinish();
      take(i == 0 ? shared : parts[3]);
    }
  }

  // Each pane's own part is the mean of the panes after the first.
  const long shared_kib = panes > 1 ? shared.kib - parts[3].kib / (panes - 1) : 0;
  parts[3].kib = panes > 1 ? parts[3].kib * panes / (panes - 1) : shared.kib;
  double cells = static_cast<double>(cols) * static_cast<double>(scrollback + rows);
  auto mib = [&](long kib) { return static_cast<double>(kib) / panes / 1024.0; };
  std::printf("%d panes of %ux%u with %zu lines of scrollback\n", panes, cols, rows, scrollback);
  std::printf("PSS per engine  %8.2f MiB  (%.1f bytes per cell)\n", mib(parts[0].kib),
              static_cast<double>(parts[0].kib) * 1024.0 / panes / cells);
  long total = 0;
  for (const Part& p : parts) {
    if (&p == &parts[3] && !gl.ok()) {
      std::printf("  %-8s      n/a     (offscreen OpenGL unavailable: %s)\n", p.name, gl.error().c_str());
      continue;
    }
    std::printf("  %-8s %8.2f MiB\n", p.name, mib(p.kib));
    total += p.kib;
  }
  std::printf("PSS per pane    %8.2f MiB\n", mib(total));
  if (gl.ok() && panes > 1)
    std::printf("shared by all panes (program, glyph atlas) %8.2f MiB once\n", static_cast<double>(shared_kib) / 1024.0);

  for (int i = 0; i < panes; ++i) tavik::dispose_pane_gpu("pane" + std::to_string(i), gl.ok());
  for (auto s : states) ghostty_render_state_free(s);
  for (auto t : terminals) ghostty_terminal_free(t);
  return 0;
}

// Memory one terminal engine takes with a full scrollback, as a pane holds
// it: 120 columns, 5,000 lines kept above the screen. Sums the process's PSS
// before and after filling a few engines, so the figure is the pages really
// taken (cell chunks, rows, clusters), not what the allocator was asked for.
//   vt_memory [engines] [cols] [rows] [scrollback]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vt/ghostty.h"

namespace {

long self_pss_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line, key;
  long value = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (ls >> key >> value && key == "Pss:") return value;
  }
  return -1;
}

// Shell-like output: a coloured prompt, plain text, now and then bold or a
// colour, so the cells carry a handful of styles as real output does.
std::string lines(int count, int cols) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string text = "\x1b[32muser@host\x1b[0m:\x1b[34m~/src\x1b[0m$ ";
    if (i % 7 == 0) text += "\x1b[1m";
    if (i % 11 == 0) text += "\x1b[38;5;208m";
    int visible = 20;
    while (visible < cols - 1) {
      text += static_cast<char>('a' + (visible + i) % 26);
      ++visible;
    }
    out += text + "\x1b[0m\r\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int engines = argc > 1 ? std::atoi(argv[1]) : 4;
  uint16_t cols = static_cast<uint16_t>(argc > 2 ? std::atoi(argv[2]) : 120);
  uint16_t rows = static_cast<uint16_t>(argc > 3 ? std::atoi(argv[3]) : 40);
  size_t scrollback = static_cast<size_t>(argc > 4 ? std::atoi(argv[4]) : 5000);

  std::string text = lines(static_cast<int>(scrollback) + rows + 10, cols);
  std::vector<GhosttyTerminal> terminals;
  long before = self_pss_kib();
  for (int i = 0; i < engines; ++i) {
    GhosttyTerminal t = nullptr;
    GhosttyTerminalOptions options{cols, rows, scrollback};
    if (ghostty_terminal_new(nullptr, &t, options) != GHOSTTY_SUCCESS) return 1;
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    terminals.push_back(t);
  }
  long after = self_pss_kib();
  double per = static_cast<double>(after - before) / engines / 1024.0;
  double cells = static_cast<double>(cols) * static_cast<double>(scrollback + rows);
  std::printf("%d engines of %ux%u with %zu lines of scrollback\n", engines, cols, rows, scrollback);
  std::printf("PSS per engine  %8.2f MiB  (%.1f bytes per cell)\n", per, per * 1024 * 1024 / cells);
  for (auto t : terminals) ghostty_terminal_free(t);
  return 0;
}

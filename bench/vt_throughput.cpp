// Engine throughput on the shared benchmark streams: 200x60, 8 KiB writes
// (VT_BENCH_WRITE=<bytes> for another size: a pty hands a flood over in
// writes of up to 4 KiB).
//   vt_throughput [STREAM_DIR]
// Without a directory the streams are generated into a temporary folder.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streams.h"
#include "vt/ghostty.h"

#ifdef TAVIK_BENCH_LIBVTERM
#include <vterm.h>
#endif

using namespace tavik::bench;

namespace {

// An unset variable, text that is no number (atol gives 0), zero or a negative size all fall back
// to 8192, so the loop in mib_per_s always moves forward.
size_t write_size() {
  const char* v = std::getenv("VT_BENCH_WRITE");
  long n = v ? std::atol(v) : 0;
  return n > 0 ? static_cast<size_t>(n) : 8192;
}

// A file that can't be opened reads as empty, which main reports as a missing stream and skips.
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds the data in order, in pieces of write_size(), and times the whole loop. The last piece is
// what remains: 20,000 bytes at 8192 go as 8192, 8192 and 3616. The size is read before the clock
// starts.
template <class F>
double mib_per_s(const std::vector<uint8_t>& data, F&& feed) {
  const size_t kChunk = write_size();
  auto t0 = std::chrono::steady_clock::now();
  for (size_t off = 0; off < data.size(); off += kChunk) feed(data.data() + off, std::min(kChunk, data.size() - off));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(data.size()) / (1024.0 * 1024.0) / s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = stream_dir(argc, argv, "/tmp/vt-bench-XXXXXX");
  if (dir.empty()) return 2;
  std::printf("%-18s %10s %10s %10s  (MiB/s)\n", "stream", "engine", "libvterm", "pty drain");
  for (const char* name : kStreams) {
    auto data = slurp(dir + "/" + name + ".bin");
    if (data.empty()) {
      std::fprintf(stderr, "missing %s\n", name);
      continue;
    }
    // Line ends as a pty with ONLCR delivers them.
    std::vector<uint8_t> crlf;
    // Leaves room for one added byte in sixteen; a stream with shorter lines only makes the vector
    // grow, outside the timed part.
    crlf.reserve(data.size() + data.size() / 16);
    for (uint8_t b : data) {
      // Each '\n' gets a '\r', even after one already there: "a\r\n" becomes "a\r\r\n". Both
      // engines' rates count these added bytes.
      if (b == '\n') crlf.push_back('\r');
      crlf.push_back(b);
    }
    // Each stream gets a new terminal, so no screen or scrollback carries over from the one
    // before.
    GhosttyTerminal t = nullptr;
    const char* sb = std::getenv("VT_BENCH_SCROLLBACK");
    GhosttyTerminalOptions opt{200, 60, sb ? static_cast<size_t>(std::atol(sb)) : 5000};
    if (ghostty_terminal_new(nullptr, &t, opt) != GHOSTTY_SUCCESS) return 1;
    double ours = mib_per_s(crlf, [&](const uint8_t* p, size_t n) { ghostty_terminal_vt_write(t, p, n); });
    ghostty_terminal_free(t);
    // A column that isn't measured prints as 0.0.
    double theirs = 0, drain = 0;
    bool engine_only = std::getenv("VT_BENCH_ENGINE_ONLY") != nullptr;
#ifdef TAVIK_BENCH_LIBVTERM
    if (!engine_only) {
    // libvterm takes rows before columns, the reverse of the options above; both engines get 200
    // columns by 60 rows.
    VTerm* vt = vterm_new(60, 200);
    vterm_set_utf8(vt, 1);
    // With the screen layer attached, libvterm also stores cells rather than only parsing. The
    // screen belongs to vt and is freed with it.
    VTermScreen* scr = vterm_obtain_screen(vt);
    vterm_screen_reset(scr, 1);
    theirs = mib_per_s(crlf, [&](const uint8_t* p, size_t n) {
      vterm_input_write(vt, reinterpret_cast<const char*>(p), n);
    });
    vterm_free(vt);
    }
#endif
    // This reads the stream's file itself, with its line ends unchanged, not the crlf copy.
    if (!engine_only) drain = drain_cat(dir + "/" + name + ".bin").mib_per_s();
    std::printf("%-18s %10.1f %10.1f %10.1f\n", name, ours, theirs, drain);
  }
  return 0;
}

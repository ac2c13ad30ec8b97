// Engine throughput on the shared benchmark streams: 200x60, 8 KiB writes.
//   vt_throughput [STREAM_DIR]
// Without a directory the streams are generated into a temporary folder.
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vt/ghostty.h"

#ifdef TAVIK_BENCH_LIBVTERM
#include <vterm.h>
#endif

namespace {

const char* kStreams[] = {"scrolling", "alt-random", "alt-random-colors", "unicode-random", "dense-sgr"};
constexpr size_t kChunk = 8192;

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class F>
double mib_per_s(const std::vector<uint8_t>& data, F&& feed) {
  auto t0 = std::chrono::steady_clock::now();
  for (size_t off = 0; off < data.size(); off += kChunk) feed(data.data() + off, std::min(kChunk, data.size() - off));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(data.size()) / (1024.0 * 1024.0) / s;
}

// The ceiling for any pane: `cat FILE` drained from a pty as fast as it goes.
double pty_drain(const std::string& path, size_t& bytes) {
  int master = -1;
  struct winsize ws{};
  ws.ws_col = 200;
  ws.ws_row = 60;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return 0;
  if (pid == 0) {
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<char> buf(65536);
  bytes = 0;
  for (;;) {
    ssize_t n = read(master, buf.data(), buf.size());
    if (n > 0) bytes += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(master);
  waitpid(pid, nullptr, 0);
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
#ifdef VT_GEN_STREAMS
    char tmpl[] = "/tmp/vt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
    std::string cmd = std::string(VT_GEN_STREAMS) + " " + dir;
    if (std::system(cmd.c_str()) != 0) return 1;
#else
    std::fprintf(stderr, "usage: vt_throughput STREAM_DIR\n");
    return 2;
#endif
  }
  std::printf("%-18s %10s %10s %10s  (MiB/s)\n", "stream", "engine", "libvterm", "pty drain");
  for (const char* name : kStreams) {
    auto data = slurp(dir + "/" + name + ".bin");
    if (data.empty()) {
      std::fprintf(stderr, "missing %s\n", name);
      continue;
    }
    // Line ends as a pty with ONLCR delivers them.
    std::vector<uint8_t> crlf;
    crlf.reserve(data.size() + data.size() / 16);
    for (uint8_t b : data) {
      if (b == '\n') crlf.push_back('\r');
      crlf.push_back(b);
    }
    GhosttyTerminal t = nullptr;
    const char* sb = std::getenv("VT_BENCH_SCROLLBACK");
    GhosttyTerminalOptions opt{200, 60, sb ? static_cast<size_t>(std::atol(sb)) : 5000};
    if (ghostty_terminal_new(nullptr, &t, opt) != GHOSTTY_SUCCESS) return 1;
    double ours = mib_per_s(crlf, [&](const uint8_t* p, size_t n) { ghostty_terminal_vt_write(t, p, n); });
    ghostty_terminal_free(t);
    double theirs = 0, drain = 0;
    bool engine_only = std::getenv("VT_BENCH_ENGINE_ONLY") != nullptr;
#ifdef TAVIK_BENCH_LIBVTERM
    if (!engine_only) {
    VTerm* vt = vterm_new(60, 200);
    vterm_set_utf8(vt, 1);
    VTermScreen* scr = vterm_obtain_screen(vt);
    vterm_screen_reset(scr, 1);
    theirs = mib_per_s(crlf, [&](const uint8_t* p, size_t n) {
      vterm_input_write(vt, reinterpret_cast<const char*>(p), n);
    });
    vterm_free(vt);
    }
#endif
    size_t drained = 0;
    if (!engine_only) drain = pty_drain(dir + "/" + name + ".bin", drained);
    std::printf("%-18s %10.1f %10.1f %10.1f\n", name, ours, theirs, drain);
  }
  return 0;
}

// Floods a 200x60 terminal with each benchmark stream and times it until the
// terminal has taken the stream's end: in a native pane, in the page-drawn
// terminal, in Alacritty (Debian's package) under the same Xvfb, and as a
// plain pty drain. Frames presented per second are counted from the X
// server's damage reports on the screen while each flood runs.
//
//   build/native_flood [streams-dir [parts]]   parts: any of "native,page,alacritty,drain"
//   FLOOD_STREAMS=a,b picks streams; FLOOD_REPEAT=n floods each n times in one program (the fastest counts,
//   and with the native part the drain is taken before each flood, its fastest kept too);
//   FLOOD_LOG=<file> keeps the program's log; FLOOD_BINARY=<path> runs another build.
// The page part also gives the web process's peak resident size over each flood.
#include "probe_client.h"
#include "streams.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tavik::bench;
using tavik::e2e::eval;
using tavik::e2e::Tavik;
using tavik::e2e::web_processes;
using XScreen = tavik::e2e::Display;

namespace {

constexpr int kCols = 200, kRows = 60;

size_t file_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<size_t>(in.tellg()) : 0;
}

// Reads single pixels of the screen: the end of a flood is the moment its
// end mark is on screen.
class PixelWatch {
 public:
  explicit PixelWatch(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~PixelWatch() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool is(int x, int y, int r, int g, int b) {
    if (!dpy_) return false;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    return near(static_cast<int>((p >> 16) & 255), r) && near(static_cast<int>((p >> 8) & 255), g) &&
           near(static_cast<int>(p & 255), b);
  }
  // Waits until the pixel has that colour; the moment it was seen.
  std::optional<Clock::time_point> wait(int x, int y, int r, int g, int b, double limit_s) {
    const auto t0 = Clock::now();
    while (seconds_since(t0) < limit_s) {
      if (is(x, y, r, g, b)) return Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

 private:
  ::Display* dpy_;
};

// The end mark of run k: the screen cleared and its top two rows in a colour
// of its own (two, so the mark is under the probe point also when the page
// anchors its terminal to the bottom of the slot).
struct Mark {
  int r, g, b;
};
Mark mark_of(int k) { return {10 + 30 * k, 7, 201 - k}; }
std::string mark_printf(int k) {
  const Mark m = mark_of(k);
  return "printf '\\033[?1049l\\033[0m\\033[H\\033[2J\\033[48;2;" + std::to_string(m.r) + ";" +
         std::to_string(m.g) + ";" + std::to_string(m.b) + "m%400s\\033[0m' ''";
}
constexpr int kProbeX = 100, kProbeY = 20;

struct Result {
  double seconds = 0;
  double fps = 0;
  double cpu = 0;  // processor seconds of the program's process, all threads
  double from_command = 0;  // seconds from sending the command line, for Tavik
  double web_peak_mib = 0;  // the web process's peak resident size over the flood
  bool ok = false;
};

// utime + stime of a process in seconds: on a machine others share, the
// work a flood costs varies much less than its wall time.
double cpu_seconds(int pid) {
  std::istringstream fields(tavik::e2e::stat_fields(pid));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The peak resident size is counted afresh from here (clear_refs 5).
void reset_peak_rss(const std::vector<int>& pids) {
  for (int pid : pids) std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The largest VmHWM among them, MiB.
double peak_rss_mib(const std::vector<int>& pids) {
  double peak = 0;
  for (int pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atof(line.c_str() + 6) / 1024);
  }
  return peak;
}

std::optional<double> read_ns(const std::string& path) {
  std::ifstream in(path);
  long long v = 0;
  if (!(in >> v)) return std::nullopt;
  return static_cast<double>(v) / 1e9;
}

// FLOOD_STREAMS (a comma-separated list) picks streams; FLOOD_REPEAT runs
// each that many times in a row in one program (the fastest run counts),
// for a profile of one stream.
bool stream_wanted(const char* s) {
  const char* only = std::getenv("FLOOD_STREAMS");
  if (!only || !*only) return true;
  const std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + s + ",") != std::string::npos;
}
int repeats() {
  const char* n = std::getenv("FLOOD_REPEAT");
  return n ? std::max(1, std::atoi(n)) : 1;
}

// ---- Tavik ----

void resize_window(const XScreen& display, int w, int h) {
  std::string cmd = "DISPLAY=" + display.name() + " xdotool search --name '^Tavik$' windowsize " + std::to_string(w) +
                    " " + std::to_string(h) + " >/dev/null 2>&1";
  std::system(cmd.c_str());
}

bool native = true;

// The terminal's grid as the shell sees it.
std::pair<int, int> shell_grid(const std::string& id) {
  static int n = 0;
  const std::string mark = "GRID" + std::to_string(++n);
  invoke("pty_write", {{"id", id}, {"data", "printf '%s ' " + mark + "; stty size\r"}});
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text = native ? invoke("gl_spike_dump", {{"id", id}})
                              : unquote(eval("const b = window.__tavik.host.get(" + json(id).dump() +
                                             ").term.buffer.active; let s = ''; for (let i = 0; i < b.length; i++) s += "
                                             "b.getLine(i).translateToString(true) + '\\n'; return s"));
    auto at = text.rfind("\n" + mark + " ");
    if (at == std::string::npos) continue;
    int rows = 0, cols = 0;
    if (std::sscanf(text.c_str() + at + mark.size() + 2, "%d %d", &rows, &cols) == 2) return {cols, rows};
  }
  return {0, 0};
}

// Sizes the window so the pane is 200x60.
bool fit_grid(const XScreen& display, const std::string& id) {
  int w = 1600, h = 1080;
  for (int attempt = 0; attempt < 6; ++attempt) {
    resize_window(display, w, h);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto [cols, rows] = shell_grid(id);
    std::fprintf(stderr, "  window %dx%d gives %dx%d\n", w, h, cols, rows);
    if (cols == kCols && rows == kRows) return true;
    if (cols <= 0 || rows <= 0) return false;
    w = std::min(1920, static_cast<int>(w * static_cast<double>(kCols) / cols + 4));
    h = std::min(1080, static_cast<int>(h * static_cast<double>(kRows) / rows + 4));
  }
  return false;
}

// With `drain`, the plain drain of each stream is taken right before each
// of its floods (the best of the rounds kept, as for the flood), so that
// both meet the same moment's load.
std::map<std::string, Result> run_tavik(const std::string& dir, bool native_panes,
                                        std::map<std::string, Result>* drain = nullptr) {
  native = native_panes;
  std::map<std::string, Result> out;
  XScreen display;
  // FLOOD_BINARY runs another build of the program, for a before and after.
  const char* binary = std::getenv("FLOOD_BINARY");
  Tavik app(display, {{"TAVIK_GHOSTTY", native_panes ? "<unset>" : "off"}}, binary ? binary : "");
  if (!app.wait_ready() || app.stderr_text().find("probe port 43117") != std::string::npos) {
    const std::string log = app.stderr_text();
    std::fprintf(stderr, "  Tavik did not start, or the probe port is another program's:\n%s\n",
                 log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
    return out;
  }
  const std::string id = first_pane();
  if (id.empty()) return out;
  // The pane as large as the screen allows: no sidebar, a smaller font.
  eval("window.__tavik.commands.execute('sidebar.toggle'); window.__tavik.commands.execute('terminal.zoomOut'); window.__tavik.commands.execute('terminal.zoomOut'); return 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!fit_grid(display, id)) std::fprintf(stderr, "  the grid is not 200x60\n");
  DamageLog counter(display.name());
  PixelWatch pixels(display.name());
  // Where the pane's slot lies on the screen (the window is at the origin).
  int ox = 0, oy = 0;
  try {
    auto r = json::parse(eval("const b = document.querySelector('.pane-slot').getBoundingClientRect(); "
                              "return JSON.stringify([Math.round(b.left), Math.round(b.top)])"));
    ox = r[0].get<int>();
    oy = r[1].get<int>();
  } catch (...) {
  }
  int k = 0;
  for (const char* s : kStreams) {
    ++k;
    if (!stream_wanted(s)) continue;
    const std::string path = dir + "/" + s + ".bin";
    const std::string start = dir + "/start.ns";
    for (int round = 0; round < repeats(); ++round) {
      if (drain) {
        const Drained d = drain_cat(path, kCols, kRows);
        Result& best = (*drain)[s];
        if (d.ok && (!best.ok || d.seconds < best.seconds)) best = Result{.seconds = d.seconds, .ok = true};
      }
      invoke("pty_write", {{"id", id}, {"data", "clear\r"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      std::remove(start.c_str());
      const Mark m = mark_of(k + round % 2);
      // The clock starts in the shell just before cat, as for Alacritty: the
      // way the command got to the shell is not part of the flood.
      const std::string line = "date +%s%N > " + start + "; cat " + path + "; " + mark_printf(k + round % 2) + "\r";
      const double cpu0 = cpu_seconds(app.pid());
      const std::vector<int> web = native_panes ? std::vector<int>{} : web_processes(app.pid());
      reset_peak_rss(web);
      const auto sent = Clock::now();
      invoke("pty_write", {{"id", id}, {"data", line}});
      Result r;
      if (auto t1 = pixels.wait(ox + kProbeX, oy + kProbeY, m.r, m.g, m.b, 120)) {
        if (auto a = read_ns(start)) {
          const auto t0 = Clock::time_point(
              std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(static_cast<long long>(*a * 1e9))));
          r.ok = true;
          r.seconds = std::chrono::duration<double>(*t1 - t0).count();
          r.fps = counter.frames(t0, *t1) / r.seconds;
          r.cpu = cpu_seconds(app.pid()) - cpu0;
          r.from_command = std::chrono::duration<double>(*t1 - sent).count();
        }
      }
      r.web_peak_mib = peak_rss_mib(web);
      if (round == 0 || (r.ok && (!out[s].ok || r.seconds < out[s].seconds))) out[s] = r;
      std::fprintf(stderr, "  %s %s: %.3f s (%.3f s from the command), %.1f frames/s, %.2f processor s",
                   native_panes ? "native" : "page", s, r.seconds, r.from_command, r.fps, r.cpu);
      if (!web.empty()) std::fprintf(stderr, ", web process peak %.0f MiB", r.web_peak_mib);
      std::fputc('\n', stderr);
    }
  }
  // FLOOD_LOG=<file> keeps the program's own log of the run.
  if (const char* log = std::getenv("FLOOD_LOG")) std::ofstream(log) << app.stderr_text();
  return out;
}

// ---- Alacritty ----

std::map<std::string, Result> run_alacritty(const std::string& dir) {
  std::map<std::string, Result> out;
  if (std::system("command -v alacritty >/dev/null 2>&1") != 0) return out;
  XScreen display;
  DamageLog counter(display.name());
  PixelWatch pixels(display.name());
  int k = 0;
  for (const char* s : kStreams) {
    ++k;
    if (!stream_wanted(s)) continue;
    const std::string path = dir + "/" + s + ".bin";
    const std::string start = dir + "/start.ns";
    std::remove(start.c_str());
    const Mark m = mark_of(k);
    const std::string mark = mark_printf(k);
    // Quoted for sh -c '...': the mark's single quotes become '\''.
    std::string quoted;
    for (char c : mark) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string script = "sleep 1; clear; sleep 0.5; date +%s%N > " + start + "; cat " + path + "; " + quoted + "; sleep 2";
    const std::string cmd = "DISPLAY=" + display.name() +
                            " alacritty -o window.dimensions.columns=200 -o window.dimensions.lines=60 "
                            "-o font.size=9 -e sh -c '" + script + "' >/dev/null 2>&1 &";
    std::system(cmd.c_str());
    Result r;
    if (auto t1 = pixels.wait(kProbeX, kProbeY, m.r, m.g, m.b, 180)) {
      if (auto a = read_ns(start)) {
        const auto t0 = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
            static_cast<long long>(*a * 1e9))));
        r.ok = true;
        r.seconds = std::chrono::duration<double>(*t1 - t0).count();
        r.fps = counter.frames(t0, *t1) / r.seconds;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the window closes after its sleep
    out[s] = r;
    std::fprintf(stderr, "  alacritty %s: %.3f s, %.1f frames/s\n", s, r.seconds, r.fps);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = stream_dir(argc, argv, "/tmp/native-flood-XXXXXX");
  if (dir.empty()) return 2;
  const std::string parts = argc > 2 ? argv[2] : "native,page,alacritty,drain";
  auto wanted = [&](const char* part) { return parts.find(part) != std::string::npos; };
  std::map<std::string, Result> drain, nat, page, ala;
  if (wanted("drain") && !wanted("native"))
    for (const char* s : kStreams) {
      if (!stream_wanted(s)) continue;
      for (int round = 0; round < repeats(); ++round) {
        const Drained d = drain_cat(dir + "/" + s + ".bin", kCols, kRows);
        if (d.ok && (!drain[s].ok || d.seconds < drain[s].seconds)) drain[s] = Result{.seconds = d.seconds, .ok = true};
      }
    }
  if (wanted("native")) {
    std::fprintf(stderr, "native panes\n");
    nat = run_tavik(dir, true, wanted("drain") ? &drain : nullptr);
  }
  if (wanted("page")) {
    std::fprintf(stderr, "page-drawn\n");
    page = run_tavik(dir, false);
  }
  if (wanted("alacritty")) {
    std::fprintf(stderr, "alacritty\n");
    ala = run_alacritty(dir);
  }

  auto mibs = [&](const std::string& s, const Result& r) {
    return r.ok && r.seconds > 0 ? static_cast<double>(file_size(dir + "/" + s + ".bin")) / (1 << 20) / r.seconds : 0.0;
  };
  std::printf("%-18s %10s %10s %10s %10s %8s   %8s %8s %8s   %8s %9s %9s  (MiB/s; frames/s; processor s per MiB;"
              " web process peak MiB)\n",
              "stream", "native", "page", "alacritty", "pty-drain", "nat/dr", "nat fps", "page fps", "ala fps",
              "nat cpu", "nat cmd", "page rss");
  for (const char* s : kStreams) {
    if (!stream_wanted(s)) continue;
    const double mib = static_cast<double>(file_size(dir + "/" + s + ".bin")) / (1 << 20);
    const double ratio = mibs(s, drain[s]) > 0 ? mibs(s, nat[s]) / mibs(s, drain[s]) : 0;
    // "nat cmd": the native figure timed from sending the command line.
    const double from_command = nat[s].from_command > 0 ? mib / nat[s].from_command : 0;
    std::printf("%-18s %10.1f %10.1f %10.1f %10.1f %7.0f%%   %8.1f %8.1f %8.1f   %8.4f %9.1f %9.0f\n", s,
                mibs(s, nat[s]), mibs(s, page[s]), mibs(s, ala[s]), mibs(s, drain[s]), ratio * 100, nat[s].fps,
                page[s].fps, ala[s].fps, nat[s].cpu / mib, from_command, page[s].web_peak_mib);
  }
  return 0;
}

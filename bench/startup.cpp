// Start-up: process start to the first prompt drawn in the native pane, with
// where the time goes (the program's own start-up stages and the page's),
// memory (PSS summed over the program's processes, web processes included;
// also as on a quiet machine, see bench/quiet_pss.h) with one window. Two
// references run on the same display, interleaved with the program's starts:
// a bare GTK 4 window filled with one colour (bench/bare_window.cpp), and
// Alacritty's start to its first prompt.
//
// The prompt is the shell's own, coloured by a ~/.bashrc of the run, so the
// moment it is on the screen can be read from the screen's pixels for both
// programs: "on the screen" is the first moment a pixel of the prompt's
// colour, at the place the page's pane shows it, is read back from the X
// screen; the bare window is filled with that colour. A first run of each finds where the prompt is drawn and warms
// the caches; it is not counted.
//
// Each counted run starts twice in a new home: the first start ever (no
// remembered state), then a returning user's start in the same home, the
// usual case. With STARTUP_BEFORE=<binary> another build runs in turn with
// this one, each in homes of its own.
//
// Run on demand: build/bench_startup [runs]
#include "probe_client.h"
#include "quiet_pss.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using tavik::e2e::Tavik;
using XScreen = tavik::e2e::Display;
using nlohmann::json;
using Mono = std::chrono::steady_clock;
using tavik::bench::group_pids;

namespace {

// The prompt's colour: a background no theme uses.
constexpr int kR = 201, kG = 9, kB = 187;

// PSS in KiB of every process whose process group is `pgid`.
long group_pss_kib(int pgid) {
  long total = 0;
  for (int pid : group_pids(pgid)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      if (ls >> key >> value && key == "Pss:") total += value;
    }
  }
  return total;
}

double epoch_ms_now() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long long mono_us(Mono::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A home of the run's own: the coloured prompt, and the start-up offer of
// agent hooks already dismissed (as the test harness does).
std::string make_home() {
  char tmpl[] = "/tmp/tavik-startup-XXXXXX";
  std::string home = ::mkdtemp(tmpl);
  std::ofstream(home + "/.bashrc") << "PS1='\\[\\e[48;2;" << kR << ";" << kG << ";" << kB
                                   << "m\\]        \\[\\e[0m\\] \\$ '\n";
  for (const char* dir : {"/.tavik", "/.tavik-debug"}) {
    std::filesystem::create_directories(home + dir);
    std::ofstream(home + dir + "/dismissed.json") << "[\"agent-hooks\"]";
  }
  return home;
}

class Screen {
 public:
  explicit Screen(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  // Where the prompt's colour is in the rectangle, scanning rows from the top.
  std::optional<std::pair<int, int>> find(int x, int y, int w, int h) {
    if (!dpy_) return std::nullopt;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, w, h, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    std::optional<std::pair<int, int>> at;
    for (int j = 0; j < h && !at; ++j)
      for (int i = 0; i < w && !at; ++i)
        if (prompt_colour(XGetPixel(img, i, j))) at = {x + i, y + j};
    XDestroyImage(img);
    return at;
  }
  bool shows(int x, int y) { return find(x, y, 1, 1).has_value(); }

 private:
  static bool prompt_colour(unsigned long p) {
    auto near = [](unsigned long v, int want) { return std::abs(static_cast<int>(v & 255) - want) <= 3; };
    return near(p >> 16, kR) && near(p >> 8, kG) && near(p, kB);
  }
  ::Display* dpy_;
};

// Polls a pixel on its own thread; the moment the prompt's colour is seen.
class PixelWait {
 public:
  PixelWait(const std::string& display, std::optional<std::pair<int, int>> at) {
    if (!at) return;
    thread_ = std::thread([this, display, at] {
      Screen screen(display);
      const auto limit = Mono::now() + std::chrono::seconds(30);
      while (!stop_ && Mono::now() < limit) {
        if (screen.shows(at->first, at->second)) {
          seen_ = Mono::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~PixelWait() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The moment, waiting for it as long as the watch runs.
  std::optional<Mono::time_point> seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::optional<Mono::time_point> seen_;
  std::thread thread_;
};

// The program's "[startup] <stage> +<ms> @<µs>" lines, in ms since t0.
std::map<std::string, double> native_stages(const std::string& log, long long t0_us) {
  std::map<std::string, double> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("[startup] ")) continue;
    std::istringstream f(line.substr(10));
    std::string stage, since, at;
    f >> stage >> since >> at;
    if (at.size() < 2 || at[0] != '@') continue;
    out.emplace(stage, (std::stoll(at.substr(1)) - t0_us) / 1000.0);
  }
  return out;
}

// The page's stage marks and navigation timing, in ms since t0 (epoch ms).
std::map<std::string, double> page_stages(double t0_epoch_ms) {
  std::map<std::string, double> out;
  try {
    auto v = json::parse(tavik::bench::unquote(tavik::e2e::eval(
        "const o = performance.timeOrigin; const n = performance.getEntriesByType('navigation')[0] || {};"
        "const marks = performance.getEntriesByType('mark').filter(m => m.name.startsWith('tavik:'))"
        "  .map(m => [m.name.slice(6), o + m.startTime]);"
        "const js = performance.getEntriesByType('resource').filter(r => r.name.endsWith('.js'))"
        "  .map(r => o + r.responseEnd);"
        "return JSON.stringify({marks, origin: o, response: o + (n.responseEnd || 0),"
        "  dom: o + (n.domContentLoadedEventStart || 0), js: js.length ? Math.max(...js) : 0})")));
    out["page:origin"] = v["origin"].get<double>() - t0_epoch_ms;
    out["page:html-received"] = v["response"].get<double>() - t0_epoch_ms;
    if (v["js"].get<double>() > 0) out["page:scripts-received"] = v["js"].get<double>() - t0_epoch_ms;
    out["page:dom-content-loaded"] = v["dom"].get<double>() - t0_epoch_ms;
    for (const auto& m : v["marks"]) out["page:" + m[0].get<std::string>()] = m[1].get<double>() - t0_epoch_ms;
  } catch (...) {
  }
  return out;
}

// Where the prompt shows on the screen, waiting up to 30 s for it: a point
// inside its block, clear of what a page draws along a pane's edge.
std::optional<std::pair<int, int>> find_prompt(const XScreen& display) {
  Screen screen(display.name());
  for (int i = 0; i < 300; ++i) {
    if (auto at = screen.find(0, 0, 1920, 1080)) {
      const std::pair<int, int> inside{at->first + 8, at->second + 8};
      return screen.shows(inside.first, inside.second) ? inside : *at;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "the prompt never showed on the screen\n");
  return std::nullopt;
}

struct Spread {
  double median = 0, min = 0, max = 0;
  size_t n = 0;
};

Spread spread_of(std::vector<double> v) {
  Spread s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back(), v.size()};
}

struct TavikRun {
  std::map<std::string, double> stages;
  std::optional<double> on_screen;
  long pss_kib = -1;
  double quiet_pss_kib = -1;
};

std::optional<TavikRun> run_tavik_in(const XScreen& display, const std::string& home,
                                     std::optional<std::pair<int, int>>* prompt_at, const std::string& binary = "") {
  PixelWait pixel(display.name(), *prompt_at);
  const auto t0 = Mono::now();
  const double t0_epoch = epoch_ms_now();
  Tavik app(display, {{"HOME", home}}, binary);
  TavikRun run;
  for (;;) {
    const std::string log = app.stderr_text();
    if (log.find("[startup] prompt-frame ") != std::string::npos) break;
    if (!app.running() || Mono::now() - t0 > std::chrono::seconds(60)) {
      std::fprintf(stderr, "start-up failed (wait status %d):\n%s\n", app.wait_exit(std::chrono::milliseconds(0)),
                   log.c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!*prompt_at) {
    *prompt_at = find_prompt(display);
  } else if (auto seen = pixel.seen()) {
    run.on_screen = std::chrono::duration<double, std::milli>(*seen - t0).count();
  }
  // The prompt may come before the page: the stages are read once the page
  // has placed its pane and settled; the page's clock is the wall clock.
  for (int i = 0; i < 3000 && app.running(); ++i) {
    if (app.stderr_text().find("[startup] pane-upsert ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  run.stages = native_stages(app.stderr_text(), mono_us(t0));
  for (auto& [k, v] : page_stages(t0_epoch)) run.stages[k] = v;
  if (app.pid() > 0) {
    run.pss_kib = group_pss_kib(getpgid(app.pid()));
    run.quiet_pss_kib = tavik::bench::quiet_pss_total_kib(group_pids(getpgid(app.pid())));
  }
  return run;
}

std::optional<TavikRun> run_tavik(const XScreen& display, std::optional<std::pair<int, int>>* prompt_at) {
  const std::string home = make_home();
  auto run = run_tavik_in(display, home, prompt_at);
  std::filesystem::remove_all(home);
  return run;
}

// A first start and a returning start of one build in a new home.
struct TavikPair {
  TavikRun first, returning;
};

std::optional<TavikPair> run_tavik_twice(const XScreen& display, std::optional<std::pair<int, int>>* prompt_at,
                                         const std::string& binary) {
  const std::string home = make_home();
  std::optional<TavikPair> out;
  if (auto first = run_tavik_in(display, home, prompt_at, binary))
    if (auto again = run_tavik_in(display, home, prompt_at, binary)) out = TavikPair{std::move(*first), std::move(*again)};
  std::filesystem::remove_all(home);
  return out;
}

// A reference program from its start to the prompt's colour on the screen,
// in the environment the program gets (its display, bus and runtime folder);
// none when it never shows it. `argv` is run through the PATH.
std::optional<double> run_reference(const XScreen& display, std::optional<std::pair<int, int>>* colour_at,
                                    const std::string& home, std::vector<std::string> argv) {
  PixelWait pixel(display.name(), *colour_at);
  const auto t0 = Mono::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", display.runtime_dir().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             display.bus_address().empty() ? "unix:path=/nonexistent" : display.bus_address().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  std::optional<double> out;
  if (!*colour_at) {
    *colour_at = find_prompt(display);
  } else if (auto seen = pixel.seen()) {
    out = std::chrono::duration<double, std::milli>(*seen - t0).count();
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// A reference's first start and a returning one (warm caches: Mesa keeps
// its compiled shaders in the home), as the program's starts are run.
struct ReferencePair {
  std::optional<double> first, returning;
};

ReferencePair run_reference_twice(const XScreen& display, std::optional<std::pair<int, int>>* colour_at,
                                  const std::function<std::vector<std::string>(const std::string& home)>& argv) {
  const std::string home = make_home();
  ReferencePair out;
  out.first = run_reference(display, colour_at, home, argv(home));
  out.returning = run_reference(display, colour_at, home, argv(home));
  std::filesystem::remove_all(home);
  return out;
}

// Alacritty from its start to its prompt on the screen. It sets HOME from
// the account: the prompt's file is named.
ReferencePair run_alacritty(const XScreen& display, std::optional<std::pair<int, int>>* prompt_at) {
  return run_reference_twice(display, prompt_at, [](const std::string& home) {
    return std::vector<std::string>{"alacritty", "-e", "bash", "--rcfile", home + "/.bashrc", "-i"};
  });
}

// A bare GTK 4 window of the program's size filled with the prompt's colour.
ReferencePair run_bare_window(const XScreen& display, std::optional<std::pair<int, int>>* colour_at) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", kR, kG, kB);
  return run_reference_twice(display, colour_at, [colour = std::string(colour)](const std::string&) {
    return std::vector<std::string>{TAVIK_BINARY_DIR "/bench_bare_window", colour, "1000", "700"};
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::printf("load average before: %s\n", load_average().c_str());
  XScreen display;

  // First and returning starts of each reference.
  std::pair<std::vector<double>, std::vector<double>> alacritty, bare;
  auto keep = [](std::pair<std::vector<double>, std::vector<double>>& into, const ReferencePair& r) {
    if (r.first) into.first.push_back(*r.first);
    if (r.returning) into.second.push_back(*r.returning);
  };
  const bool has_alacritty = std::system("command -v alacritty >/dev/null 2>&1") == 0;
  std::optional<std::pair<int, int>> alacritty_at, bare_at;

  std::optional<std::pair<int, int>> tavik_at;
  struct Variant {
    std::string name, binary;
    std::vector<TavikRun> first, returning;
  };
  std::vector<Variant> variants;
  if (const char* before = std::getenv("STARTUP_BEFORE")) variants.push_back({"before", before, {}, {}});
  variants.push_back({variants.empty() ? "this build" : "after", "", {}, {}});
  // The first run of each finds where its colour shows and warms the caches.
  if (!run_tavik(display, &tavik_at)) return 1;
  run_bare_window(display, &bare_at);
  if (has_alacritty) run_alacritty(display, &alacritty_at);
  // Each round starts every one in turn, so a machine that gets busier
  // meanwhile weighs on all of them alike.
  for (int i = 0; i < runs; ++i) {
    for (auto& v : variants) {
      auto r = run_tavik_twice(display, &tavik_at, v.binary);
      if (!r) return 1;
      v.first.push_back(std::move(r->first));
      v.returning.push_back(std::move(r->returning));
    }
    if (bare_at) keep(bare, run_bare_window(display, &bare_at));
    if (alacritty_at) keep(alacritty, run_alacritty(display, &alacritty_at));
  }

  auto line = [](const char* what, const std::vector<double>& v, const char* unit) {
    const Spread s = spread_of(v);
    if (s.n == 0) return std::printf("%s: no result\n", what), void();
    std::printf("%s: median %.1f %s (min %.1f, max %.1f) over %zu runs\n", what, s.median, unit, s.min, s.max, s.n);
  };
  // Each variant's on-the-screen times, first and returning starts.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> on_screen;
  for (const auto& v : variants) {
    for (const auto* set : {&v.first, &v.returning}) {
      const bool first = set == &v.first;
      std::printf("\n== %s, %s ==\n", v.name.c_str(), first ? "first start ever" : "returning start");
      // Each stage by its median, in the order the stages come.
      std::map<std::string, std::vector<double>> by_stage;
      for (const auto& r : *set)
        for (const auto& [k, val] : r.stages) by_stage[k].push_back(val);
      std::vector<std::pair<std::string, Spread>> rows;
      for (auto& [k, val] : by_stage) rows.emplace_back(k, spread_of(val));
      std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.median < b.second.median; });
      std::printf("stage (ms since the process was started; median, min, max over %d runs)\n", runs);
      for (const auto& [k, sp] : rows) std::printf("  %-28s %7.0f %7.0f %7.0f\n", k.c_str(), sp.median, sp.min, sp.max);

      std::vector<double> prompt, screen, loaded, pss, quiet_pss;
      for (const auto& r : *set) {
        if (auto it = r.stages.find("prompt-frame"); it != r.stages.end()) prompt.push_back(it->second);
        if (auto it = r.stages.find("load-finished"); it != r.stages.end()) loaded.push_back(it->second);
        if (r.on_screen) screen.push_back(*r.on_screen);
        if (r.pss_kib > 0) pss.push_back(r.pss_kib / 1024.0);
        if (r.quiet_pss_kib > 0) quiet_pss.push_back(r.quiet_pss_kib / 1024.0);
      }
      std::printf("\n");
      line("start to the first native frame after the shell's output", prompt, "ms");
      line("start to the prompt on the screen (pixels)", screen, "ms");
      // Each run's pixels beside its frame and the page's first render.
      std::printf("  each run (on the screen / prompt frame / page rendered):");
      for (const auto& r : *set) {
        auto stage = [&](const char* k) { auto it = r.stages.find(k); return it == r.stages.end() ? -1.0 : it->second; };
        std::printf(" %.0f/%.0f/%.0f", r.on_screen.value_or(-1), stage("prompt-frame"), stage("page:render"));
      }
      std::printf("\n");
      line("start to the page loaded", loaded, "ms");
      line("memory, PSS of all processes, one window with one pane", pss, "MiB");
      line("memory, the same as on a quiet machine", quiet_pss, "MiB");
      (first ? on_screen[v.name].first : on_screen[v.name].second) = screen;
    }
  }
  std::printf("\n");
  line("bare GTK 4 window, first start: start to its colour on the screen (pixels)", bare.first, "ms");
  line("bare GTK 4 window, returning start: start to its colour on the screen (pixels)", bare.second, "ms");
  if (!has_alacritty) {
    std::printf("alacritty: not installed, no reference\n");
  } else {
    line("alacritty, first start: start to the prompt on the screen (pixels)", alacritty.first, "ms");
    line("alacritty, returning start: start to the prompt on the screen (pixels)", alacritty.second, "ms");
  }
  // Each ratio is of medians, a start against the reference's start of the
  // same kind; the spreads are the lines above.
  std::printf("\nratios of the medians, on the screen\n");
  for (const auto& v : variants) {
    for (const bool first : {false, true}) {
      const auto& mine = first ? on_screen[v.name].first : on_screen[v.name].second;
      const auto& b = first ? bare.first : bare.second;
      const auto& a = first ? alacritty.first : alacritty.second;
      if (mine.empty()) continue;
      const double m = spread_of(mine).median;
      std::printf("  Tavik (%s, %s): %.0f ms", v.name.c_str(), first ? "first start" : "returning", m);
      if (!b.empty()) std::printf(", %.2f x the bare window", m / spread_of(b).median);
      if (!a.empty()) std::printf(", %.2f x Alacritty", m / spread_of(a).median);
      std::printf("\n");
    }
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

// Key-to-echo latency of a native pane: a key command goes to the pane of a
// real bash under Xvfb, and the time is taken until the pane's top rows
// change on the screen. The key is sent through the probe and
// the page's invoke, so the figure includes that hop; the round trip of a
// command that does nothing is measured beside it to show what the hop costs.
// With a stream folder, the keys are typed twice in one run: first idle, then
// while two more panes flood (`cat` of the alternate-screen stream in a loop).
// The program traces each key (TAVIK_KEY_TRACE), so the time is also given
// stage by stage: the hop to the program, its write to the pty, the echo read,
// parsed, its frame asked for, drawn, painted, and seen on the screen.
//
//   build/key_latency [keys [streams-dir]]
// KEY_LATENCY_BINARY runs another build of the program; KEY_LATENCY_LOG
// keeps the program's log, KEY_LATENCY_SHOT a screenshot of the flood.
#include "probe_client.h"
#include "streams.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace tavik::bench;
using tavik::e2e::Tavik;
using XScreen = tavik::e2e::Display;

namespace {

// One rectangle of the screen's pixels.
class PixelBand {
 public:
  PixelBand(const std::string& display, ScreenRect r) : dpy_(XOpenDisplay(display.c_str())), r_(r) {}
  ~PixelBand() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  std::string grab() {
    if (!dpy_) return {};
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), r_.x, r_.y, static_cast<unsigned>(r_.w),
                            static_cast<unsigned>(r_.h), AllPlanes, ZPixmap);
    if (!img) return {};
    std::string bytes(img->data, static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height));
    XDestroyImage(img);
    return bytes;
  }
  // The first moment the pixels differ from `before`, waiting up to `limit`.
  std::optional<Clock::time_point> changed(const std::string& before, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (grab() != before) return Clock::now();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return std::nullopt;
  }

 private:
  ::Display* dpy_;
  ScreenRect r_;
};

void key(const std::string& id, char letter, int mods = 0) {
  const char up = static_cast<char>(letter - 'a' + 'A');
  invoke("ghostty_pane_key_event", {{"id", id},
                                    {"code", std::string("Key") + up},
                                    {"text", mods ? json(nullptr) : json(std::string(1, letter))},
                                    {"mods", mods}});
}

// One key: when it was sent and when its echo was seen, on the monotonic
// clock the program's trace uses.
struct Sent {
  double t0_us = 0, seen_us = 0;
};

double mono_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program's trace of one key: its moment and each stage's ms after it.
struct Traced {
  double key_us = 0;
  std::vector<double> stages;  // written, read, parsed, queued, drawn, painted
  // Where the echo's frame stood (a build that traces it): when it began,
  // ms after the key, the panes it drew, the frames painted before it.
  std::optional<double> frame_ms;
  int panes = 0, frames_before = 0;
  // The window's frame before the key: began (ms after the key, so < 0),
  // how long it took, the panes it drew.
  double last_began_ms = 0, last_ms = 0;
  int last_panes = 0;
};

constexpr const char* kStageNames[] = {"written", "read", "parsed", "queued", "drawn", "painted"};

std::vector<Traced> traced_keys(const std::string& log, const std::string& pane) {
  std::vector<Traced> out;
  const std::string tag = "[key] " + pane + " @";
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
    Traced t;
    t.key_us = std::atof(line.c_str());
    for (const char* name : kStageNames) {
      const size_t p = line.find(std::string(" ") + name + " +");
      if (p == std::string::npos) break;
      t.stages.push_back(std::atof(line.c_str() + p + std::strlen(name) + 3));
    }
    if (const size_t p = line.find(" frame +"); p != std::string::npos) {
      t.frame_ms = std::atof(line.c_str() + p + 8);
      if (const size_t q = line.find(" panes ", p); q != std::string::npos) t.panes = std::atoi(line.c_str() + q + 7);
      if (const size_t q = line.find(" frames-before ", p); q != std::string::npos)
        t.frames_before = std::atoi(line.c_str() + q + 15);
      if (const size_t q = line.find(" last-frame ", p); q != std::string::npos) {
        char* end = nullptr;
        t.last_began_ms = std::strtod(line.c_str() + q + 12, &end);
        t.last_ms = std::strtod(end + 2, &end);
        if (const size_t r = line.find(" panes ", q); r != std::string::npos) t.last_panes = std::atoi(line.c_str() + r + 7);
      }
    }
    if (t.stages.size() == std::size(kStageNames)) out.push_back(t);
  }
  return out;
}

void print_stats(const char* what, const std::vector<double>& ms) {
  const Stats s = stats_of(ms);
  std::printf("  %-28s median %7.2f  p90 %7.2f  worst %7.2f  (n %zu)\n", what, s.median, s.p90, s.worst, s.n);
}

// Each key's time split at the traced stages (ms from the stage before),
// and the slowest keys one by one, to show what they waited on.
void print_breakdown(const std::vector<Sent>& sent, const std::vector<Traced>& traced) {
  std::vector<std::vector<double>> parts(std::size(kStageNames) + 2);
  struct Slow {
    double total;
    std::vector<double> parts;
    const Traced* trace;
  };
  std::vector<Slow> keys;
  for (const auto& k : sent) {
    if (k.seen_us == 0) continue;
    auto t = std::find_if(traced.begin(), traced.end(),
                          [&](const Traced& x) { return x.key_us >= k.t0_us && x.key_us <= k.seen_us; });
    if (t == traced.end()) continue;
    Slow slow{(k.seen_us - k.t0_us) / 1000, {(t->key_us - k.t0_us) / 1000}, &*t};
    double before = 0;
    for (size_t i = 0; i < t->stages.size(); ++i) {
      slow.parts.push_back(t->stages[i] - before);
      before = t->stages[i];
    }
    slow.parts.push_back((k.seen_us - t->key_us) / 1000 - before);
    for (size_t i = 0; i < slow.parts.size(); ++i) parts[i].push_back(slow.parts[i]);
    keys.push_back(std::move(slow));
  }
  print_stats("probe hop to the key event", parts[0]);
  for (size_t i = 0; i < std::size(kStageNames); ++i)
    print_stats((std::string("... to ") + kStageNames[i]).c_str(), parts[i + 1]);
  print_stats("... to seen on screen", parts.back());
  std::sort(keys.begin(), keys.end(), [](const Slow& a, const Slow& b) { return a.total > b.total; });
  std::printf("  slowest keys (ms: total = hop written read parsed queued drawn painted seen; echo frame)\n");
  for (size_t i = 0; i < std::min<size_t>(keys.size(), 10); ++i) {
    std::printf("   %6.2f =", keys[i].total);
    for (double part : keys[i].parts) std::printf(" %5.2f", part);
    if (const Traced& t = *keys[i].trace; t.frame_ms) {
      std::printf("; began +%.2f, %d panes, %d frames before", *t.frame_ms, t.panes, t.frames_before);
      // A frame that ended after the key was sent held the key's event back.
      const double sent_ms = -keys[i].parts[0];
      if (t.last_began_ms + t.last_ms > sent_ms)
        std::printf("; sent during a frame of %.2f ms (%d panes)", t.last_ms, t.last_panes);
    }
    std::printf("\n");
  }
}

// Types `keys` letters into the pane, each after the echo of the one before.
std::vector<Sent> type_keys(const std::string& id, PixelBand& pixels, int keys) {
  std::vector<Sent> sent;
  key(id, 'u', 1);  // ctrl+U: an empty line
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  for (int i = 0; i < keys; ++i) {
    if (i > 0 && i % 40 == 0) {  // ctrl+U empties the line again, untimed
      key(id, 'u', 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const std::string before = pixels.grab();
    Sent k;
    k.t0_us = mono_us();
    key(id, static_cast<char>('a' + i % 26));
    if (pixels.changed(before, std::chrono::seconds(1))) k.seen_us = mono_us();
    sent.push_back(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return sent;
}

// The echo figures of one phase; false when an echo was missed or the last
// letters are not on the pane's line.
bool report(const char* phase, const std::string& id, const std::vector<Sent>& sent, const Tavik& app, int keys) {
  std::vector<double> echo;
  int missed = 0;
  for (const auto& k : sent) {
    if (k.seen_us == 0) ++missed;
    else echo.push_back((k.seen_us - k.t0_us) / 1000);
  }
  std::string expect;
  for (int i = (keys - 1) / 40 * 40; i < keys; ++i) expect += static_cast<char>('a' + i % 26);
  const bool shown = invoke("gl_spike_dump", {{"id", id}}).find(expect) != std::string::npos;
  const Stats e = stats_of(echo);
  std::printf("%s: keys %d, echoes seen %zu, missed %d, last line %s\n", phase, keys, e.n, missed,
              shown ? "shown" : "NOT shown");
  std::printf("key command to pane redrawn (ms): median %.2f  p90 %.2f  worst %.2f\n", e.median, e.p90, e.worst);
  print_breakdown(sent, traced_keys(app.stderr_text(), id));
  return missed == 0 && shown;
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each phase shows as it ends
  XScreen display;
  // KEY_LATENCY_BINARY: another build of the program, for a before and after.
  const char* binary = std::getenv("KEY_LATENCY_BINARY");
  Tavik app(display, {{"TAVIK_GHOSTTY", "<unset>"}, {"TAVIK_KEY_TRACE", "1"}}, binary ? binary : "");
  if (!app.wait_ready() || app.stderr_text().find("probe port 43117") != std::string::npos) {
    std::fprintf(stderr, "Tavik did not start, or the probe port is another program's\n");
    return 1;
  }
  const std::string id = first_pane();
  auto rect = slot_rect();
  if (id.empty() || !rect) {
    std::fprintf(stderr, "no pane\n");
    return 1;
  }
  std::vector<std::string> flooding;
  if (argc > 2) {
    for (int i = 0; i < 2; ++i) tavik::e2e::eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
    for (int i = 0; i < 100 && flooding.size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto ids = json::parse(tavik::e2e::eval("return JSON.stringify(Object.keys(window.__tavik.layout.panes))"));
      flooding.clear();
      for (auto& p : ids)
        if (p.get<std::string>() != id) flooding.push_back(p.get<std::string>());
    }
    if (flooding.size() < 2) {
      std::fprintf(stderr, "the two flooding panes did not open\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  rect = slot_rect();  // the first slot, narrower after the splits
  invoke("pty_write", {{"id", id}, {"data", "clear\r"}});
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The echo is the moment the typed pane's top rows change on screen: the
  // X server's damage reports would not do, since every frame of the
  // flooding panes reports the whole window.
  ScreenRect band = *rect;
  band.h = std::min(band.h, 3 * 19);
  PixelBand pixels(display.name(), band);
  auto round_trips = [&](const char* phase) {
    std::vector<double> hop;
    for (int i = 0; i < 50; ++i) {
      const auto t0 = Clock::now();
      invoke("ghostty_pane_alpha", {{"id", id}});
      hop.push_back(ms_between(t0, Clock::now()));
    }
    const Stats h = stats_of(hop);
    std::printf("probe+invoke round trip of an empty command, %s (ms): median %.2f  p90 %.2f  worst %.2f\n", phase,
                h.median, h.p90, h.worst);
  };
  std::printf("load average %.2f\n", load_average());
  round_trips("idle");

  bool ok = report("idle", id, type_keys(id, pixels, keys), app, keys);
  if (!flooding.empty()) {
    const std::string stream = std::string(argv[2]) + "/alt-random.bin";
    for (const auto& f : flooding)
      invoke("pty_write", {{"id", f}, {"data", "while :; do cat " + stream + "; done\r"}});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    {
      const auto t0 = Clock::now();
      int stray = 0;
      std::string before = pixels.grab();
      while (seconds_since(t0) < 1.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::string now = pixels.grab();
        if (now != before) ++stray;
        before = std::move(now);
      }
      std::printf("changes of the typed pane's rows in 1 s without a key, flooding: %d\n", stray);
    }
    std::printf("load average %.2f\n", load_average());
    ok = report("two other panes flooding", id, type_keys(id, pixels, keys), app, keys) && ok;
    round_trips("flooding");
    if (const char* shot = std::getenv("KEY_LATENCY_SHOT")) display.screenshot(shot);
    for (const auto& f : flooding) key(f, 'c', 1);  // ctrl+C ends the loop
  }
  // The program's own log, traces included, for a closer look.
  if (const char* path = std::getenv("KEY_LATENCY_LOG"))
    if (FILE* f = std::fopen(path, "w")) {
      std::fputs(app.stderr_text().c_str(), f);
      std::fclose(f);
    }
  return ok ? 0 : 1;
}

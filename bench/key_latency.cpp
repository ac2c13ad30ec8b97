// Key-to-echo latency of a native pane: a key command goes to the pane of a
// real bash under Xvfb, and the time is taken until the X server reports the
// pane's top rows changed on screen. The key is sent through the probe and
// the page's invoke, so the figure includes that hop; the round trip of a
// command that does nothing is measured beside it to show what the hop costs.
// With a stream folder, two more panes flood (`cat` of the alternate-screen
// stream in a loop) while the keys go to the first.
//
//   build/key_latency [keys [streams-dir]]
#include "probe_client.h"
#include "streams.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  XScreen display;
  Tavik app(display, {{"TAVIK_GHOSTTY", "<unset>"}});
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
    const std::string stream = std::string(argv[2]) + "/alt-random.bin";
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
    for (const auto& f : flooding)
      invoke("pty_write", {{"id", f}, {"data", "while :; do cat " + stream + "; done\r"}});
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
    std::printf("changes of the typed pane's rows in 1 s without a key: %d\n", stray);
  }
  std::vector<double> echo, hop;
  int missed = 0;
  for (int i = 0; i < keys; ++i) {
    if (i > 0 && i % 40 == 0) {  // ctrl+U empties the line again, untimed
      key(id, 'u', 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const std::string before = pixels.grab();
    const auto t0 = Clock::now();
    key(id, static_cast<char>('a' + i % 26));
    if (auto t1 = pixels.changed(before, std::chrono::seconds(1)))
      echo.push_back(ms_between(t0, *t1));
    else
      ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  for (int i = 0; i < keys; ++i) {
    const auto t0 = Clock::now();
    invoke("ghostty_pane_alpha", {{"id", id}});
    hop.push_back(ms_between(t0, Clock::now()));
  }
  // The last letters typed are on the pane's line.
  std::string expect;
  for (int i = (keys - 1) / 40 * 40; i < keys; ++i) expect += static_cast<char>('a' + i % 26);
  const bool shown = invoke("gl_spike_dump", {{"id", id}}).find(expect) != std::string::npos;

  for (const auto& f : flooding) key(f, 'c', 1);  // ctrl+C ends the loop
  const Stats e = stats_of(echo), h = stats_of(hop);
  std::printf("%s\n", flooding.empty() ? "idle" : "two other panes flooding");
  std::printf("keys %d, echoes seen %zu, missed %d, last line %s\n", keys, e.n, missed, shown ? "shown" : "NOT shown");
  std::printf("key command to pane redrawn (ms): median %.2f  p90 %.2f  worst %.2f\n", e.median, e.p90, e.worst);
  std::printf("probe+invoke round trip of an empty command (ms): median %.2f  p90 %.2f  worst %.2f\n", h.median, h.p90,
              h.worst);
  return missed == 0 && shown ? 0 : 1;
}

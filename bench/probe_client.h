// What the benchmarks that drive a running Tavik share: commands through the
// page's invoke, the first pane, the slot's place on the screen, and the X
// server's damage reports.
#pragma once

#include "e2e/harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavik::bench {

using nlohmann::json;
using Clock = std::chrono::system_clock;

// A variant's environment for the program: "VAR=value,VAR=value".
inline std::map<std::string, std::string> parse_variant(const std::string& spec) {
  std::map<std::string, std::string> env;
  std::istringstream in(spec);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return env;
}

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Median, 90th percentile and worst of a set of timings.
struct Stats {
  double median = 0, p90 = 0, worst = 0;
  size_t n = 0;
};

inline Stats stats_of(std::vector<double> ms) {
  Stats s;
  s.n = ms.size();
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  s.median = ms[ms.size() / 2];
  s.p90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  s.worst = ms.back();
  return s;
}

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline std::string unquote(const std::string& text) {
  try {
    auto v = json::parse(text);
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
  } catch (...) {
    return text;
  }
}

inline std::string invoke(const std::string& cmd, const json& args) {
  return unquote(e2e::eval("return await window.__TAVIK__.invoke(" + json(cmd).dump() + ", " + args.dump() + ")"));
}

// The id of the first pane of the page's layout, once there is one.
inline std::string first_pane() {
  for (int i = 0; i < 100; ++i) {
    try {
      auto v = json::parse(
          e2e::eval("return JSON.stringify(window.__tavik ? Object.keys(window.__tavik.layout.panes) : [])"));
      if (!v.empty()) return v[0].get<std::string>();
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool meets(const ScreenRect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

// The rectangle on the screen of the first element that `selector` picks
// (the window is at the origin: there is no window manager).
inline std::optional<ScreenRect> rect_of(const std::string& selector) {
  try {
    auto r = json::parse(e2e::eval("const b = document.querySelector(" + json(selector).dump() +
                                   ").getBoundingClientRect(); const d = devicePixelRatio || 1; "
                                   "return JSON.stringify([b.left, b.top, b.width, b.height].map(v => Math.round(v * d)))"));
    return ScreenRect{r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
  } catch (...) {
    return std::nullopt;
  }
}

// The first pane slot's rectangle on the screen.
inline std::optional<ScreenRect> slot_rect() { return rect_of(".pane-slot"); }

// The screen's damage reports with their rectangles and times. Reports
// closer than 2 ms to the one before belong to one presented frame.
class DamageLog {
 public:
  explicit DamageLog(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    int error_base = 0;
    if (!dpy_ || !XDamageQueryExtension(dpy_, &event_base_, &error_base)) return;
    damage_ = XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportRawRectangles);
    XFlush(dpy_);
    thread_ = std::thread([this] { run(); });
  }
  ~DamageLog() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  DamageLog(const DamageLog&) = delete;
  DamageLog& operator=(const DamageLog&) = delete;

  // Frames presented between two instants, anywhere on the screen.
  int frames(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    int n = 0;
    Clock::time_point last{};
    for (const auto& e : events_) {
      if (e.at < from || e.at > to) continue;
      if (e.at - last > std::chrono::milliseconds(2)) ++n;
      last = e.at;
    }
    return n;
  }
  // The first report after `from` that touches `rect`, waiting up to `limit`.
  std::optional<Clock::time_point> first_in(const ScreenRect& rect, Clock::time_point from,
                                            std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_)
          if (e.at >= from && e.rect.meets(rect)) return e.at;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  struct Event {
    Clock::time_point at;
    ScreenRect rect;
  };
  void run() {
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != event_base_ + XDamageNotify) continue;
        const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(&e);
        std::lock_guard lock(mutex_);
        events_.push_back({Clock::now(), {d->area.x, d->area.y, d->area.width, d->area.height}});
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ::Display* dpy_ = nullptr;
  int event_base_ = 0;
  Damage damage_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace tavik::bench

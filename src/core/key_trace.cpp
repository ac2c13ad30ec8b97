/*
 * Follows the latest key of each pane from its arrival to the paint of its echo, then writes one
 * line of timings to stderr. key_trace starts or advances a pane's trace, key_trace_frame_began
 * opens a window frame, and key_trace_painted closes that frame and prints and drops the traces
 * drawn in it. They share one state behind a mutex. A frame's begin must come before its draws and
 * its paint after them, or draws are counted for the wrong frame.
 */
#include "key_trace.h"

#include "user_data.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace tavik {
namespace {

using Clock = std::chrono::steady_clock;
// Painted has to stay the last stage, since the count is taken from it, and kNames has to keep the
// enum's order because it is indexed by stage.
constexpr size_t kStages = static_cast<size_t>(KeyStage::Painted) + 1;
constexpr const char* kNames[kStages] = {"key", "written", "read", "parsed", "queued", "drawn", "painted"};

struct Trace {
  size_t next = 0;  // the stage waited for
  std::array<Clock::time_point, kStages> at{};
  int frames_before = 0;  // window frames painted after the key, before the echo's
  Clock::time_point frame_began{};  // when the echo's frame began
  int panes_drawn = 0;    // panes drawn in the echo's frame
  // The window's last frame before the key: when it began and ended, and
  // the panes it drew (a key that came during it waited for it).
  Clock::time_point last_began{}, last_ended{};
  int last_panes = 0;
};

struct Traces {
  bool on = env_flag("TAVIK_KEY_TRACE");
  std::mutex mutex;
  // The transparent comparison lets key_trace look a pane up by string_view without building a
  // string for each stage.
  std::map<std::string, Trace, std::less<>> panes;
  Clock::time_point frame_began{};
  int panes_drawn = 0;  // in the frame under way
  Clock::time_point last_began{}, last_ended{};
  int last_panes = 0;
};

Traces& traces() {
  // Never deleted, so a thread that still traces while the process exits finds the mutex and the
  // map alive.
  static auto* t = new Traces;
  return *t;
}

std::string line_of(const std::string& pane_id, const Trace& t) {
  char line[512];
  const long long mono =
      std::chrono::duration_cast<std::chrono::microseconds>(t.at[0].time_since_epoch()).count();
  // snprintf answers the length it wanted, not what it wrote, so n can pass the buffer. A pane id
  // of 600 bytes gives n above 512; the checks below then skip the rest, where the unsigned size
  // left would wrap around.
  int n = std::snprintf(line, sizeof line, "[key] %s @%lld", pane_id.c_str(), mono);
  for (size_t i = 1; i < kStages && n > 0 && static_cast<size_t>(n) < sizeof line; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %s +%.2f", kNames[i],
                       std::chrono::duration<double, std::milli>(t.at[i] - t.at[0]).count());
  // Where the echo's frame stood among the window's frames.
  if (n > 0 && static_cast<size_t>(n) < sizeof line)
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                  " frame +%.2f panes %d frames-before %d last-frame %.2f +%.2f panes %d",
                  std::chrono::duration<double, std::milli>(t.frame_began - t.at[0]).count(), t.panes_drawn,
                  t.frames_before, std::chrono::duration<double, std::milli>(t.last_began - t.at[0]).count(),
                  std::chrono::duration<double, std::milli>(t.last_ended - t.last_began).count(), t.last_panes);
  return line;
}

}  // namespace

bool key_trace_on() { return traces().on; }

void key_trace(std::string_view pane_id, KeyStage stage) {
  Traces& t = traces();
  if (!t.on) return;
  const auto now = Clock::now();
  const auto s = static_cast<size_t>(stage);
  std::lock_guard lock(t.mutex);
  if (stage == KeyStage::Key) {
    Trace& fresh = t.panes[std::string(pane_id)];
    // A new key drops an unfinished trace of the same pane. The last frame is copied now because
    // later paints overwrite it in the shared state.
    fresh = Trace{};
    fresh.at[0] = now;
    fresh.next = 1;
    fresh.last_began = t.last_began;
    fresh.last_ended = t.last_ended;
    fresh.last_panes = t.last_panes;
    return;
  }
  // Counted before the lookup, so panes without a waiting key add to the frame's total too.
  if (stage == KeyStage::Drawn) ++t.panes_drawn;
  auto it = t.panes.find(pane_id);
  // Stages out of turn are ignored. While next is 2 (Read), a Drawn caused by something else
  // leaves the trace as it is.
  if (it == t.panes.end() || it->second.next != s) return;
  it->second.at[s] = now;
  if (stage == KeyStage::Drawn) it->second.frame_began = t.frame_began;
  ++it->second.next;
}

void key_trace_frame_began() {
  Traces& t = traces();
  if (!t.on) return;
  std::lock_guard lock(t.mutex);
  t.frame_began = Clock::now();
  t.panes_drawn = 0;
}

void key_trace_painted() {
  Traces& t = traces();
  if (!t.on) return;
  const auto now = Clock::now();
  std::string lines;
  {
    std::lock_guard lock(t.mutex);
    t.last_began = t.frame_began;
    t.last_ended = now;
    t.last_panes = t.panes_drawn;
    for (auto it = t.panes.begin(); it != t.panes.end();) {
      // Not drawn yet, so this frame came before the echo's and the trace keeps waiting.
      if (it->second.next != static_cast<size_t>(KeyStage::Painted)) {
        ++it->second.frames_before;
        ++it;
        continue;
      }
      it->second.at[kStages - 1] = now;
      it->second.panes_drawn = t.panes_drawn;
      lines += line_of(it->first, it->second) + "\n";
      it = t.panes.erase(it);
    }
  }
  // Written after the lock is released, so a slow stderr does not hold up threads that are
  // tracing.
  if (!lines.empty()) std::fputs(lines.c_str(), stderr);
}

}  // namespace tavik

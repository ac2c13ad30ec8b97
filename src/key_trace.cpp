/*
 * Times a key press through the stages up to the painted frame and prints one line per press to
 * stderr. key_trace starts a pane's trace at Key and stamps later stages only in order;
 * key_trace_painted finishes the traces that wait for the paint. Both share one table under a
 * mutex.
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
// Painted must stay the last stage, and the names must follow the order of KeyStage, since its
// values index both arrays.
constexpr size_t kStages = static_cast<size_t>(KeyStage::Painted) + 1;
constexpr const char* kNames[kStages] = {"key", "written", "read", "parsed", "queued", "drawn", "painted"};

struct Trace {
  size_t next = 0;  // the stage waited for
  std::array<Clock::time_point, kStages> at{};
};

struct Traces {
  bool on = env_flag("TAVIK_KEY_TRACE");
  std::mutex mutex;
  std::map<std::string, Trace, std::less<>> panes;
};

// Never deleted, so it can still be used while the process shuts down.
Traces& traces() {
  static auto* t = new Traces;
  return *t;
}

std::string line_of(const std::string& pane_id, const Trace& t) {
  char line[512];
  const long long mono =
      std::chrono::duration_cast<std::chrono::microseconds>(t.at[0].time_since_epoch()).count();
  int n = std::snprintf(line, sizeof line, "[key] %s @%lld", pane_id.c_str(), mono);
  // Times are milliseconds since the key press. snprintf returns the length it wanted, so n can
  // pass the buffer size; the check then ends the loop and the line stays cut off.
  for (size_t i = 1; i < kStages && n > 0 && static_cast<size_t>(n) < sizeof line; ++i)
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %s +%.2f", kNames[i],
                       std::chrono::duration<double, std::milli>(t.at[i] - t.at[0]).count());
  return line;
}

}  // namespace

bool key_trace_on() { return traces().on; }

void key_trace(std::string_view pane_id, KeyStage stage) {
  Traces& t = traces();
  if (!t.on) return;
  // Taken before the lock, so waiting for it does not distort the time.
  const auto now = Clock::now();
  const auto s = static_cast<size_t>(stage);
  std::lock_guard lock(t.mutex);
  if (stage == KeyStage::Key) {
    // A new key press replaces an unfinished trace of the same pane.
    Trace& fresh = t.panes[std::string(pane_id)];
    fresh = Trace{};
    fresh.at[0] = now;
    fresh.next = 1;
    return;
  }
  auto it = t.panes.find(pane_id);
  // Repeated or early stages are dropped: while "read" is awaited, "parsed" changes nothing.
  if (it == t.panes.end() || it->second.next != s) return;
  it->second.at[s] = now;
  ++it->second.next;
}

void key_trace_painted() {
  Traces& t = traces();
  if (!t.on) return;
  const auto now = Clock::now();
  std::string lines;
  {
    std::lock_guard lock(t.mutex);
    for (auto it = t.panes.begin(); it != t.panes.end();) {
      if (it->second.next != static_cast<size_t>(KeyStage::Painted)) {
        ++it;
        continue;
      }
      it->second.at[kStages - 1] = now;
      lines += line_of(it->first, it->second) + "\n";
      // Erasing the trace keeps later paints from reporting the same key again.
      it = t.panes.erase(it);
    }
  }
  // Written after the lock is released, so slow output does not hold up other tracing threads.
  if (!lines.empty()) std::fputs(lines.c_str(), stderr);
}

}  // namespace tavik

/*
 * Prints each start-up stage the first time it is marked and answers whether a stage has been
 * marked. Both functions share one state built on first use, and that moment is the zero of the
 * printed offsets, so the first call must come early.
 */
#include "startup_trace.h"

#include "user_data.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace tavik {
namespace {

using Clock = std::chrono::steady_clock;

struct Trace {
  bool on = env_flag("TAVIK_PROBE") || env_flag("TAVIK_STARTUP_TRACE");
  Clock::time_point origin = Clock::now();
  std::mutex mutex;
  std::set<std::string, std::less<>> seen;
};

// Made by the first mark, which main() takes before anything else.
Trace& trace() {
  static Trace t;
  return t;
}

}  // namespace

void startup_mark(std::string_view stage) {
  Trace& t = trace();
  if (!t.on) return;
  // Taken before the lock, so waiting for another thread does not add to the stage's time.
  const auto now = Clock::now();
  {
    std::lock_guard lock(t.mutex);
    // The insertion fails for a stage already seen, which ends a repeated mark without output.
    if (!t.seen.emplace(stage).second) return;
  }
  const double since = std::chrono::duration<double, std::milli>(now - t.origin).count();
  const long long mono = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::fprintf(stderr, "[startup] %.*s +%.1f @%lld\n", static_cast<int>(stage.size()), stage.data(), since, mono);
}

bool startup_marked(std::string_view stage) {
  Trace& t = trace();
  if (!t.on) return false;
  std::lock_guard lock(t.mutex);
  return t.seen.find(stage) != t.seen.end();
}

}  // namespace tavik

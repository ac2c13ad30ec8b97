#include "platform/memory.h"

#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>

namespace tavik {

void keep_freed_memory() {
  // Fixed thresholds also stop glibc from adjusting them on its own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

namespace {

// When the pending release is due (monotonic microseconds); 0: none pending.
std::atomic<int64_t> g_release_at{0};

gboolean release_when_due(gpointer) {
  for (;;) {
    int64_t at = g_release_at.load();
    const int64_t now = g_get_monotonic_time();
    if (at > now + 50'000) {
      // Asked again meanwhile for later: wait until then.
      g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>((at - now) / 1000), release_when_due, nullptr, nullptr);
      return G_SOURCE_REMOVE;
    }
    if (g_release_at.compare_exchange_weak(at, 0)) break;
  }
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void release_freed_memory_later(unsigned seconds) {
  const int64_t at = g_get_monotonic_time() + static_cast<int64_t>(seconds) * 1'000'000;
  int64_t pending = g_release_at.load();
  while (pending < at && !g_release_at.compare_exchange_weak(pending, at)) {
  }
  if (pending != 0) return;  // the pending one waits for the later time
  g_timeout_add_seconds_full(G_PRIORITY_LOW, seconds, release_when_due, nullptr, nullptr);
}

}  // namespace tavik

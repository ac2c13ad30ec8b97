#include "platform/memory.h"

#include <glib.h>
#include <malloc.h>

namespace tavik {

void keep_freed_memory() {
  // Fixed thresholds also stop glibc from adjusting them on its own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void release_freed_memory_later(unsigned seconds) {
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, seconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace tavik

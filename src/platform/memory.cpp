#include "platform/memory.h"

#include <malloc.h>

namespace tavik {

void keep_freed_memory() {
  // Fixed thresholds also stop glibc from adjusting them on its own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace tavik

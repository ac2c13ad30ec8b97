// The async runtime: a fixed set of worker threads for async commands and a
// growing blocking pool for work that waits on processes or the disk.
#pragma once

#include <functional>

namespace tavik::tasks {

// Runs `job` on a worker thread. Jobs may run in any order and overlap.
void spawn(std::function<void()> job);

// Runs `job` on the blocking pool, which starts another thread whenever every
// thread it has is busy (so a job waiting for another never deadlocks).
void spawn_blocking(std::function<void()> job);

}  // namespace tavik::tasks

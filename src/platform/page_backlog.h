// What a window's page has been sent on its output channels and has not yet
// run. The page's own flow control sees only what has reached it; output on
// its way there (the main thread's queue, scripts the web process has not yet
// run) is counted here, so a reader can wait for the page instead of piling a
// flood up in between faster than the page takes it in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tavik {

// Channel output a page may have on its way before readers wait. While the
// page draws a frame it runs no script, and what is let through meanwhile is
// what it parses before the next one: on a software renderer a screen of new
// colours costs seconds a frame, so this is the throughput per frame there.
inline constexpr size_t kPageBacklogLimit = 4u << 20;

class PageBacklog {
 public:
  // A message sent: counted from the sender's thread on. Answers the count's
  // era, which `taken` names.
  uint64_t add(size_t bytes);
  // The page has run (or will never run) what was sent in that era.
  void taken(size_t bytes, uint64_t era);
  // A new document, or an ended web process: nothing sent before counts.
  void restart();
  // The window is gone: no one waits for it again.
  void close();
  uint64_t era() const;
  size_t bytes() const;

  // Waits, at most that long, until the count is at or below the limit or
  // the window is gone; false when it is still above.
  bool wait_room(std::chrono::milliseconds at_most, size_t limit = kPageBacklogLimit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  size_t bytes_ = 0;
  uint64_t era_ = 0;
  bool closed_ = false;
};

}  // namespace tavik

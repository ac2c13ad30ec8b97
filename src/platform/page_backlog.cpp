/*
 * Keeps a byte count under one mutex: senders raise it, finished scripts lower it, and waiting
 * readers are woken to test it again.
 */
#include "platform/page_backlog.h"

#include <algorithm>

namespace tavik {

uint64_t PageBacklog::add(size_t bytes) {
  std::lock_guard lock(mutex_);
  bytes_ += bytes;
  return era_;
}

void PageBacklog::taken(size_t bytes, uint64_t era) {
  {
    std::lock_guard lock(mutex_);
    // Bytes of an earlier era were zeroed by restart; taking them off again would hide newer
    // output still on its way.
    if (era != era_) return;
    bytes_ -= std::min(bytes, bytes_);
  }
  room_.notify_all();
}

void PageBacklog::restart() {
  {
    std::lock_guard lock(mutex_);
    ++era_;
    bytes_ = 0;
  }
  room_.notify_all();
}

void PageBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

uint64_t PageBacklog::era() const {
  std::lock_guard lock(mutex_);
  return era_;
}

size_t PageBacklog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool PageBacklog::wait_room(std::chrono::milliseconds at_most, size_t limit) {
  std::unique_lock lock(mutex_);
  return room_.wait_for(lock, at_most, [&] { return closed_ || bytes_ <= limit; });
}

}  // namespace tavik

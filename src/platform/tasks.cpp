/*
 * Runs jobs on detached threads, in two separate pools so that waiting work does not hold up the
 * workers. spawn and spawn_blocking push into a pool's queue, and its threads take jobs from the
 * front. The queue and both counters are shared under the pool's mutex.
 */
#include "platform/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavik::tasks {
namespace {

class Pool {
 public:
  Pool(size_t fixed, bool grow) : fixed_(fixed), grow_(grow) {}

  void push(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && (grow_ || threads_ < fixed_)) {
      ++threads_;
      std::thread([this] { run(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      // Threads beyond the fixed count leave after a quiet spell.
      bool got = ready_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty(); });
      --idle_;
      if (!got) {
        // With fixed_ = 2 and three threads, one that finds no job for ten seconds leaves and the
        // other two stay.
        if (threads_ > fixed_) {
          --threads_;
          return;
        }
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      // Run unlocked, so that a job may itself push.
      job();
      lock.lock();
    }
  }

  const size_t fixed_;
  const bool grow_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

Pool& workers() {
  // Never deleted, since detached threads may still use it while the program exits.
  static Pool* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()), true);
  return *pool;
}

Pool& blocking() {
  static Pool* pool = new Pool(2, true);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> job) { workers().push(std::move(job)); }
void spawn_blocking(std::function<void()> job) { blocking().push(std::move(job)); }

}  // namespace tavik::tasks

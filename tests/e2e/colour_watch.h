// A rectangle of the X screen read over and over on a thread of its own, to
// see when something first shows there whole and whether it ever goes.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <thread>

namespace tavik::e2e {

class ColourWatch {
 public:
  // Starts reading at once.
  ColourWatch(const std::string& display, int x, int y, int w, int h, std::array<int, 3> colour);
  ~ColourWatch();
  void stop();
  // When every pixel of the rectangle first had the colour, in CLOCK_MONOTONIC
  // µs as the start-up trace's "@" times; -1 when never.
  long long first_full() const { return first_full_; }
  // The reads since then, and those that found a pixel of another colour.
  int reads() const { return reads_; }
  int misses() const { return misses_; }
  // The first and the last of those, as first_full; -1 when none.
  long long first_miss() const { return first_miss_; }
  long long last_miss() const { return last_miss_; }
  // What the first miss read instead: "x,y rgb(r,g,b)" of the first pixel off.
  std::string first_miss_seen() const {
    stop_and_wait();
    return seen_;
  }

 private:
  void stop_and_wait() const { const_cast<ColourWatch*>(this)->stop(); }

  std::atomic<bool> stop_{false};
  std::string seen_;  // written by the thread, read once it has ended
  std::atomic<long long> first_full_{-1};
  std::atomic<int> reads_{0}, misses_{0};
  std::atomic<long long> first_miss_{-1}, last_miss_{-1};
  std::thread thread_;
};

}  // namespace tavik::e2e

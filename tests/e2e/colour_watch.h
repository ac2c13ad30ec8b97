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

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long long> first_full_{-1};
  std::atomic<int> reads_{0}, misses_{0};
  std::thread thread_;
};

}  // namespace tavik::e2e

/*
 * Polls a rectangle of the root window from a thread and records when it is first wholly in the
 * given colour and when it later is not. Nothing is counted before that first full read. Results
 * pass to other threads through atomics, except the text of the first miss, which may be read only
 * after stop has joined the thread.
 */
#include "e2e/colour_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>

namespace tavik::e2e {

namespace {

// Stops at the first pixel that differs by more than 3 in a channel and describes it in off, which
// is left alone on success. For a wanted 30, values from 27 to 33 pass.
bool all_of_colour(::Display* x, int left, int top, int w, int h, const std::array<int, 3>& colour,
                   std::string* off) {
  XImage* img = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (!img) {
    *off = "no image";
    return false;
  }
  bool full = true;
  for (int j = 0; j < h && full; ++j)
    for (int i = 0; i < w && full; ++i) {
      const unsigned long p = XGetPixel(img, i, j);
      const int rgb[3] = {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
                          static_cast<int>(p & 255)};
      for (int c = 0; c < 3; ++c) full = full && std::abs(rgb[c] - colour[c]) <= 3;
      if (!full)
        *off = std::to_string(left + i) + "," + std::to_string(top + j) + " rgb(" + std::to_string(rgb[0]) + "," +
               std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + ")";
    }
  XDestroyImage(img);
  return full;
}

}  // namespace

// The thread opens its own display connection, so it shares none with the caller. If that fails it
// ends at once, and the times stay -1 and the counts 0.
ColourWatch::ColourWatch(const std::string& display, int x, int y, int w, int h, std::array<int, 3> colour)
    : thread_([this, display, x, y, w, h, colour] {
        ::Display* d = XOpenDisplay(display.c_str());
        if (!d) return;
        while (!stop_) {
          std::string off;
          const bool full = all_of_colour(d, x, y, w, h, colour, &off);
          const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
          if (full && first_full_ < 0) first_full_ = now;
          // The first full read counts too: full, full, off, full gives 4 reads and 1 miss.
          if (first_full_ >= 0) {
            ++reads_;
            if (!full) {
              ++misses_;
              if (first_miss_ < 0) {
                first_miss_ = now;
                seen_ = off;
              }
              last_miss_ = now;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        XCloseDisplay(d);
      }) {}

ColourWatch::~ColourWatch() { stop(); }

// May be called again, as the destructor does: a joined thread is no longer joinable.
void ColourWatch::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace tavik::e2e

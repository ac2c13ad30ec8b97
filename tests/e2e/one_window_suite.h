// The fixture of an end-to-end suite whose tests share one program.
#pragma once

#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavik::e2e {

// A suite whose tests share one program and its one window: started before
// the first test (with `Suite::environment()`), ended after the last, and the
// window given the keyboard before each test. A suite that needs more set-up
// calls these first from its own.
template <class Suite>
class OneWindowSuite : public ::testing::Test {
 protected:
  static std::map<std::string, std::string> environment() { return {}; }

  static void SetUpTestSuite() {
    display_ = new Display();
    app_ = new Tavik(*display_, Suite::environment());
    ready_ = app_->wait_ready() && page_started();
    if (ready_) window_ = the_window(*display_, *app_);
    ready_ = !window_.empty();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << app_->stderr_text();
    focus_window(*display_, window_);
  }

  // Plain text typed on the keyboard into the focused window, then Enter.
  static void type_line(const std::string& text) {
    display_->x("xdotool type --delay 30 '" + text + "'");
    display_->x("xdotool key Return");
  }

  static inline Display* display_ = nullptr;
  static inline Tavik* app_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string window_;
};

}  // namespace tavik::e2e

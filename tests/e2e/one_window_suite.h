// The fixture of an end-to-end suite whose tests share one program.
#pragma once

#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavik::e2e {

// A suite whose tests share one program and its one window: started before
// the first test (with `Suite::environment()`), its page up, ended after the
// last. With `kTypes` the tests type on the keyboard: the suite then also
// waits for the window and gives it the keyboard before each test (only
// page-drawn terminals leave the program a single X window to find). A suite
// that needs more set-up calls these first from its own.
template <class Suite, bool kTypes = true>
class OneWindowSuite : public ::testing::Test {
 protected:
  static std::map<std::string, std::string> environment() { return {}; }

  static void SetUpTestSuite() {
    display_ = new Display();
    app_ = new Tavik(*display_, Suite::environment());
    if (!app_->wait_ready()) {
      not_ready_ = "the program did not come up";
    } else if (!page_started()) {
      not_ready_ = "its page shows no focused pane";
    } else if (kTypes && (window_ = the_window(*display_, *app_)).empty()) {
      not_ready_ = "not one window but " + std::to_string(x_windows(*display_, *app_).size());
    }
    ready_ = not_ready_.empty();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << not_ready_ << "\n" << app_->stderr_text();
    if (kTypes) focus_window(*display_, window_);
  }

  // Plain text typed on the keyboard into the focused window, then Enter.
  static void type_line(const std::string& text) {
    display_->x("xdotool type --delay 30 '" + text + "'");
    display_->x("xdotool key Return");
  }

  static inline Display* display_ = nullptr;
  static inline Tavik* app_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string not_ready_;
  static inline std::string window_;
};

}  // namespace tavik::e2e

// An XSETTINGS manager on a display holding the one setting GTK takes its
// window scale from: a change of it is to the program what moving its window
// to a screen of another scale is.
#pragma once

#include <memory>
#include <string>

namespace tavik::e2e {

class ScaleSettings {
 public:
  explicit ScaleSettings(const std::string& display_name);
  ~ScaleSettings();
  // Gdk/WindowScalingFactor from now on.
  void set(int scale);

 private:
  struct X;
  std::unique_ptr<X> x_;
};

}  // namespace tavik::e2e

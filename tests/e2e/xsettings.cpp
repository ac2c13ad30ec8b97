#include "e2e/xsettings.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace tavik::e2e {

struct ScaleSettings::X {
  ::Display* display = nullptr;
  ::Window window = 0;
  uint32_t serial = 0;
};

ScaleSettings::ScaleSettings(const std::string& display_name) : x_(std::make_unique<X>()) {
  x_->display = XOpenDisplay(display_name.c_str());
  if (!x_->display) return;
  ::Display* d = x_->display;
  x_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  set(1);
  const Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
  XSetSelectionOwner(d, selection, x_->window, CurrentTime);
  // Clients already running learn of the new manager from the root window.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = DefaultRootWindow(d);
  e.xclient.message_type = XInternAtom(d, "MANAGER", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = static_cast<long>(selection);
  e.xclient.data.l[2] = static_cast<long>(x_->window);
  XSendEvent(d, DefaultRootWindow(d), False, StructureNotifyMask, &e);
  XFlush(d);
}

ScaleSettings::~ScaleSettings() {
  if (x_->display) XCloseDisplay(x_->display);
}

void ScaleSettings::set(int scale) {
  if (!x_->display) return;
  // The settings property: byte order, serial, count, then one integer
  // setting (type, name, the serial of its last change, value).
  static const std::string name = "Gdk/WindowScalingFactor";
  std::string data;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  data.append(4, '\0');  // LSBFirst, as the numbers are written
  u32(++x_->serial);
  u32(1);
  data += '\0';  // XSettingsTypeInteger
  data += '\0';
  data += static_cast<char>(name.size() & 0xff);
  data += static_cast<char>(name.size() >> 8);
  data += name;
  data.append((4 - name.size() % 4) % 4, '\0');
  u32(x_->serial);
  u32(static_cast<uint32_t>(scale));
  const Atom settings = XInternAtom(x_->display, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(x_->display, x_->window, settings, settings, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  XFlush(x_->display);
}

}  // namespace tavik::e2e

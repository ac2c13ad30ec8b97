// The native pane windows: one GtkGLArea per pane in the pane layer under a
// window's transparent web view, at the rectangle that window's page reports,
// above a backdrop in the pane background colour. All of it is main-thread
// state; commands reach it only through the app's main-thread hop.
#pragma once

#include "platform/app.h"
#include "render/pane_frame.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

inline constexpr double kDimAlpha = 90.0 / 255.0;

struct OverlayHost {
  double scale = 1.0;  // the display scale of the last window that placed a pane
  double backdrop_r = 0.09, backdrop_g = 0.09, backdrop_b = 0.09;
  bool dim = false;
};
OverlayHost& overlay_host();
Rgb backdrop_rgb();

// Device rectangle of a CSS rectangle at a scale (raised to at least 1):
// each value rounded half away from zero and saturated to 32 bits; width and
// height at least 1.
struct DeviceRect {
  int32_t x = 0, y = 0, w = 1, h = 1;
  bool operator==(const DeviceRect&) const = default;
};
DeviceRect device_rect(double x, double y, double w, double h, double scale);

// One pane's drawing surface inside a window. The GTK form is a GtkGLArea;
// tests use a recording stand-in.
class PaneSurface {
 public:
  virtual ~PaneSurface() = default;
  virtual void place(const DeviceRect& logical) = 0;  // in the window's logical pixels
  virtual void set_shown(bool shown) = 0;
  virtual bool shown() const = 0;
  virtual void set_opacity(double alpha) = 0;
  virtual void queue_frame() = 0;  // drawn at the next frame of the display, once
  virtual bool alive() const = 0;  // false once its window is gone
};

// Where surfaces come from: the GTK host windows, or a test's fakes.
class PaneSurfaces {
 public:
  virtual ~PaneSurfaces() = default;
  // Makes the window ready to host panes (transparent web view, backdrop);
  // false when it cannot host any. Called at every placement.
  virtual bool prepare(Window& window) = 0;
  virtual double scale(Window& window) = 0;
  virtual std::unique_ptr<PaneSurface> create(Window& window, const std::string& pane_id) = 0;
  virtual void backdrop_changed() = 0;
};
// Replaces the surface source (null restores GTK's); forgets every pane window.
void set_pane_surfaces(std::unique_ptr<PaneSurfaces> surfaces);

// Any thread: hand the work to the main thread.
void post_pane_upsert(App& app, WindowPtr window, std::string pane_id, double x, double y, double w, double h);
void post_pane_visibility(App& app, std::string pane_id, bool visible);
void post_pane_dispose(App& app, std::string pane_id);

// Main thread. `window` is the window whose page placed the pane; null
// means "main".
void upsert_native_pane(App& app, const WindowPtr& window, const std::string& pane_id, double x, double y, double w,
                        double h);
// The same placement for the program's own panes (not the page's).
void place_native_pane(App& app, const WindowPtr& window, const std::string& pane_id, double x, double y, double w,
                       double h);
void apply_pane_visibility(const std::string& pane_id, bool visible);
void dispose_native_pane(App& app, const std::string& pane_id);

// Asks for a new frame of the pane (coalesced to the display's frame rate).
void render_pane(std::string_view pane_id);
void repaint_all_panes();
void reapply_pane_alpha();
void invalidate_backdrop();

struct PaneWindowSize {
  std::string id;
  double width = 0, height = 0;  // CSS pixels
};
std::vector<PaneWindowSize> pane_window_sizes();
std::vector<std::string> pane_window_ids();
bool has_pane_window(std::string_view pane_id);
// The window a pane is drawn in and its place there, in CSS pixels.
struct PanePlacement {
  std::string window_label;
  double x = 0, y = 0;
};
std::optional<PanePlacement> pane_placement(std::string_view pane_id);
// The pane's recorded visibility (absent counts as visible).
bool pane_visible(std::string_view pane_id);

// "id=x,y,w,h,visible=b" per pane window, sorted, joined by ";".
std::string describe_native_panes();

// Waits on the calling thread for work run on the main thread; answers its
// text, "timeout" or "main-thread hop failed".
std::string main_thread_call(App& app, std::function<std::string()> work, int wait_ms);
// The same wait; none on a time-out or a failed post (`posted` tells which).
std::optional<std::string> main_thread_request(App& app, std::function<std::string()> work, int wait_ms,
                                               bool* posted = nullptr);

// Frames drawn so far (all panes), for the benchmark's logs.
uint64_t pane_frames_drawn();

}  // namespace tavik

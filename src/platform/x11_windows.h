// Global screen geometry of top-level X windows: where a client window is on
// the root window, the frame a window manager put around it, and whether it
// is minimized or unmapped. GTK 4 has no calls for these; Xlib has.
#pragma once

#include <optional>
#include <string>

typedef struct _XDisplay Display;
typedef unsigned long XID;

namespace tavik::x11 {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

// The client window's top-left corner in root coordinates (physical pixels).
bool root_position(Display* display, XID window, int* x, int* y, std::string* error);

// _NET_FRAME_EXTENTS as the window manager set it; none without a manager.
std::optional<FrameExtents> frame_extents(Display* display, XID window);

// The whole window, frame included, in root coordinates.
bool outer_rect(Display* display, XID window, Rect* rect, std::string* error);

// Iconified: _NET_WM_STATE_HIDDEN or ICCCM WM_STATE Iconic. None when the
// window cannot be asked.
std::optional<bool> minimized(Display* display, XID window);

// Mapped and viewable. None when the window cannot be asked.
std::optional<bool> viewable(Display* display, XID window);

// Places the window's frame (or the window, without a manager) at a root point.
void move_to(Display* display, XID window, int x, int y);

}  // namespace tavik::x11

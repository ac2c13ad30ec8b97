/*
 * Asks the X server about a window's place, frame and state, and moves it. Each public function
 * puts a TrapErrors around its requests, so a window that vanishes midway leads to a failure
 * result instead of ending the program. outer_rect combines root_position, the window's attributes
 * and frame_extents. The error flag and Xlib's handler are shared by the whole process, so traps
 * must follow one another and not nest.
 */
#include "platform/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavik::x11 {

namespace {

// Errors of a query about a window that has just gone must not end the
// program through Xlib's default handler.
class TrapErrors {
 public:
  explicit TrapErrors(Display* d) : display_(d) {
    // Lets errors of earlier requests reach the former handler before this one takes its place.
    XSync(display_, False);
    failed_ = false;
    previous_ = XSetErrorHandler(&TrapErrors::handle);
  }
  ~TrapErrors() {
    // Errors arrive late; without this wait, those of the trapped requests could reach the
    // restored handler.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool failed() {
    XSync(display_, False);
    return failed_;
  }

 private:
  static int handle(Display*, XErrorEvent*) {
    failed_ = true;
    return 0;
  }
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*);
  static inline bool failed_ = false;
};

// Reads a 32-bit-format property into `out`; false when absent or short.
bool card32_property(Display* d, XID w, const char* name, Atom type, long* out, unsigned long count) {
  // With True the atom is only looked up: a name the server does not know cannot be set on a
  // window.
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return false;
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, static_cast<long>(count), False, type, &actual, &format, &n, &after, &data) !=
          Success ||
      !data) {
    return false;
  }
  bool ok = format == 32 && n >= count;
  if (ok) {
    // Format-32 data comes as longs whatever their size.
    auto* values = reinterpret_cast<long*>(data);
    for (unsigned long i = 0; i < count; ++i) out[i] = values[i];
  }
  XFree(data);
  return ok;
}

}  // namespace

bool root_position(Display* d, XID w, int* x, int* y, std::string* error) {
  TrapErrors trap(d);
  ::Window child = 0;
  bool ok = XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
  if (!ok || trap.failed()) {
    if (error) *error = "the window's position cannot be read";
    return false;
  }
  return true;
}

std::optional<FrameExtents> frame_extents(Display* d, XID w) {
  TrapErrors trap(d);
  long v[4];
  if (!card32_property(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, v, 4) || trap.failed()) return std::nullopt;
  // The property's order is left, right, top, bottom, the same as the struct's fields.
  return FrameExtents{v[0], v[1], v[2], v[3]};
}

bool outer_rect(Display* d, XID w, Rect* rect, std::string* error) {
  int x = 0, y = 0;
  if (!root_position(d, w, &x, &y, error)) return false;
  XWindowAttributes attrs{};
  {
    // The inner scope ends this trap before frame_extents opens its own, which resets the shared
    // flag.
    TrapErrors trap(d);
    if (!XGetWindowAttributes(d, w, &attrs) || trap.failed()) {
      if (error) *error = "the window's size cannot be read";
      return false;
    }
  }
  FrameExtents f = frame_extents(d, w).value_or(FrameExtents{});
  // A client at (110, 140), 800 by 600, with extents of 10 left, 10 right, 40 top and 10 bottom
  // gives (100, 100) and 820 by 650. Without extents the client's own rectangle remains.
  rect->x = x - f.left;
  rect->y = y - f.top;
  rect->width = attrs.width + f.left + f.right;
  rect->height = attrs.height + f.top + f.bottom;
  return true;
}

std::optional<bool> minimized(Display* d, XID w) {
  TrapErrors trap(d);
  Atom state = XInternAtom(d, "_NET_WM_STATE", True);
  Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", True);
  if (state != None && hidden != None) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &actual, &format, &n, &after, &data) == Success) {
      bool found = false;
      if (data && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) found |= atoms[i] == hidden;
      }
      if (data) XFree(data);
      if (found) return true;
    }
  }
  Atom wm_state = XInternAtom(d, "WM_STATE", True);
  long v[1];
  // The fallback when the hidden state was not found; WM_STATE is also the property's type, and
  // its first value is the state.
  if (wm_state != None && card32_property(d, w, "WM_STATE", wm_state, v, 1) && v[0] == IconicState) return true;
  // Checked before answering false, so that a vanished window is not reported as open.
  if (trap.failed()) return std::nullopt;
  return false;
}

std::optional<bool> viewable(Display* d, XID w) {
  TrapErrors trap(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs) || trap.failed()) return std::nullopt;
  return attrs.map_state == IsViewable;
}

void move_to(Display* d, XID w, int x, int y) {
  TrapErrors trap(d);
  // A managed window is placed by its frame: the manager adds the extents,
  // and ICCCM gravity keeps the request meaning the frame's corner.
  XSizeHints hints{};
  long supplied = 0;
  // Read first and then added to, so that size limits already in the hints are written back
  // unchanged. If there are none, the zeroed struct carries only the fields set here.
  XGetWMNormalHints(d, w, &hints, &supplied);
  hints.flags |= PPosition | USPosition | PWinGravity;
  hints.win_gravity = NorthWestGravity;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(d, w, &hints);
  XMoveWindow(d, w, x, y);
  XFlush(d);
}

}  // namespace tavik::x11

// Screen geometry of real X windows on a private Xvfb display: positions,
// frames added by a window manager (openbox), minimized and unmapped windows.
#include "e2e/harness.h"
#include "platform/x11_windows.h"
#include "windows/drag_router.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tavik {
namespace {

// Polls `ok` for at most five seconds.
bool eventually(const std::function<bool()>& ok) {
  // steady_clock is unaffected by changes to the system time, which could otherwise cut the wait
  // short or stretch it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return ok();
}

// Each test gets its own Xvfb, as gtest builds a new fixture per test. TearDown closes the
// connection and ends openbox first; the display itself goes later, with the member screen.
class X11Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(screen.name().empty()) << "Xvfb did not start";
    display = XOpenDisplay(screen.name().c_str());
    ASSERT_TRUE(display);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, and then display may still be null.
    if (display) XCloseDisplay(display);
    // The check matters: kill with -1 would signal each process this user may signal. The waitpid
    // keeps the ended child from staying behind as a zombie.
    if (wm > 0) {
      ::kill(wm, SIGTERM);
      ::waitpid(wm, nullptr, 0);
    }
  }
  // On return the server has handled the requests, but a window manager works on its own time, so
  // callers wait with eventually for a frame or for the window to be viewable.
  XID window_at(int x, int y, int w, int h, bool map = true) {
    XID win = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, w, h, 0, 0, 0);
    // Without a manager the requested position is where the window stays;
    // with one, these hints ask for it as well.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display, win, &hints);
    if (map) XMapWindow(display, win);
    XSync(display, False);
    return win;
  }
  // Returns false when openbox cannot be run: the child then exits with 127, the probe never gets
  // a frame and the wait runs out.
  bool start_openbox() {
    wm = ::fork();
    // The child leaves by _exit, so it runs none of the exit handlers inherited from the test
    // process.
    if (wm == 0) {
      ::setenv("DISPLAY", screen.name().c_str(), 1);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The manager announces itself before it takes over mapping; it is
    // ready once a window mapped now gets a frame.
    XID probe = window_at(0, 0, 10, 10, false);
    // Each round maps the probe and watches for a frame for about 200 ms, ten looks 20 ms apart.
    bool ready = eventually([&] {
      XMapWindow(display, probe);
      XSync(display, False);
      for (int i = 0; i < 10; ++i) {
        if (x11::frame_extents(display, probe)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Mapping a window that is already mapped does nothing, so it must be unmapped before the
      // next round can ask again.
      XUnmapWindow(display, probe);
      XSync(display, False);
      return false;
    });
    XDestroyWindow(display, probe);
    XSync(display, False);
    return ready;
  }

  e2e::Display screen;
  ::Display* display = nullptr;
  // Stays -1 unless start_openbox is called, which is what TearDown checks.
  pid_t wm = -1;
};

TEST_F(X11Windows, WithoutAManagerTheWindowIsItsOwnOuterRectangle) {
  XID w = window_at(120, 80, 300, 200);
  int x = 0, y = 0;
  std::string error;
  ASSERT_TRUE(x11::root_position(display, w, &x, &y, &error)) << error;
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 80);
  EXPECT_FALSE(x11::frame_extents(display, w));
  x11::Rect r;
  ASSERT_TRUE(x11::outer_rect(display, w, &r, &error));
  EXPECT_EQ(r.x, 120);
  EXPECT_EQ(r.width, 300);
  // The answer is an optional, so comparing with true also fails when the state could not be read.
  EXPECT_EQ(x11::viewable(display, w), true);
  EXPECT_EQ(x11::minimized(display, w), false);

  // No wait is needed after the move: without a manager the server carries it out itself, in order
  // with the query that follows. A negative x must survive, as detached windows can be placed
  // there.
  x11::move_to(display, w, -350, 0);
  ASSERT_TRUE(x11::root_position(display, w, &x, &y, &error));
  EXPECT_EQ(x, -350);
  EXPECT_EQ(y, 0);

  XID hidden = window_at(0, 0, 50, 50, false);
  EXPECT_EQ(x11::viewable(display, hidden), false);

  XDestroyWindow(display, hidden);
  XSync(display, False);
  // Asking about a destroyed window raises an X error, and Xlib's default handler would end the
  // process; the call has to return false with a reason instead.
  EXPECT_FALSE(x11::root_position(display, hidden, &x, &y, &error)) << "a window that is gone";
  EXPECT_EQ(error, "the window's position cannot be read");
  // Empty means the window could not be asked, which differs from the false of a window that is
  // merely unmapped.
  EXPECT_EQ(x11::viewable(display, hidden), std::nullopt);
}

TEST_F(X11Windows, AManagersFrameAndMinimizeAreSeen) {
  ASSERT_TRUE(start_openbox()) << "openbox did not start";
  XID w = window_at(200, 150, 300, 200);
  ASSERT_TRUE(eventually([&] { return x11::frame_extents(display, w).has_value(); }));
  auto f = *x11::frame_extents(display, w);
  EXPECT_GT(f.top, 0) << "openbox draws a title bar";
  x11::Rect r;
  std::string error;
  ASSERT_TRUE(eventually([&] { return x11::viewable(display, w) == true; }));
  ASSERT_TRUE(x11::outer_rect(display, w, &r, &error)) << error;
  int x = 0, y = 0;
  ASSERT_TRUE(x11::root_position(display, w, &x, &y, &error));
  // The outer corner is the client's corner less the frame. With a left border of 1 and a top of
  // 20, a client at 201, 170 gives 200, 150, and the width becomes 300 plus both side borders.
  EXPECT_EQ(r.x, x - f.left);
  EXPECT_EQ(r.y, y - f.top);
  EXPECT_EQ(r.width, 300 + f.left + f.right);
  EXPECT_EQ(r.height, 200 + f.top + f.bottom);

  // Placing by the frame's corner.
  x11::move_to(display, w, 400, 300);
  // Now the manager performs the move, so the result has to be polled for. On failure the last
  // rectangle read is printed.
  EXPECT_TRUE(eventually([&] { return x11::outer_rect(display, w, &r, nullptr) && r.x == 400 && r.y == 300; }))
      << r.x << "," << r.y;

  EXPECT_EQ(x11::minimized(display, w), false);
  // This only asks the manager to minimize, so the state changes some time later.
  XIconifyWindow(display, w, DefaultScreen(display));
  XFlush(display);
  EXPECT_TRUE(eventually([&] { return x11::minimized(display, w) == true; }));
  EXPECT_EQ(x11::viewable(display, w), false);
}

// What the drag router makes of these windows: a minimized window and an
// unmapped one are never under the point, overlapping ones go by focus.
TEST_F(X11Windows, WindowAtPointOverRealWindows) {
  ASSERT_TRUE(start_openbox());
  // Geometry and visibility come from the real X window; the rest are stubs. Focus is not taken
  // from here but passed to pick_window_at as a list.
  struct XWindowAdapter : Window {
    XWindowAdapter(::Display* d, XID w, std::string label) : d(d), w(w), label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void close() override {}
    void minimize() override {}
    void toggle_maximize() override {}
    bool is_maximized() const override { return false; }
    bool is_focused() const override { return false; }
    void open_dev_tools() override {}
    void set_appearance(Appearance) override {}
    void set_background(double, double, double, double) override {}
    void set_decorations(bool) override {}
    void show() override {}
    void eval(std::string) override {}
    // A scale of 1 keeps logical and screen coordinates equal, so the points below can be compared
    // with the window positions directly.
    bool scale_factor_of(double* s, std::string*) const override {
      *s = 1;
      return true;
    }
    bool outer_rect(ScreenRect* r, std::string* e) const override {
      x11::Rect x;
      if (!x11::outer_rect(d, w, &x, e)) return false;
      *r = ScreenRect{x.x, x.y, x.width, x.height};
      return true;
    }
    std::optional<bool> is_minimized() const override { return x11::minimized(d, w); }
    std::optional<bool> is_visible() const override { return x11::viewable(d, w); }
    ::Display* d;
    XID w;
    std::string label_;
  };
  // b covers 100 to 400 and c 200 to 500 in both directions, so they share 200 to 400. m and h lie
  // apart, to the right from x 600.
  XID b = window_at(100, 100, 300, 300);
  XID c = window_at(200, 200, 300, 300);
  XID m = window_at(600, 100, 200, 200);
  XID h = window_at(600, 400, 200, 200, false);
  for (XID w : {b, c, m}) ASSERT_TRUE(eventually([&] { return x11::viewable(display, w) == true; }));
  // Places the windows by their frame corners, so the layout does not depend on where openbox
  // first put them.
  x11::move_to(display, b, 100, 100);
  x11::move_to(display, c, 200, 200);
  x11::move_to(display, m, 600, 100);
  XIconifyWindow(display, m, DefaultScreen(display));
  XFlush(display);
  ASSERT_TRUE(eventually([&] { return x11::minimized(display, m) == true; }));
  ASSERT_TRUE(eventually([&] {
    x11::Rect r;
    return x11::outer_rect(display, c, &r, nullptr) && r.x == 200 && r.y == 200;
  }));

  std::vector<WindowRect> rects;
  std::vector<std::shared_ptr<XWindowAdapter>> windows = {
      std::make_shared<XWindowAdapter>(display, b, "b"), std::make_shared<XWindowAdapter>(display, c, "c"),
      std::make_shared<XWindowAdapter>(display, m, "m"), std::make_shared<XWindowAdapter>(display, h, "h")};
  for (const auto& w : windows)
    if (auto r = window_logical_rect(*w)) rects.push_back(*r);
  ASSERT_EQ(rects.size(), 2u) << "the minimized and the unmapped window have no rectangle";
  // 250, 250 lies in both windows. With no focus order the answer is b, which comes first in
  // rects; with c ahead in the focus list it is c.
  EXPECT_EQ(pick_window_at(rects, {}, {250, 250}), "b");
  EXPECT_EQ(pick_window_at(rects, {"c", "b"}, {250, 250}), "c");
  // Focus decides only among windows that contain the point: 150, 150 lies in b alone.
  EXPECT_EQ(pick_window_at(rects, {"c", "b"}, {150, 150}), "b");
  // This point and the next lie where m and h were placed, so neither may be found there.
  EXPECT_EQ(pick_window_at(rects, {}, {650, 150}), std::nullopt);
  EXPECT_EQ(pick_window_at(rects, {}, {650, 450}), std::nullopt);
}

}  // namespace
}  // namespace tavik

// A FakeApp with a Registry, recording pane surfaces in place of GtkGLAreas,
// and sessions whose pty is a real pty pair without a shell: what the engine
// types comes out of the slave side, and the pty's size is the kernel's.
#pragma once

#include "native/gl_overlay_win.h"
#include "native/pane_engine.h"
#include "platform/pty.h"
#include "render/sprite_font.h"
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

namespace tavik::testing {

// Named ahead because the two fakes refer to each other; the surface's destructor is defined once
// both types are complete.
class FakeSurfaces;

class FakeSurface : public PaneSurface {
 public:
  FakeSurface(FakeSurfaces* owner, std::string id, std::string window) : owner_(owner), id(std::move(id)), window(std::move(window)) {}
  ~FakeSurface() override;
  void place(const DeviceRect& r) override { rect = r; ++placements; }
  void set_shown(bool s) override { is_shown = s; }
  bool shown() const override { return is_shown; }
  void set_opacity(double a) override { opacity = a; }
  void queue_frame() override { ++frames; }
  bool alive() const override { return is_alive; }

  // Not owned. The destructor follows it, so the FakeSurfaces has to outlive the surfaces it
  // created.
  FakeSurfaces* owner_;
  std::string id, window;
  DeviceRect rect;
  bool is_shown = false, is_alive = true;
  double opacity = 1.0;
  int frames = 0, placements = 0;
};

class FakeSurfaces : public PaneSurfaces {
 public:
  bool prepare(Window&) override { return ready; }
  double scale(Window&) override { return scale_value; }
  // The caller owns the surface; by_id keeps a plain pointer that the surface's destructor
  // removes. A second create for the same pane replaces the entry, even if the first surface still
  // lives.
  std::unique_ptr<PaneSurface> create(Window& window, const std::string& pane_id) override {
    auto s = std::make_unique<FakeSurface>(this, pane_id, window.label());
    by_id[pane_id] = s.get();
    ++created;
    return s;
  }
  void backdrop_changed() override { ++backdrop_changes; }

  FakeSurface* find(const std::string& id) {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  }

  bool ready = true;
  double scale_value = 1.0;
  int created = 0, backdrop_changes = 0;
  std::map<std::string, FakeSurface*> by_id;
};

inline FakeSurface::~FakeSurface() {
  auto it = owner_->by_id.find(id);
  // The pointer is compared as well as the id: if a pane got a new surface before its old one
  // died, the old one must leave the new entry alone.
  if (it != owner_->by_id.end() && it->second == this) owner_->by_id.erase(it);
}

// A session on a pty pair: the engine's replies are read from `slave`.
struct PtySession {
  int slave = -1;
  // Closes the descriptor, so a copy would close it twice; hold sessions by reference, as
  // add_session returns them.
  ~PtySession() {
    if (slave >= 0) ::close(slave);
  }
  // What reached the slave side so far (waits a little for the writer thread).
  std::string typed(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + wait;
    char buf[4096];
    // Runs for the full wait even after bytes came, so late or unwanted ones are caught too. It
    // relies on add_session making the slave non-blocking; a blocking read would hang past the
    // deadline when nothing was typed.
    while (std::chrono::steady_clock::now() < end) {
      ssize_t n = ::read(slave, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
};

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(registry);
    reset_pane_engines();
    auto s = std::make_unique<FakeSurfaces>();
    surfaces = s.get();
    set_pane_surfaces(std::move(s));
    overlay_host() = OverlayHost{};
    main = app.add_window("main");
    set_font_scale(1);
    set_font_size(13);
  }
  void TearDown() override {
    // Engines go before the surfaces' owner, since a surface destroyed later would reach into a
    // freed FakeSurfaces.
    reset_pane_engines();
    set_pane_surfaces(nullptr);
    set_font_scale(1);
  }

  // A session "id" with a pty pair and no shell.
  PtySession& add_session(const std::string& id, std::optional<std::string> label = std::nullopt,
                          std::string replay = "") {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("no pty slave");
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &ws);
    // Raw mode passes bytes through as written: under the usual line settings a typed \r would
    // arrive as \n, and \x03 would be taken as an interrupt instead of being read.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(slave, F_SETFL, O_NONBLOCK);
    Session s;
    s.window_label = std::move(label);
    s.replay.append(replay);
    s.writer = std::make_unique<PtyWriter>(::dup(master));
    s.master = std::make_unique<PtyMaster>(master, nullptr);
    {
      std::lock_guard lock(registry->mutex);
      registry->sessions.emplace(id, std::move(s));
    }
    // Map nodes do not move, so the returned reference stays valid while more sessions are added.
    auto& p = ptys[id];
    p.slave = slave;
    return p;
  }

  // The pty's (cols, rows) as the kernel has it.
  std::pair<int, int> pty_size(const std::string& id) {
    std::optional<std::pair<uint16_t, uint16_t>> size;
    with_session(*registry, id, [&](Session& s) { size = s.master->size(); });
    // size() gives rows first, hence the swap: a fresh session reads as {80, 24}. {-1, -1} means
    // no session or no size.
    return size ? std::pair<int, int>{size->second, size->first} : std::pair<int, int>{-1, -1};
  }

  // A Session owns its writer and master and cannot be copied whole, so the copy carries the
  // window label alone and native_pane goes out through the pointer. Set *native beforehand: an
  // unknown id leaves it untouched.
  Session snapshot_flags(const std::string& id, bool* native) {
    Session copy;
    with_session(*registry, id, [&](Session& s) {
      *native = s.native_pane;
      copy.window_label = s.window_label;
    });
    return copy;
  }

  GridSize engine_grid(const std::string& id) {
    PaneEngine* e = find_pane_engine(id);
    GridSize g{0, 0};
    if (!e) return g;
    ghostty_terminal_get(e->terminal, GHOSTTY_TERMINAL_DATA_COLS, &g.cols);
    ghostty_terminal_get(e->terminal, GHOSTTY_TERMINAL_DATA_ROWS, &g.rows);
    return g;
  }

  // CSS size of a pane of that many cells.
  static double css_w(int cols) { return cols * current_cell_metrics().cell_width + 0.5; }
  // The half pixel keeps rounding from losing the last row without adding another: 5 rows of 18
  // pixels make 90.5, which still holds 5. Cell metrics are device pixels, so these sizes fit
  // display scale 1.
  static double css_h(int rows) { return rows * current_cell_metrics().cell_height + 0.5; }

  void upsert(const std::string& id, int cols, int rows, WindowPtr window = nullptr, double x = 0, double y = 0) {
    upsert_native_pane(app, window ? window : main, id, x, y, css_w(cols), css_h(rows));
  }

  FakeApp app;
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  FakeSurfaces* surfaces = nullptr;
  std::shared_ptr<FakeWindow> main;
  std::map<std::string, PtySession> ptys;
};

}  // namespace tavik::testing

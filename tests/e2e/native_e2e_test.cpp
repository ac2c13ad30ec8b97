// Native panes as the user sees them: terminals drawn by the program under
// the transparent page, at the rectangles the page reports.
#include "e2e/colour_watch.h"
#include "e2e/harness.h"
#include "e2e/native_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

class NativeE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    eventually(probe_port_free, std::chrono::minutes(5));
    display_ = new Display();
    app_ = new Tavik(*display_, {{"TAVIK_GHOSTTY", "<unset>"}});
    ready_ = app_->wait_ready() && app_->stderr_text().find("probe port 43117") == std::string::npos;
    if (ready_) {
      ready_ = eventually([] { return !pane_ids().empty() && described(pane_ids()[0]).has_value(); });
    }
  }
  static void TearDownTestSuite() {
    delete app_;
    delete display_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << app_->stderr_text(); }

  static std::string first_pane() { return pane_ids().at(0); }

  static Display* display_;
  static Tavik* app_;
  static bool ready_;
};

Display* NativeE2E::display_ = nullptr;
Tavik* NativeE2E::app_ = nullptr;
bool NativeE2E::ready_ = false;

}  // namespace

TEST_F(NativeE2E, EchoInARealShellShowsInTheDumpAndOnScreen) {
  const std::string id = first_pane();
  invoke("pty_write", {{"id", id}, {"data", "echo hel''lo\r"}});
  ASSERT_TRUE(eventually([&] {
    const std::string dump = invoke("gl_spike_dump", {{"id", id}});
    return dump.find("\nhello") != std::string::npos;
  })) << invoke("gl_spike_dump", {{"id", id}});

  auto rect = described(id);
  ASSERT_TRUE(rect);
  // Text drawn in the pane: light glyphs on the pane background.
  std::optional<Shot> shot;
  ASSERT_TRUE(eventually([&] {
    shot = screenshot(*display_, "echo");
    return shot && ink_in(*shot, *rect, shot->at(rect->x + rect->w - 3, rect->y + rect->h - 3)) > 40;
  })) << "no text drawn in the pane";
}

TEST_F(NativeE2E, DescribeGivesTheRectanglePlacedByThePage) {
  const std::string id = first_pane();
  ASSERT_TRUE(eventually([&] {
    auto d = described(id);
    auto s = slot_rect(id);
    return d && s && d->visible && std::abs(d->x - s->x) <= 1 && std::abs(d->y - s->y) <= 1 &&
           std::abs(d->w - s->w) <= 1 && std::abs(d->h - s->h) <= 1;
  })) << invoke("gl_spike_describe") << " slot " << eval("const b = document.querySelector('.pane-slot')"
                                                          ".getBoundingClientRect(); return [b.left,b.top,b.width,b.height]");
}

namespace {

// Puts an element of the page over the screen at (x, y, w, h) with that CSS background.
void page_box(const std::string& id, int x, int y, int w, int h, const std::string& background) {
  eval("let d = document.getElementById(" + js_string(id) + "); if (!d) { d = document.createElement('div'); d.id = " +
       js_string(id) + "; document.body.appendChild(d); } d.style.cssText = 'position:fixed;z-index:99;left:" +
       std::to_string(x) + "px;top:" + std::to_string(y) + "px;width:" + std::to_string(w) + "px;height:" +
       std::to_string(h) + "px;background:" + background + "'; return 1");
}

bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 12) {
  return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance && std::abs(a[2] - b[2]) <= tolerance;
}

std::string show(std::array<int, 3> p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

}  // namespace

TEST_F(NativeE2E, PageChromeDrawsOverPanesAndPanesShowThroughTransparentAreas) {
  const std::string id = first_pane();
  auto rect = described(id);
  ASSERT_TRUE(rect);
  // A block of green cells in the pane, six rows down.
  invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[7;1H\x1b[48;2;0;200;0m" + std::string(40, ' ') + "\x1b[0m"}});
  const int gx = rect->x + 100, gy = rect->y + static_cast<int>(6.5 * 19);
  page_box("opaque", rect->x + 200, gy - 5, 40, 10, "rgb(255,0,255)");
  page_box("half", rect->x + 260, gy - 5, 40, 10, "rgba(0,0,255,0.5)");
  std::optional<Shot> shot;
  const bool drawn = eventually([&] {
    shot = screenshot(*display_, "layers");
    return shot && near(shot->at(gx, gy), {0, 200, 0}) && near(shot->at(rect->x + 210, gy), {255, 0, 255}) &&
           near(shot->at(rect->x + 270, gy), {0, 100, 128}, 20);
  });
  eval("document.getElementById('opaque').remove(); document.getElementById('half').remove(); return 1");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(drawn) << "pane " << show(shot->at(gx, gy)) << " opaque " << show(shot->at(rect->x + 210, gy))
                     << " half " << show(shot->at(rect->x + 270, gy));
  invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J\x1b[H"}});
}

TEST_F(NativeE2E, SplittingAndSwitchingWorkspacesMoveHideAndShowPanes) {
  const std::string first = first_pane();
  eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  ASSERT_TRUE(eventually([&] { return pane_ids().size() == 2 && described(pane_ids()[1]).has_value(); }));
  const std::string second = pane_ids()[1];
  // Both panes at their new slots, side by side.
  ASSERT_TRUE(eventually([&] {
    auto a = described(first), b = described(second), sa = slot_rect(first), sb = slot_rect(second);
    return a && b && sa && sb && std::abs(a->w - sa->w) <= 1 && std::abs(b->x - sb->x) <= 1 && a->visible && b->visible;
  })) << invoke("gl_spike_describe");

  // A mark in the second pane, then another workspace over both.
  invoke("gl_spike_feed", {{"id", second}, {"text", "\x1b[3;1H\x1b[48;2;220;0;0m" + std::string(30, ' ') + "\x1b[0m"}});
  auto b = described(second);
  ASSERT_TRUE(b);
  const int mx = b->x + 60, my = b->y + static_cast<int>(2.5 * 19);
  ASSERT_TRUE(eventually([&] {
    auto s = screenshot(*display_, "mark");
    return s && near(s->at(mx, my), {220, 0, 0});
  }));
  const std::string workspace = unquote(eval("return window.__tavik.workspaces.get().activeId"));
  eval("window.__tavik.commands.execute('workspace.new'); return 1");
  ASSERT_TRUE(eventually([&] {
    auto a = described(first), c = described(second);
    return a && c && !a->visible && !c->visible;
  })) << invoke("gl_spike_describe");
  // No stale pixels of the hidden pane.
  ASSERT_TRUE(eventually([&] {
    auto s = screenshot(*display_, "switched");
    return s && !near(s->at(mx, my), {220, 0, 0}, 40);
  })) << "the hidden pane's mark is still on screen";

  eval("window.__tavik.dispatch({type: 'activateWorkspace', id: " + js_string(workspace) + "}); return 1");
  ASSERT_TRUE(eventually([&] {
    auto a = described(first), c = described(second);
    return a && c && a->visible && c->visible;
  })) << invoke("gl_spike_describe");
  ASSERT_TRUE(eventually([&] {
    auto s = screenshot(*display_, "back");
    return s && near(s->at(mx, my), {220, 0, 0});
  })) << "the pane is not drawn again after showing";
}

TEST_F(NativeE2E, ResizingTheWindowMovesThePanes) {
  const std::string id = first_pane();
  auto before = described(id);
  ASSERT_TRUE(before);
  std::system(("DISPLAY=" + display_->name() + " xdotool search --name '^Tavik$' windowsize 1200 800 >/dev/null 2>&1").c_str());
  ASSERT_TRUE(eventually([&] {
    auto d = described(id), s = slot_rect(id);
    return d && s && std::abs(d->w - s->w) <= 1 && std::abs(d->h - s->h) <= 1 && (d->w != before->w || d->h != before->h);
  })) << invoke("gl_spike_describe");
}

// ---- input: keys, pointer, wheel, clipboard, paste and drop ----

namespace {


// The bytes the loop tagged `tag` has shown so far.
std::string bytes_seen(const std::string& id, const std::string& tag) { return bytes_after_tag(dump(id), tag); }

// Puts what printf makes of `format` on the system clipboard (xclip stays
// behind to serve it, so nothing may wait for its output).
void set_clipboard(const Display& d, const std::string& format) {
  std::system(("DISPLAY=" + d.name() + " sh -c \"printf '" + format +
               "' | xclip -selection clipboard -i\" >/dev/null 2>&1").c_str());
}

void key(const std::string& id, const std::string& code, const json& text, int mods = 0) {
  invoke("ghostty_pane_key_event", {{"id", id}, {"code", code}, {"text", text}, {"mods", mods}});
}

// The panes shown now, from gl_spike_describe.
std::vector<std::string> visible_panes() {
  std::vector<std::string> out;
  const std::string all = invoke("gl_spike_describe");
  std::regex line("([^;=]+)=-?\\d+,-?\\d+,\\d+,\\d+,visible=true");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

json last_selection_event() {
  try {
    return json::parse(eval("return JSON.stringify(window.__sel.at(-1) ?? null)"));
  } catch (...) {
    return nullptr;
  }
}

std::pair<int, int> stty_size(const std::string& id) {
  static int n = 0;
  const std::string mark = "SZ" + std::to_string(++n);
  pty_write(id, "printf '%s ' " + mark + "; stty size\r");
  int rows = 0, cols = 0;
  eventually([&] {
    const std::string text = dump(id);
    const auto at = text.rfind("\n" + mark + " ");
    return at != std::string::npos && std::sscanf(text.c_str() + at + mark.size() + 2, "%d %d", &rows, &cols) == 2;
  });
  return {rows, cols};
}

}  // namespace

// Panes draw their glyphs from one atlas shared by their GL contexts: two
// panes show their text, and the one left when the other closes still draws,
// characters new to the atlas too.
namespace {

// Pixels near `color` in the rectangle.
int pixels_near(const Shot& s, const Rect& r, std::array<int, 3> color) {
  int n = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, s.height); ++y)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, s.width); ++x)
      if (near(s.at(x, y), color, 8)) ++n;
  return n;
}

// Pixels of the rectangle that differ between two screenshots.
int pixels_changed(const Shot& a, const Shot& b, const Rect& r) {
  int n = 0;
  for (int y = std::max(r.y, 0); y < std::min({r.y + r.h, a.height, b.height}); ++y)
    for (int x = std::max(r.x, 0); x < std::min({r.x + r.w, a.width, b.width}); ++x)
      if (a.at(x, y) != b.at(x, y)) ++n;
  return n;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// Workspaces switched with the keyboard: the pane left behind gives up its
// drawing state, output that reaches it meanwhile is there when it is shown
// again, and back and forth it comes back as it was.
TEST_F(NativeE2E, APaneInAnotherWorkspaceLetsGoOfItsSurfaceAndComesBackWithItsOutput) {
  const std::string id = visible_panes().at(0);
  const std::string workspace = unquote(eval("return window.__tavik.workspaces.get().activeId"));
  pty_write(id, "clear; printf '\\033[48;2;0;200;0m%40s\\033[0m\\n' ''; echo before-away\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("\nbefore-away\n") != std::string::npos; })) << dump(id);
  auto rect = described(id);
  ASSERT_TRUE(rect);
  std::optional<Shot> before;
  ASSERT_TRUE(eventually([&] {
    before = screenshot(*display_, "away-before");
    return before && pixels_near(*before, *rect, {0, 200, 0}) > 200;
  })) << "the mark is not drawn";
  // The rows drawn before leaving: the mark and the line under it.
  const Rect top{rect->x, rect->y, rect->w, 38, true};

  const std::string disposed = "[gl-renderer] disposed gpu for pane " + id + "\n";
  const size_t released = count_of(app_->stderr_text(), disposed);
  run(*display_, "xdotool search --name '^Tavik$' windowfocus --sync");
  run(*display_, "xdotool key ctrl+t");
  ASSERT_TRUE(eventually([&] {
    auto d = described(id);
    const auto shown = visible_panes();
    return d && !d->visible && shown.size() == 1 && shown[0] != id;
  })) << invoke("gl_spike_describe");
  const std::string other = visible_panes().at(0);
  EXPECT_TRUE(eventually([&] { return count_of(app_->stderr_text(), disposed) > released; }))
      << "the hidden pane kept its drawing state";

  pty_write(id, "printf '\\033[48;2;0;0;230m%40s\\033[0m\\n' ''; echo while-away\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("\nwhile-away\n") != std::string::npos; })) << dump(id);
  run(*display_, "xdotool key ctrl+Tab");
  ASSERT_TRUE(eventually([&] {
    auto d = described(id);
    return d && d->visible;
  })) << invoke("gl_spike_describe");
  std::optional<Shot> back;
  EXPECT_TRUE(eventually([&] {
    back = screenshot(*display_, "away-back");
    return back && pixels_near(*back, *rect, {0, 0, 230}) > 200 && pixels_near(*back, *rect, {0, 200, 0}) > 200;
  })) << "what came while the pane was hidden is not drawn";
  ASSERT_TRUE(back);
  EXPECT_EQ(pixels_changed(*before, *back, top), 0) << "the rows drawn before leaving changed";

  // Away and back again with nothing new: the same pixels.
  run(*display_, "xdotool key ctrl+Tab");
  ASSERT_TRUE(eventually([&] {
    auto d = described(other);
    return d && d->visible;
  })) << invoke("gl_spike_describe");
  run(*display_, "xdotool key ctrl+Tab");
  ASSERT_TRUE(eventually([&] {
    auto d = described(id);
    return d && d->visible;
  })) << invoke("gl_spike_describe");
  std::optional<Shot> again;
  EXPECT_TRUE(eventually([&] {
    again = screenshot(*display_, "away-again");
    return again && pixels_changed(*back, *again, *rect) == 0;
  })) << "the pane is not drawn as it was";

  // The extra workspace goes again, for the tests after this one.
  run(*display_, "xdotool key ctrl+Tab");
  ASSERT_TRUE(eventually([&] {
    auto d = described(other);
    return d && d->visible;
  }));
  eval("window.__tavik.commands.execute('workspace.close'); return 1");
  eval("window.__tavik.dispatch({type: 'activateWorkspace', id: " + js_string(workspace) + "}); return 1");
  EXPECT_TRUE(eventually([&] {
    auto d = described(id);
    return d && d->visible && !described(other);
  })) << invoke("gl_spike_describe");
}

TEST_F(NativeE2E, PanesShareTheirGlyphsAndOutliveEachOther) {
  if (visible_panes().size() < 2) eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  ASSERT_TRUE(eventually([] { return visible_panes().size() >= 2; })) << invoke("gl_spike_describe");
  const auto feed = [](const std::string& id, const std::string& glyph, const std::string& rgb) {
    std::string text = "\x1b[2J\x1b[3;1H\x1b[38;2;" + rgb + "m";
    for (int i = 0; i < 20; ++i) text += glyph;
    invoke("gl_spike_feed", {{"id", id}, {"text", text + "\x1b[0m"}});
  };
  // Somewhere in the pane's rectangle: only the glyphs are in that colour.
  const auto shows = [&](const std::string& id, std::array<int, 3> color, const char* tag) {
    return eventually([&] {
      auto d = described(id);
      auto s = screenshot(*display_, tag);
      if (!d || !s) return false;
      for (int y = d->y; y < std::min(d->y + d->h, s->height); y += 2)
        for (int x = d->x; x < std::min(d->x + d->w, s->width); x += 2)
          if (near(s->at(x, y), color, 8)) return true;
      return false;
    });
  };
  const std::vector<std::string> panes = visible_panes();
  feed(panes[0], "\u2588", "0;200;0");
  feed(panes[1], "\u2588", "0;0;230");
  EXPECT_TRUE(shows(panes[0], {0, 200, 0}, "shared-first")) << invoke("gl_spike_describe");
  EXPECT_TRUE(shows(panes[1], {0, 0, 230}, "shared-second"));

  const size_t before = panes.size();
  eval("window.__tavik.commands.execute('pane.close'); return 1");
  ASSERT_TRUE(eventually([&] { return visible_panes().size() == before - 1; })) << invoke("gl_spike_describe");
  const std::string left = visible_panes().at(0);
  feed(left, "\u2580", "230;120;0");
  EXPECT_TRUE(shows(left, {230, 120, 0}, "shared-left")) << app_->stderr_text().substr(0, 4000);
}

TEST_F(NativeE2E, KeysAndWheelReachTheProgramAsTheirBytes) {
  // One pane in the window, so that it can be made wide.
  // (Panes are hidden for a moment while the layout changes: count only
  // once some pane shows.)
  for (int i = 0; i < 4; ++i) {
    size_t shown = 0;
    eventually([&] { return (shown = visible_panes().size()) >= 1; });
    if (shown <= 1) break;
    eval("window.__tavik.commands.execute('pane.close'); return 1");
    eventually([&] {
      const size_t now = visible_panes().size();
      return now >= 1 && now < shown;
    });
  }
  ASSERT_TRUE(eventually([] { return visible_panes().size() == 1; })) << invoke("gl_spike_describe");
  const std::string id = visible_panes().at(0);
  pty_write(id, kByteLoop);
  struct Case {
    std::string tag, on, off;
    std::function<void()> send;
    std::string expect;
  };
  std::string ten_up;
  for (int i = 0; i < 10; ++i) ten_up += "\x1b[A";
  const Case cases[] = {
      {"K1", "", "", [&] {
         key(id, "KeyA", "A", 8);
         key(id, "KeyC", nullptr, 1);
         key(id, "Enter", nullptr);
       }, "A\x03\r"},
      {"K2", "\\033[?1h", "\\033[?1l", [&] {
         key(id, "ArrowUp", nullptr);
         key(id, "ArrowLeft", nullptr, 8);
       }, "\x1bOA\x1b[1;2D"},
      {"K3", "\\033[?1049h", "\\033[?1049l",
       [&] { invoke("ghostty_pane_scroll", {{"id", id}, {"dy", -120}, {"x", 10}, {"y", 10}}); }, ten_up},
  };
  for (const auto& c : cases) {
    pty_write(id, "bytes '" + c.on + "' '" + c.off + "' " + c.tag + "\r");
    ASSERT_TRUE(eventually([&] { return bytes_seen(id, c.tag) == ""; })) << dump(id);
    c.send();
    EXPECT_TRUE(eventually([&] { return bytes_seen(id, c.tag) == c.expect; }))
        << c.tag << ": " << printable(bytes_seen(id, c.tag));
    key(id, "KeyQ", "q");
  }

  // SGR wheel reports past column 223: a pane of more columns than that.
  std::system(("DISPLAY=" + display_->name() + " xdotool search --name '^Tavik$' windowsize 1920 1000 >/dev/null 2>&1").c_str());
  eval("window.__tavik.commands.execute('sidebar.toggle'); for (let i = 0; i < 3; i++) "
       "window.__tavik.commands.execute('terminal.zoomOut'); return 1");
  int cols = 0;
  // Wide enough, and settled: the same size twice in a row.
  ASSERT_TRUE(eventually([&] {
    const int before = cols;
    cols = stty_size(id).second;
    return cols > 230 && cols == before;
  }, std::chrono::seconds(30))) << cols;
  auto slot = slot_rect(id);
  ASSERT_TRUE(slot);
  pty_write(id, "bytes '\\033[?1000h\\033[?1006h' '\\033[?1000l\\033[?1006l' K4\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "K4") == ""; })) << dump(id);
  invoke("ghostty_pane_scroll", {{"id", id}, {"dy", 2}, {"x", slot->w - 2}, {"y", 3}});
  const std::string step = "\x1b[<65;" + std::to_string(cols) + ";1M";
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "K4") == step + step; })) << printable(bytes_seen(id, "K4"));
  key(id, "KeyQ", "q");
}

TEST_F(NativeE2E, PointerSelectsCopiesAndClears) {
  const std::string id = visible_panes().at(0);
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  const Rect* slot = &cells->slot;
  const double cw = cells->w, ch = cells->h;
  auto at = [&](double col, double row) { return cells->at(col, row); };
  eval("window.__sel = []; await window.__TAVIK__.event.listen('native-pane/selection', e => window.__sel.push(e.payload)); return 1");
  pty_write(id, "clear; echo alpha beta gamma\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("alpha beta gamma\n") != std::string::npos; })) << dump(id);

  // A drag with the real pointer selects and tells the page. It starts in
  // the first cell's left half, clear of the window's resize edge.
  run(*display_, "xdotool mousemove " + at(-0.1, 0) + " mousedown 1 mousemove " + at(5, 0) + " mousemove " +
                     at(9.4, 0) + " mouseup 1");
  ASSERT_TRUE(eventually([&] { return invoke("ghostty_pane_read_text", {{"id", id}}) == "alpha beta"; }))
      << invoke("ghostty_pane_read_text", {{"id", id}});
  EXPECT_TRUE(eventually([&] { return last_selection_event() == json({{"id", id}, {"hasSelection", true}}); }))
      << eval("return JSON.stringify(window.__sel)");

  // The highlight shows: a selected blank cell is not the colour of an
  // unselected one.
  std::optional<Shot> shot = screenshot(*display_, "selection");
  ASSERT_TRUE(shot);
  const int y0 = slot->y + static_cast<int>(0.5 * ch);
  const auto selected = shot->at(slot->x + static_cast<int>(5.5 * cw), y0);
  const auto plain = shot->at(slot->x + static_cast<int>(40.5 * cw), y0);
  EXPECT_FALSE(near(selected, plain, 20)) << show(selected) << " vs " << show(plain);

  // Ctrl+C with a selection copies it to the system clipboard.
  set_clipboard(*display_, "before");
  run(*display_, "xdotool search --name '^Tavik$' windowfocus --sync");
  run(*display_, "xdotool key ctrl+c");
  EXPECT_TRUE(eventually([&] { return run(*display_, "xclip -selection clipboard -o") == "alpha beta"; }))
      << run(*display_, "xclip -selection clipboard -o");

  // A click clears it; a double click selects a word.
  run(*display_, "xdotool mousemove " + at(30, 3) + " click 1");
  EXPECT_TRUE(eventually([&] { return last_selection_event() == json({{"id", id}, {"hasSelection", false}}); }));
  run(*display_, "xdotool mousemove " + at(12, 0) + " click --repeat 2 --delay 30 1");
  EXPECT_TRUE(eventually([&] { return invoke("ghostty_pane_read_text", {{"id", id}}) == "gamma"; }))
      << invoke("ghostty_pane_read_text", {{"id", id}}) << eval("return JSON.stringify(window.__sel)");
  invoke("ghostty_pane_copy", {{"id", id}});
  EXPECT_TRUE(eventually([&] { return run(*display_, "xclip -selection clipboard -o") == "gamma"; }));

  // Without a selection, Ctrl+C is the program's.
  invoke("ghostty_pane_clear_selection", {{"id", id}});
  pty_write(id, kByteLoop);
  pty_write(id, "bytes '' '' C1\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "C1") == ""; })) << dump(id);
  run(*display_, "xdotool mousemove " + at(20, 2) + " click 1");
  run(*display_, "xdotool key ctrl+c");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "C1") == "\x03"; })) << printable(bytes_seen(id, "C1"));
  key(id, "KeyQ", "q");
}

// What a drag, a double and a triple click select is the X PRIMARY
// selection, which a middle click pastes.
TEST_F(NativeE2E, ASelectionIsThePrimarySelectionAMiddleClickPastes) {
  const std::string id = visible_panes().at(0);
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  auto at = [&](double col, double row) { return cells->at(col, row); };
  pty_write(id, kByteLoop);
  pty_write(id, "clear; echo alpha beta gamma; bytes '' '' M1\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "M1") == ""; })) << dump(id);
  auto primary = [&] { return run(*display_, "xclip -selection primary -o"); };
  run(*display_, "xdotool mousemove " + at(-0.1, 0) + " mousedown 1 mousemove " + at(5, 0) + " mousemove " +
                     at(9.4, 0) + " mouseup 1");
  EXPECT_TRUE(eventually([&] { return primary() == "alpha beta"; })) << primary();
  run(*display_, "xdotool mousemove " + at(12, 0) + " click --repeat 2 --delay 30 1");
  EXPECT_TRUE(eventually([&] { return primary() == "gamma"; })) << primary();
  run(*display_, "xdotool mousemove " + at(3, 0) + " click --repeat 3 --delay 30 1");
  EXPECT_TRUE(eventually([&] { return primary() == "alpha beta gamma"; })) << primary();
  run(*display_, "xdotool mousemove " + at(20, 3) + " click 2");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "M1") == "alpha beta gamma"; })) << printable(bytes_seen(id, "M1"));
  key(id, "KeyQ", "q");
}

// The pane with the keyboard draws its cursor as a block, the others as an
// outline, so the focus shows at a glance; a click moves both.
// A real shell prints letters with combining marks: their row is drawn with
// the marks, so it differs from the row of the same letters without them.
TEST_F(NativeE2E, CombiningMarksAreDrawnOverTheirLetters) {
  const std::string id = first_pane();
  const auto cells = cells_of(id);
  ASSERT_TRUE(cells);
  pty_write(id, "clear; printf '\\033[5;1He n a\\033[7;1He\\314\\201 n\\314\\203 a\\314\\210\\033[9;1H'\r");
  ASSERT_TRUE(eventually([&] {
    const std::string text = dump(id);
    return text.find("\ne n a") != std::string::npos && text.find("e\xcc\x81 n\xcc\x83 a\xcc\x88") != std::string::npos;
  })) << dump(id);
  // Rows 4 and 6 with half a row around each (the rows between are empty),
  // over the first five cells.
  const auto band = [&](int row) {
    return Rect{cells->slot.x, cells->slot.y + static_cast<int>((row - 0.5) * cells->h),
                static_cast<int>(5.5 * cells->w), static_cast<int>(2 * cells->h), true};
  };
  const auto pixels = [](const Shot& s, const Rect& r) {
    std::vector<uint8_t> out;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        for (const int c : s.at(x, y)) out.push_back(static_cast<uint8_t>(c));
    return out;
  };
  int plain = 0, marked = 0;
  bool same = true;
  const bool drawn = eventually([&] {
    const auto shot = screenshot(*display_, "combining_marks");
    if (!shot) return false;
    const auto bg = shot->at(cells->slot.x + cells->slot.w - 3, cells->slot.y + cells->slot.h - 3);
    plain = ink_in(*shot, band(4), bg);
    marked = ink_in(*shot, band(6), bg);
    same = pixels(*shot, band(4)) == pixels(*shot, band(6));
    // At small zooms a mark is a few faint pixels: any added ink counts.
    return plain > 20 && marked > plain && !same;
  });
  EXPECT_TRUE(drawn) << "ink without marks " << plain << ", with them " << marked
                     << (same ? ", pixel for pixel the same" : "");
}

TEST_F(NativeE2E, OnlyThePaneWithTheKeyboardDrawsABlockCursor) {
  const std::vector<std::string> before = visible_panes();
  const std::string first = before.at(0);
  eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  std::string second;
  ASSERT_TRUE(eventually([&] {
    for (const auto& id : visible_panes())
      if (std::find(before.begin(), before.end(), id) == before.end()) second = id;
    return !second.empty() && dump(second).find('#') != std::string::npos;
  })) << invoke("gl_spike_describe");
  std::map<std::string, int> cell_width;
  for (const auto& id : {first, second}) {
    auto slot = slot_rect(id);
    const int cols = stty_size(id).second;
    ASSERT_TRUE(slot && cols > 0);
    cell_width[id] = slot->w / cols;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& id : {first, second}) invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J\x1b[H"}});
  auto cursor = [&](const std::string& id, const Shot& shot) {
    auto slot = slot_rect(id);
    return slot ? home_cursor(shot, *slot, cell_width[id]) : std::string("no pane");
  };
  auto cursors = [&](const std::string& name) {
    std::string seen;
    eventually([&] {
      auto shot = screenshot(*display_, name);
      seen = shot ? cursor(first, *shot) + " " + cursor(second, *shot) : "no screenshot";
      return seen.find("none") == std::string::npos;
    });
    return seen;
  };
  EXPECT_EQ(cursors("cursor_second_focused"), "outline block");
  auto slot = slot_rect(first);
  ASSERT_TRUE(slot);
  run(*display_, "xdotool mousemove " + std::to_string(slot->x + slot->w / 2) + " " +
                     std::to_string(slot->y + slot->h / 2) + " click 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cursors("cursor_first_focused"), "block outline");
  eval("window.__tavik.commands.execute('pane.focusNext'); window.__tavik.commands.execute('pane.close'); return 1");
  EXPECT_TRUE(eventually([&] { return visible_panes().size() == before.size(); }));
}

namespace {

// The first run of screen rows with ink in `r`, from its top (or from its
// bottom): the first and the last row of the run, top first.
std::optional<std::pair<int, int>> ink_band(const Shot& s, const Rect& r, std::array<int, 3> bg, bool from_top) {
  auto inked = [&](int y) { return ink_in(s, Rect{r.x, y, r.w, 1}, bg) > 0; };
  const int first = from_top ? r.y : r.y + r.h - 1, step = from_top ? 1 : -1;
  int y = first;
  while (y >= r.y && y < r.y + r.h && !inked(y)) y += step;
  if (y < r.y || y >= r.y + r.h) return std::nullopt;
  int end = y;
  while (end + step >= r.y && end + step < r.y + r.h && inked(end + step)) end += step;
  return from_top ? std::pair{y, end} : std::pair{end, y};
}

}  // namespace

// A drag along the first and along the last row selects that row's cells at
// every font size, zoomed out to the smallest and in to the largest. The
// pane reaches the window's left side here, so the press in the first cell's
// left half lands one pixel past the resize edge at the smaller sizes.
TEST_F(NativeE2E, DragsSelectTheRowUnderThePointerAtEveryZoom) {
  const std::string id = visible_panes().at(0);
  eval("window.__tavik.commands.execute('terminal.zoomReset'); return 1");
  const struct {
    const char* command;
    int steps;
  } zooms[] = {{"terminal.zoomOut", 4}, {"terminal.zoomIn", 1}, {"terminal.zoomIn", 2},
               {"terminal.zoomIn", 4}, {"terminal.zoomIn", 10}};
  int size = 14;
  for (const auto& z : zooms) {
    eval("for (let i = 0; i < " + std::to_string(z.steps) + "; i++) window.__tavik.commands.execute('" + z.command +
         "'); return 1");
    size = std::clamp(size + (std::string(z.command) == "terminal.zoomIn" ? z.steps : -z.steps), 10, 24);
    // Settled at the new size: the same grid twice in a row.
    std::pair<int, int> grid{0, 0};
    ASSERT_TRUE(eventually([&] {
      const auto before = grid;
      grid = stty_size(id);
      return grid.first > 0 && grid == before;
    }, std::chrono::seconds(30))) << size << "px";
    const auto [rows, cols] = grid;
    auto slot = slot_rect(id);
    ASSERT_TRUE(slot);
    // The columns fill the width to within a fraction of a cell; the rows
    // leave up to a cell below the last one, so the rows are found where
    // their text is drawn.
    const double cw = static_cast<double>(slot->w) / cols;
    auto at = [&](double col, int y) { return std::to_string(slot->x + static_cast<int>((col + 0.5) * cw)) + " " + std::to_string(y); };
    // The shell prints both rows and its next prompt on the second one.
    // Each size's rows end in the size, so that earlier ones do not count.
    const std::string tag = " " + std::to_string(size);
    pty_write(id, "clear; printf 'alpha beta gamma" + tag + "\\033[" + std::to_string(rows) + ";1Hdelta epsilon" + tag +
                      "\\033[2;1H'\r");
    ASSERT_TRUE(eventually([&] {
      const std::string text = dump(id);
      return text.find("alpha beta gamma" + tag + "\n") != std::string::npos &&
             text.find("\ndelta epsilon" + tag) != std::string::npos;
    })) << dump(id);
    // The text's ink under the first five columns, searched from the top and
    // from the bottom, clear of the focused pane's outline.
    const Rect words{slot->x + 2, slot->y + 2, static_cast<int>(5 * cw) - 2, slot->h - 4};
    std::optional<std::pair<int, int>> top, bottom;
    ASSERT_TRUE(eventually([&] {
      auto shot = screenshot(*display_, "zoom_" + std::to_string(size) + "px");
      if (!shot) return false;
      const auto bg = shot->at(slot->x + slot->w - 3, slot->y + slot->h / 2);
      top = ink_band(*shot, words, bg, true);
      bottom = ink_band(*shot, words, bg, false);
      // The engine holds the text before the screen shows it: until the last
      // row is drawn, the lowest ink is the prompt on the second row.
      return top && bottom && bottom->first > top->second + 2 && bottom->first > slot->y + slot->h / 2;
    })) << size << "px: no text drawn in the first and last rows";
    const struct {
      std::pair<int, int> band;
      std::string want;
    } drags[] = {{*top, "alpha"}, {*bottom, "delta"}};
    for (const auto& d : drags) {
      const int y = (d.band.first + d.band.second) / 2;
      run(*display_, "xdotool mousemove " + at(-0.1, y) + " mousedown 1 mousemove " + at(2, y) + " mousemove " +
                         at(4.4, y) + " mouseup 1");
      EXPECT_TRUE(eventually([&] { return invoke("ghostty_pane_read_text", {{"id", id}}) == d.want; }))
          << size << "px, " << d.want << " drawn at y " << d.band.first << ".." << d.band.second << " of "
          << rows << " rows: " << printable(invoke("ghostty_pane_read_text", {{"id", id}}));
      if (d.want == "alpha") screenshot(*display_, "zoom_" + std::to_string(size) + "px_row1");
    }
    invoke("ghostty_pane_clear_selection", {{"id", id}});
  }
  eval("window.__tavik.commands.execute('terminal.zoomReset'); return 1");
  pty_write(id, "clear\r");
}

TEST_F(NativeE2E, PastesLoseTheirControlsAndDroppedPathsArriveWhole) {
  const std::string id = visible_panes().at(0);
  pty_write(id, kByteLoop);
  pty_write(id, "bytes '\\033[?2004h' '\\033[?2004l' P1\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "P1") == ""; })) << dump(id);
  set_clipboard(*display_, "a\\033[201~b\\nc\\r\\nd");
  invoke("ghostty_pane_paste", {{"id", id}});
  const std::string expect = "\x1b[200~a[201~b\rc\rd\x1b[201~";
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "P1") == expect; })) << printable(bytes_seen(id, "P1"));
  key(id, "KeyQ", "q");

  const std::string path = app_->home() + "/My File's $x.txt";
  std::ofstream(path) << "x";
  std::vector<std::string> shells = {"bash"};
  if (std::system("command -v fish >/dev/null 2>&1") == 0) shells.push_back("fish");
  for (const auto& shell : shells) {
    if (shell != "bash") pty_write(id, shell + "\r");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pty_write(id, "clear; printf '<%s>\\n' ");
    const std::string typed = invoke("ghostty_pane_drop", {{"id", id}, {"path", path}});
    pty_write(id, "\r");
    EXPECT_TRUE(eventually([&] { return dump(id).find("\n<" + path + ">\n") != std::string::npos ||
                                        dump(id).rfind("<" + path + ">\n", 0) == 0; }))
        << shell << " typed " << typed << "\n" << dump(id);
    if (shell != "bash") pty_write(id, "exit\r");
  }
}

TEST_F(NativeE2E, RealKeysAndTheWheelDriveLess) {
  const std::string id = visible_panes().at(0);
  {
    std::ofstream lines(app_->home() + "/lines.txt");
    for (int i = 1; i <= 300; ++i) lines << "line " << i << "\n";
  }
  auto slot = slot_rect(id);
  ASSERT_TRUE(slot);
  pty_write(id, "clear; less ~/lines.txt\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("line 1\nline 2\n") != std::string::npos; })) << dump(id);
  const std::string middle = std::to_string(slot->x + slot->w / 2) + " " + std::to_string(slot->y + slot->h / 2);
  run(*display_, "xdotool mousemove " + middle + " click 1");
  run(*display_, "xdotool search --name '^Tavik$' windowfocus --sync");
  run(*display_, "xdotool key shift+g");
  ASSERT_TRUE(eventually([&] { return dump(id).find("line 300") != std::string::npos; })) << dump(id);
  // Wheel up: less is on the alternate screen without mouse reports, so the
  // wheel arrives as arrow keys and less scrolls back.
  run(*display_, "xdotool mousemove " + middle + " click --repeat 8 --delay 30 4");
  EXPECT_TRUE(eventually([&] { return dump(id).find("line 300") == std::string::npos; })) << dump(id);
  screenshot(*display_, "less");
  run(*display_, "xdotool key q");
  EXPECT_TRUE(eventually([&] { return dump(id).find("line 1\nline 2\n") == std::string::npos; })) << dump(id);
}

// Shift with PageUp, PageDown, Home and End move the view of the scrollback
// as Linux terminals do, and reach only a program in the alternate screen
// that tracks the mouse or has application keys on.
TEST_F(NativeE2E, ShiftPageKeysScrollTheScrollbackUnlessTheProgramTakesThem) {
  const std::string id = visible_panes().at(0);
  auto slot = slot_rect(id);
  ASSERT_TRUE(slot);
  const int rows = stty_size(id).first;
  pty_write(id, kByteLoop);
  pty_write(id, "clear; echo TOP; seq 1 300; bytes '' '' S1\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "S1") == ""; })) << dump(id);
  run(*display_, "xdotool search --name '^Tavik$' windowfocus --sync");
  // The pane's top row as a triple click selects it.
  const std::string top = std::to_string(slot->x + 40) + " " + std::to_string(slot->y + 9);
  auto top_row = [&] {
    run(*display_, "xdotool mousemove " + top + " click --repeat 3 --delay 40 1");
    std::string text;
    eventually([&] { return !(text = invoke("ghostty_pane_read_text", {{"id", id}})).empty(); });
    return text;
  };
  auto number = [](const std::string& s) { return std::atoi(s.c_str()); };
  const int bottom = number(top_row());
  ASSERT_GT(bottom, 250) << dump(id);
  run(*display_, "xdotool key shift+Prior");
  EXPECT_TRUE(eventually([&] { return number(top_row()) == bottom - (rows - 1); })) << top_row() << " rows " << rows;
  run(*display_, "xdotool key shift+Home");
  EXPECT_TRUE(eventually([&] { return top_row() == "TOP"; })) << top_row();
  run(*display_, "xdotool key shift+Next");
  EXPECT_TRUE(eventually([&] { return number(top_row()) == rows - 1; })) << top_row();
  run(*display_, "xdotool key shift+End");
  EXPECT_TRUE(eventually([&] { return number(top_row()) == bottom; })) << top_row();
  EXPECT_EQ(bytes_seen(id, "S1"), "");
  run(*display_, "xdotool key q");

  // Application keys in the alternate screen: the keys are the program's.
  pty_write(id, "bytes '\\033[?1049h\\033[?1h' '\\033[?1049l\\033[?1l' S2\r");
  ASSERT_TRUE(eventually([&] { return bytes_seen(id, "S2") == ""; })) << dump(id);
  run(*display_, "xdotool key shift+Prior shift+End");
  EXPECT_TRUE(eventually([&] { return bytes_seen(id, "S2") == "\x1b[5;2~\x1b[1;2F"; }))
      << printable(bytes_seen(id, "S2"));
  run(*display_, "xdotool key q");
}

namespace {

// When the program's "[startup] <stage>" line came, in µs of the monotonic
// clock; none while it has not come.
std::optional<long long> stage_at(const std::string& log, const std::string& stage) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex("\\[startup\\] " + stage + " \\+[0-9.]+ @([0-9]+)"))) return std::nullopt;
  return std::stoll(m[1]);
}

// A home of the test's own, the start-up offer of agent hooks dismissed, that
// outlives one start.
std::string new_home() {
  char tmpl[] = "/tmp/tavik-early-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  for (const char* dir : {"/.tavik", "/.tavik-debug"}) {
    std::filesystem::create_directories(home + dir);
    std::ofstream(home + dir + "/dismissed.json") << "[\"agent-hooks\"]";
  }
  return home;
}

// Where the program remembers its first pane in that home.
std::string first_pane_file(const std::string& home) {
  const std::string plain = home + "/.tavik/first-pane.json";
  return std::filesystem::exists(plain) ? plain : home + "/.tavik-debug/first-pane.json";
}

// The program's child processes that are shells (its web processes are children too).
int shells_of(int pid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid = 0;
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    if (rest >> state >> ppid && ppid == pid && (comm == "bash" || comm == "sh" || comm == "dash" || comm == "zsh"))
      ++n;
  }
  return n;
}

}  // namespace

// A first start draws the first shell's pane before the page has loaded,
// where the page then places it, in the page's light or dark look: the page
// takes it without moving or recolouring it, and remembers its placement.
TEST(EarlyPaneE2E, AFirstStartDrawsThePaneWhereThePageWillPlaceIt) {
  eventually(probe_port_free, std::chrono::minutes(5));
  Display display;
  struct Look {
    const char* what;
    std::map<std::string, std::string> env;
    const char* gtk_settings;  // the user's GTK settings file, if any
    bool dark;
  };
  const Look looks[] = {
      {"light", {}, nullptr, false},
      {"dark by the forced theme", {{"GTK_THEME", "Adwaita:dark"}}, nullptr, true},
      {"dark by the user's settings", {}, "[Settings]\ngtk-application-prefer-dark-theme=1\n", true},
  };
  for (const Look& look : looks) {
    const std::string home = new_home();
    if (look.gtk_settings) {
      std::filesystem::create_directories(home + "/.config/gtk-4.0");
      std::ofstream(home + "/.config/gtk-4.0/settings.ini") << look.gtk_settings;
    }
    auto env = look.env;
    env["HOME"] = home;
    Tavik app(display, env);
    ASSERT_TRUE(app.wait_ready() && page_started()) << look.what << "\n" << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(first_pane_file(home)); }))
        << look.what << "\n" << app.stderr_text();
    const std::string log = app.stderr_text();
    auto early = stage_at(log, "early-pane"), loaded = stage_at(log, "load-finished");
    ASSERT_TRUE(early && loaded) << look.what << "\n" << log;
    EXPECT_LT(*early, *loaded) << look.what << "\n" << log;
    EXPECT_EQ(count_of(log, "[native-pane] early pane taken as drawn by the page"), 1u)
        << look.what << ": the page placed or coloured the pane otherwise; it remembered\n"
        << slurp(first_pane_file(home)) << "\n" << log;
    EXPECT_EQ(count_of(log, "[vt] engine created id="), 1u) << look.what << "\n" << log;
    EXPECT_EQ(count_of(log, "disposed pane hwnd"), 0u) << look.what << "\n" << log;
    // The page's own look, as it remembered it: dark themes have a dark background.
    const std::string background = json::parse(slurp(first_pane_file(home)))["theme"]["background"];
    EXPECT_EQ(background == "#ffffff", !look.dark) << look.what << ": " << background;
    std::filesystem::remove_all(home);
  }
}

// A returning user's start draws the first shell's pane where the page put it
// last time, before the page has loaded; the page then takes that same pane.
TEST(EarlyPaneE2E, ASecondStartDrawsThePaneBeforeThePageAndThePageAdoptsIt) {
  eventually(probe_port_free, std::chrono::minutes(5));
  Display display;
  const std::string home = new_home();
  auto remembered = [&] { return std::filesystem::exists(first_pane_file(home)); };

  std::optional<Rect> placed;
  {
    Tavik first(display, {{"HOME", home}});
    ASSERT_TRUE(first.wait_ready() && page_started()) << first.stderr_text();
    ASSERT_TRUE(eventually(remembered)) << first.stderr_text();
    ASSERT_TRUE(eventually([&] { return !pane_ids().empty() && (placed = described(pane_ids()[0])); }));
  }

  Tavik app(display, {{"HOME", home}});
  // The frame of the prompt, and the screen as it is right after it.
  ASSERT_TRUE(eventually([&] { return stage_at(app.stderr_text(), "prompt-frame").has_value() || !app.running(); }))
      << app.stderr_text();
  std::optional<Shot> shot;
  bool loaded_at_shot = false;
  const bool inked = eventually([&] {
    loaded_at_shot = stage_at(app.stderr_text(), "load-finished").has_value();
    shot = screenshot(display, "early_pane");
    return shot && ink_in(*shot, *placed, shot->at(placed->x + placed->w - 3, placed->y + placed->h - 3)) > 20;
  });
  ASSERT_TRUE(app.wait_ready() && page_started()) << app.stderr_text();
  const std::string log = app.stderr_text();
  auto early = stage_at(log, "early-pane"), prompt = stage_at(log, "prompt-frame"),
       loaded = stage_at(log, "load-finished");
  ASSERT_TRUE(early && prompt && loaded) << log;
  EXPECT_LT(*early, *loaded) << log;
  EXPECT_LT(*prompt, *loaded) << "the prompt is drawn before the page has loaded\n" << log;
  EXPECT_TRUE(inked) << "no prompt on the screen";
  std::printf("the early prompt was first seen on the screen %s the page had loaded\n",
              loaded_at_shot ? "after" : "before");

  // The page took that pane: one pane, one engine, one shell, at the same place.
  const auto ids = pane_ids();
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0];
  EXPECT_EQ(count_of(log, "[native-pane] created pane hwnd id=" + id), 1u) << log;
  EXPECT_EQ(count_of(log, "[vt] engine created id="), 1u) << log;
  EXPECT_EQ(count_of(log, "disposed pane hwnd"), 0u) << log;
  EXPECT_EQ(shells_of(app.pid()), 1) << "one shell";
  ASSERT_TRUE(eventually([&] {
    auto d = described(id);
    return d && d->visible && d->x == placed->x && d->y == placed->y && d->w == placed->w && d->h == placed->h;
  })) << invoke("gl_spike_describe");

  // Typing reaches the shell, and its prompt shows once.
  type_in_terminal("echo ear''ly\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("\nearly") != std::string::npos; })) << dump(id);
  const std::string text = dump(id);
  const size_t start = text.find_first_not_of(" \n");
  const std::string first_line = text.substr(start, text.find('\n', start) - start);
  EXPECT_NE(first_line.find("echo ear''ly"), std::string::npos)
      << "the command is typed at the first prompt, drawn once:\n" << text;
  std::filesystem::remove_all(home);
}

// Keys typed at the early prompt, before the page has loaded, reach its shell
// in order with those typed after the page took over: none is lost.
TEST(EarlyPaneE2E, KeysTypedAtTheEarlyPromptReachTheShell) {
  eventually(probe_port_free, std::chrono::minutes(5));
  Display display;
  const std::string home = new_home();
  {
    Tavik first(display, {{"HOME", home}});
    ASSERT_TRUE(first.wait_ready() && page_started()) << first.stderr_text();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(first_pane_file(home)); })) << first.stderr_text();
  }
  Tavik app(display, {{"HOME", home}});
  ASSERT_TRUE(eventually([&] { return stage_at(app.stderr_text(), "early-pane").has_value() || !app.running(); }))
      << app.stderr_text();
  run(display, "xdotool search --sync --name '^Tavik$' windowfocus --sync");
  const bool before_page = !stage_at(app.stderr_text(), "load-finished").has_value();
  run(display, "xdotool type --delay 40 'echo ahead-of-the-page-and-after'");
  run(display, "xdotool key Return");
  ASSERT_TRUE(app.wait_ready() && page_started()) << app.stderr_text();
  const auto ids = pane_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(eventually([&] { return dump(ids[0]).find("\nahead-of-the-page-and-after") != std::string::npos; }))
      << dump(ids[0]) << "\n" << app.stderr_text();
  std::printf("typing began %s the page had loaded\n", before_page ? "before" : "after");
  std::filesystem::remove_all(home);
}

// The first prompt is on the screen before the page's web view is even made,
// and none of it goes blank or moves while the web view and its page arrive
// and the page takes the pane over.
TEST(EarlyPaneE2E, ThePromptShowsBeforeTheWebViewIsMadeAndStaysWhileThePageArrives) {
  eventually(probe_port_free, std::chrono::minutes(5));
  Display display;
  const std::string home = new_home();
  // A prompt in a colour no theme uses, found by its pixels.
  const std::array<int, 3> magenta{201, 9, 187};
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    return std::abs(a[0] - b[0]) <= 3 && std::abs(a[1] - b[1]) <= 3 && std::abs(a[2] - b[2]) <= 3;
  };
  std::ofstream(home + "/.bashrc") << "PS1='\\[\\e[48;2;201;9;187m\\]        \\[\\e[0m\\] \\$ '\n";
  // A first start remembers the pane's place and shows where the prompt is.
  std::optional<Rect> box;
  {
    Tavik first(display, {{"HOME", home}});
    ASSERT_TRUE(first.wait_ready() && page_started()) << first.stderr_text();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(first_pane_file(home)); })) << first.stderr_text();
    ASSERT_TRUE(eventually([&] {
      auto shot = screenshot(display, "prompt_colour");
      if (!shot) return false;
      int x0 = shot->width, y0 = shot->height, x1 = -1, y1 = -1;
      for (int y = 0; y < shot->height; ++y)
        for (int x = 0; x < shot->width; ++x)
          if (near(shot->at(x, y), magenta)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      if (x1 < 0) return false;
      box = Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
      return true;
    })) << "no prompt of its colour on the screen";
  }

  // Inside the block: the page outlines the pane with the keyboard along its edge.
  ASSERT_GT(box->w, 4) << box->w;
  ASSERT_GT(box->h, 4) << box->h;
  box = Rect{box->x + 2, box->y + 2, box->w - 4, box->h - 4};
  ColourWatch watch(display.name(), box->x, box->y, box->w, box->h, magenta);
  Tavik app(display, {{"HOME", home}});
  ASSERT_TRUE(app.wait_ready() && page_started()) << app.stderr_text();
  ASSERT_TRUE(eventually([&] { return stage_at(app.stderr_text(), "pane-upsert").has_value(); })) << app.stderr_text();
  // The page's own first frames come a moment after it places the pane.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  watch.stop();
  const std::string log = app.stderr_text();
  const auto prompt = stage_at(log, "prompt-frame"), view = stage_at(log, "web-view");
  ASSERT_TRUE(prompt && view) << log;
  EXPECT_LT(*prompt, *view) << "the prompt is drawn before the web view is made\n" << log;
  ASSERT_GE(watch.first_full(), 0) << "the prompt never showed whole in " << box->x << "," << box->y << " "
                                   << box->w << "x" << box->h;
  EXPECT_LT(watch.first_full(), *view) << "the prompt is on the screen before the web view is made\n" << log;
  EXPECT_EQ(watch.misses(), 0) << "of " << watch.reads() << " reads of the screen since the prompt showed, "
                               << watch.misses() << " found it gone or moved, from @" << watch.first_miss()
                               << " to @" << watch.last_miss() << ", first " << watch.first_miss_seen() << " (see "
                               << (screenshot(display, "prompt_colour_after") ? "native_e2e_prompt_colour_after.png"
                                                                              : "no screenshot")
                               << ")\n" << dump(pane_ids().empty() ? "" : pane_ids()[0]) << "\n" << log;
  EXPECT_EQ(count_of(log, "[native-pane] early pane taken as drawn by the page"), 1u) << log;
  std::filesystem::remove_all(home);
}

// A remembered placement the page does not use, or one for another window
// size, leaves one pane at the page's own rectangle, and the page's placement
// is remembered for the next start.
TEST(EarlyPaneE2E, APlacementThePageDoesNotUseEndsAtThePagesRectangle) {
  eventually(probe_port_free, std::chrono::minutes(5));
  Display display;
  const std::string home = new_home();
  auto file = [&] { return first_pane_file(home); };
  std::string page_text;
  {
    Tavik first(display, {{"HOME", home}});
    ASSERT_TRUE(first.wait_ready() && page_started()) << first.stderr_text();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file()); }));
    ASSERT_TRUE(eventually([&] { return !(page_text = slurp(file())).empty(); }));
  }
  auto json_of = [](const std::string& text) { return json::parse(text); };
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool drawn_early;
  };
  const Case cases[] = {
      {"a narrower pane", [](json& j) { j["pane"]["w"] = j["pane"]["w"].get<double>() - 100; }, true},
      {"another window width", [](json& j) { j["window"]["width"] = j["window"]["width"].get<int>() + 1; }, false},
  };
  for (const Case& c : cases) {
    json doctored = json_of(page_text);
    c.change(doctored);
    std::ofstream(file()) << doctored.dump();
    Tavik app(display, {{"HOME", home}});
    ASSERT_TRUE(app.wait_ready() && page_started()) << c.what << "\n" << app.stderr_text();
    const auto ids = pane_ids();
    ASSERT_EQ(ids.size(), 1u) << c.what;
    EXPECT_TRUE(eventually([&] {
      auto d = described(ids[0]);
      auto s = slot_rect(ids[0]);
      return d && s && d->visible && d->x == s->x && d->y == s->y && d->w == s->w && d->h == s->h;
    })) << c.what << " " << invoke("gl_spike_describe");
    const std::string log = app.stderr_text();
    EXPECT_EQ(stage_at(log, "early-pane").has_value(), c.drawn_early) << c.what << "\n" << log;
    EXPECT_EQ(count_of(log, "[vt] engine created id="), 1u) << c.what << "\n" << log;
    EXPECT_TRUE(eventually([&] { return json_of(slurp(file())) == json_of(page_text); }))
        << c.what << ": the page's placement is remembered again\n" << slurp(file());
  }
  std::filesystem::remove_all(home);
}

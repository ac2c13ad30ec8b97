// The program as a Linux desktop user meets it: windows resized from their
// edges under a window manager, native panes at a display scale of 2, a sash
// drag that the shells see once, the command chip's panel, the workspace
// close question and fallback fonts found through fontconfig.
#include "e2e/harness.h"
#include "e2e/native_view.h"
#include "e2e/xsettings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A cell of the default 14 px font in CSS pixels.
constexpr int kCellW = 8, kCellH = 19;

int num(const json& b, const char* key) { return static_cast<int>(std::lround(b[key].get<double>())); }

// Presses at (x, y) on the screen, moves by (dx, dy) in steps and lets go.
void drag(const Display& d, int x, int y, int dx, int dy) {
  d.x("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int steps = 12;
  for (int i = 1; i <= steps; ++i) {
    d.x("xdotool mousemove " + std::to_string(x + dx * i / steps) + " " + std::to_string(y + dy * i / steps));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  d.x("xdotool mouseup 1");
}

// Drags from a point `inset` pixels inside an edge or corner of the window
// and answers the window's size before and after.
struct Sized {
  json before, after;
};
Sized resize_from(const Display& d, const std::string& label, char horizontal, char vertical, int dx, int dy) {
  Sized s;
  eventually([&] { return (s.before = bounds(label)).is_object(); });
  const int x = num(s.before, "x"), y = num(s.before, "y"), w = num(s.before, "width"), h = num(s.before, "height");
  // Inside the thin side edges, and inside the corners when there is an edge on both axes.
  const int inset = horizontal != '-' && vertical != '-' ? 3 : 1;
  const int px = horizontal == 'w' ? x + inset : horizontal == 'e' ? x + w - 1 - inset : x + w / 2;
  const int py = vertical == 'n' ? y + inset : vertical == 's' ? y + h - 1 - inset : y + h / 2;
  drag(d, px, py, dx, dy);
  eventually([&] {
    s.after = bounds(label);
    return s.after.is_object() && (num(s.after, "width") != w || num(s.after, "height") != h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.after = bounds(label);
  return s;
}

std::string run_page_command(const std::string& command, const std::string& label = "main") {
  return eval("window.__tavik.commands.execute(" + js_string(command) + "); return 1", label);
}

// The window's corner on the screen, in logical pixels.
std::pair<int, int> origin(const std::string& label = "main") {
  json b = bounds(label);
  if (!b.is_object()) return {0, 0};
  return {num(b, "x"), num(b, "y")};
}

// The screen rectangle of the first element matching `selector` (no scale).
std::optional<Rect> element_rect(const std::string& selector, const std::string& label = "main") {
  const auto [ox, oy] = origin(label);
  json r = json::parse(eval("const e = document.querySelector(" + js_string(selector) + "); if (!e) return 'null';"
                            "const b = e.getBoundingClientRect();"
                            "return JSON.stringify([Math.round(b.x), Math.round(b.y), Math.round(b.width),"
                            " Math.round(b.height)])",
                            label),
                       nullptr, false);
  if (!r.is_array()) return std::nullopt;
  return Rect{ox + r[0].get<int>(), oy + r[1].get<int>(), r[2].get<int>(), r[3].get<int>(), true};
}

// The bounding box of the pixels near `colour` inside `within`.
std::optional<Rect> colour_box(const Shot& s, const Rect& within, std::array<int, 3> colour) {
  int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
  for (int y = std::max(within.y, 0); y < std::min(within.y + within.h, s.height); ++y)
    for (int x = std::max(within.x, 0); x < std::min(within.x + within.w, s.width); ++x) {
      auto p = s.at(x, y);
      if (std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) + std::abs(p[2] - colour[2]) > 30) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  if (x1 < 0) return std::nullopt;
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1, true};
}

// The pane's rectangle on the screen, in device pixels.
std::optional<Rect> on_screen(const std::string& id, int scale) {
  auto r = described(id);
  if (!r) return r;
  const auto [ox, oy] = origin();
  r->x += ox * scale;
  r->y += oy * scale;
  return r;
}

// Ten magenta full blocks on a pane's fourth row from its third column: their
// box on the screen is ten cells wide and one cell high.
const std::string kBlocks = "\x1b[4;3H\x1b[38;2;255;0;255m\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88"
                            "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\x1b[0m";

std::optional<Rect> block_row(const Display& d, const std::string& id, const std::string& shot_name, int scale) {
  invoke("gl_spike_feed", {{"id", id}, {"text", kBlocks}});
  std::optional<Rect> box;
  eventually([&] {
    auto rect = on_screen(id, scale);
    auto shot = screenshot(d, shot_name);
    if (!rect || !shot) return false;
    box = colour_box(*shot, *rect, {255, 0, 255});
    return box.has_value();
  });
  return box;
}

// The blocks fed to every pane afresh, then screenshots until each pane shows
// them at its own fourth row, ten cells of the font wide and one high; what
// was off in the last screenshot, pane by pane, or empty.
std::string blocks_off(const Display& d, const std::vector<std::string>& ids, const std::string& shot_name,
                       int scale = 1) {
  // The cursor left at the top, where a shell redraws its prompt when its pane's size changes.
  for (const std::string& id : ids) invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J" + kBlocks + "\x1b[H"}});
  std::string off;
  eventually(
      [&] {
        off.clear();
        auto shot = screenshot(d, shot_name);
        if (!shot) return false;
        for (const std::string& id : ids) {
          auto rect = on_screen(id, scale);
          auto box = rect ? colour_box(*shot, *rect, {255, 0, 255}) : std::nullopt;
          const int cw = kCellW * scale, ch = kCellH * scale;
          if (!box || std::abs(box->w - 10 * cw) > 1 || std::abs(box->h - ch) > 1 ||
              std::abs(box->x - (rect->x + 2 * cw)) > 1 || std::abs(box->y - (rect->y + 3 * ch)) > 1)
            off += " " + id + (rect ? " in " + std::to_string(rect->x) + "," + std::to_string(rect->y) + " " +
                                          std::to_string(rect->w) + "x" + std::to_string(rect->h)
                                    : std::string(" not placed")) +
                   (box ? ": blocks " + std::to_string(box->x) + "," + std::to_string(box->y) + " " +
                              std::to_string(box->w) + "x" + std::to_string(box->h)
                        : std::string(": no blocks")) +
                   ";";
        }
        return off.empty();
      },
      std::chrono::seconds(8));
  std::filesystem::copy_file(std::string(TAVIK_BINARY_DIR) + "/native_e2e_" + shot_name + ".png",
                             screenshot_path("desktop_moved_" + shot_name + ".png"),
                             std::filesystem::copy_options::overwrite_existing);
  return off;
}

class DesktopE2E : public ::testing::Test {
 protected:
  void SetUp() override { eventually(probe_port_free, std::chrono::minutes(5)); }
};

}  // namespace

TEST_F(DesktopE2E, EdgesAndCornersResizeTheMainAndADetachedWindow) {
  Display display;
  WindowManager wm(display);
  Tavik app(display, {{"TAVIK_GHOSTTY", "off"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  ASSERT_TRUE(eventually([] { return bounds().is_object() && bounds()["width"] == 1000.0; })) << bounds().dump();

  auto expect_resized = [](const Sized& s, int dw, int dh, const std::string& what) {
    ASSERT_TRUE(s.before.is_object() && s.after.is_object()) << what;
    EXPECT_NEAR(num(s.after, "width") - num(s.before, "width"), dw, 3) << what << s.before << " -> " << s.after;
    EXPECT_NEAR(num(s.after, "height") - num(s.before, "height"), dh, 3) << what << s.before << " -> " << s.after;
  };
  // The bottom right corner, then the left edge (which moves the window too).
  expect_resized(resize_from(display, "main", 'e', 's', 120, 80), 120, 80, "main corner");
  Sized left = resize_from(display, "main", 'w', '-', -60, 0);
  expect_resized(left, 60, 0, "main left edge");
  EXPECT_NEAR(num(left.after, "x") - num(left.before, "x"), -60, 3);

  // Maximized and restored, it still resizes.
  invoke("window_toggle_maximize");
  ASSERT_TRUE(eventually([] { return bounds()["width"] == 1920.0; })) << bounds().dump();
  invoke("window_toggle_maximize");
  ASSERT_TRUE(eventually([] { return bounds()["width"] != 1920.0; })) << bounds().dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  expect_resized(resize_from(display, "main", '-', 's', 0, -70), 0, -70, "main bottom edge after restore");

  // A detached window: its top left corner and its right edge.
  run_page_command("terminal.new");
  ASSERT_TRUE(eventually([] { return eval("return Object.keys(window.__tavik.layout.panes).length") == "2"; }));
  run_page_command("pane.detach");
  ASSERT_TRUE(eventually([] { return probe("{\"windows\":1}").find("detach-1") != std::string::npos; }));
  ASSERT_TRUE(page_started("detach-1")) << app.stderr_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // It may sit at the screen's corner: the top left corner goes inwards.
  Sized corner = resize_from(display, "detach-1", 'w', 'n', 50, 40);
  expect_resized(corner, -50, -40, "detached top left corner");
  EXPECT_NEAR(num(corner.after, "x") - num(corner.before, "x"), 50, 3);
  expect_resized(resize_from(display, "detach-1", 'e', '-', 90, 0), 90, 0, "detached right edge");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  display.screenshot(screenshot_path("desktop_resized.png"));
  // The main window raised again, as the user sees it then.
  const std::vector<std::string> windows = x_windows(display, app);
  if (!windows.empty()) display.x("xdotool windowactivate " + windows.front());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  display.screenshot(screenshot_path("desktop_resized_main.png"));
}

TEST_F(DesktopE2E, SashDragChipPanelAndWorkspaceCloseWithNativePanes) {
  Display display;
  Tavik app(display, {{"TAVIK_GHOSTTY", "<unset>"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  ASSERT_TRUE(eventually([] { return !pane_ids().empty() && described(pane_ids()[0]).has_value(); }));
  const std::string first = pane_ids()[0];

  // Text at scale 1 (14 px): a block is one 8 x 19 cell.
  auto blocks = block_row(display, first, "desktop_blocks_scale1", 1);
  ASSERT_TRUE(blocks);
  EXPECT_NEAR(blocks->w, 10 * kCellW, 1);
  EXPECT_NEAR(blocks->h, kCellH, 1);
  invoke("gl_spike_feed", {{"id", first}, {"text", "\x1b[2J\x1b[H"}});

  // Two panes side by side; the left one's shell reports every size change.
  run_page_command("pane.splitRight");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 2 && described(pane_ids()[1]).has_value(); }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  pty_write(first, "trap 'echo W$((1+1))X' WINCH; clear; echo RE''ADY\r");
  ASSERT_TRUE(eventually([&] { return dump(first).find("READY") != std::string::npos; })) << dump(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto sash = element_rect(".sash");
  ASSERT_TRUE(sash);
  drag(display, sash->x + sash->w / 2, sash->y + sash->h / 2, -200, 0);
  auto count_w = [&] {
    const std::string text = dump(first);
    int n = 0;
    for (size_t at = text.find("W2X"); at != std::string::npos; at = text.find("W2X", at + 3)) ++n;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return count_w() >= 1; })) << dump(first);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(count_w(), 1) << dump(first);
  EXPECT_NE(app.stderr_text().find("[vt] grid hold (web)"), std::string::npos);

  // The chip of a build command: a click opens its panel, a second closes it.
  pty_write(first, "npm run build\r");
  ASSERT_TRUE(eventually([] { return element_rect(".command-chip").has_value(); }))
      << eval("return document.querySelector('.pane-statusbar')?.outerHTML ?? 'none'");
  auto chip = element_rect(".command-chip");
  ASSERT_TRUE(chip);
  const std::string at = std::to_string(chip->x + chip->w / 2) + " " + std::to_string(chip->y + chip->h / 2);
  const std::string panel_open = "return String(!!document.querySelector('.command-panel'))";
  display.x("xdotool mousemove " + at + " click 1");
  EXPECT_EQ(wait_for(panel_open, "true"), "true");
  // The page paints slowly on a loaded machine: time before the screenshot.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  display.screenshot(screenshot_path("desktop_chip_panel.png"));
  display.x("xdotool mousemove " + at + " click 1");
  EXPECT_EQ(wait_for(panel_open, "false"), "false");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(eval(panel_open), "false");

  // A workspace whose pane shows an agent at work: closing it asks, though
  // nothing runs in its shell.
  const std::vector<std::string> before = pane_ids();
  run_page_command("workspace.new");
  ASSERT_TRUE(eventually([&] { return pane_ids().size() == 1 && pane_ids()[0] != before[0]; }));
  const std::string agent = pane_ids()[0];
  eval("await window.__TAVIK__.event.emit('agent/state', {id: " + js_string(agent) +
       ", state: {kind: 'working'}, fields: {kind: 'claude'}}); return 1");
  ASSERT_EQ(wait_for("return document.querySelector('[data-pane-id=" + js_string(agent) +
                         "] .agent-glyph.is-working') ? 'yes' : 'no'",
                     "yes"),
            "yes");
  EXPECT_EQ(eval("return JSON.stringify(await window.__TAVIK__.invoke('list_busy_terminals', {all: null}))"), "[]");
  run_page_command("workspace.close");
  EXPECT_EQ(wait_for("return document.querySelector('.confirm-body')?.textContent ?? 'none'",
                     "These processes are still running: claude. Closing will terminate them."),
            "These processes are still running: claude. Closing will terminate them.");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  display.screenshot(screenshot_path("desktop_workspace_close.png"));
}

TEST_F(DesktopE2E, EveryNativePaneDrawsAtItsTrueSizeAfterEveryMove) {
  Display display;
  ScaleSettings scale(display.name());
  WindowManager wm(display);
  Tavik app(display, {{"TAVIK_GHOSTTY", "<unset>"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  std::vector<std::string> windows;
  ASSERT_TRUE(eventually([&] { return (windows = x_windows(display, app)).size() == 1; }));
  display.x("xdotool windowsize --sync " + windows[0] + " 1000 640 windowmove --sync " + windows[0] + " 20 40");
  // One pane on the left and two of one size stacked on the right.
  run_page_command("pane.splitRight");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 2; }));
  run_page_command("pane.splitDown");
  ASSERT_TRUE(eventually([] {
    const auto ids = pane_ids();
    return ids.size() == 3 && std::all_of(ids.begin(), ids.end(), [](auto& id) { return described(id).has_value(); });
  }));
  const std::vector<std::string> ids = pane_ids();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(blocks_off(display, ids, "split"), "");

  invoke("window_toggle_maximize");
  ASSERT_TRUE(eventually([] { return bounds()["width"] == 1920.0; })) << bounds().dump();
  EXPECT_EQ(blocks_off(display, ids, "maximized"), "");
  invoke("window_toggle_maximize");
  ASSERT_TRUE(eventually([] { return bounds()["width"] != 1920.0; })) << bounds().dump();
  EXPECT_EQ(blocks_off(display, ids, "restored"), "");
  resize_from(display, "main", 'e', 's', 120, 80);
  EXPECT_EQ(blocks_off(display, ids, "corner"), "");
  auto sash = element_rect(".sash");
  ASSERT_TRUE(sash);
  drag(display, sash->x + sash->w / 2, sash->y + sash->h / 2, -150, 0);
  EXPECT_EQ(blocks_off(display, ids, "sash"), "");
  // The lower right pane by its title onto the bottom half of the left one.
  auto title = element_rect("[data-pane-id=\"" + ids[2] + "\"] .pane-title");
  auto left = element_rect(".workspace [data-pane-id=\"" + ids[0] + "\"]");
  ASSERT_TRUE(title && left);
  drag(display, title->x + title->w / 3, title->y + title->h / 2, left->x + left->w / 2 - title->x - title->w / 3,
       left->y + left->h * 9 / 10 - title->y - title->h / 2);
  ASSERT_TRUE(eventually([&] { return eval("return window.__tavik.layout.root.children[0].paneId ?? 'split'") == "split"; }))
      << eval("return JSON.stringify(window.__tavik.layout.root)");
  EXPECT_EQ(blocks_off(display, ids, "dropped"), "");
  run_page_command("sidebar.toggle");
  EXPECT_EQ(blocks_off(display, ids, "sidebar"), "");
  run_page_command("workspace.new");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run_page_command("workspace.prev");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 3; }));
  EXPECT_EQ(blocks_off(display, ids, "workspace"), "");
  // Onto a screen of scale 2, small enough to fit there at twice the pixels.
  display.x("xdotool windowsize --sync " + windows[0] + " 900 480");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  scale.set(2);
  ASSERT_TRUE(eventually([] { return eval("return String(window.devicePixelRatio)") == "2"; }));
  EXPECT_EQ(blocks_off(display, ids, "scale2", 2), "");
}

TEST_F(DesktopE2E, AtScaleTwoTextIsTwiceAsLargeAndADoubleClickSelectsTheWordUnderThePointer) {
  Display display;
  Tavik app(display, {{"TAVIK_GHOSTTY", "<unset>"}, {"GDK_SCALE", "2"}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  ASSERT_TRUE(page_started());
  ASSERT_TRUE(eventually([] { return !pane_ids().empty() && described(pane_ids()[0]).has_value(); }));
  const std::string id = pane_ids()[0];
  ASSERT_EQ(eval("return String(window.devicePixelRatio)"), "2");

  auto blocks = block_row(display, id, "desktop_blocks_scale2", 2);
  ASSERT_TRUE(blocks);
  // Twice the size it has at scale 1.
  EXPECT_NEAR(blocks->w, 2 * 10 * kCellW, 1);
  EXPECT_NEAR(blocks->h, 2 * kCellH, 1);

  // The grid fills the slot: as many cells as at scale 1.
  auto slot = slot_rect(id);
  ASSERT_TRUE(slot);
  pty_write(id, "clear; stty size\r");
  const std::string size = std::to_string(slot->h / kCellH) + " " + std::to_string(slot->w / kCellW);
  EXPECT_TRUE(eventually([&] { return ("\n" + dump(id)).find("\n" + size + "\n") != std::string::npos; }))
      << "want " << size << " in " << dump(id);

  pty_write(id, "clear; printf '\\033[5;11Halpha bravo charlie\\n'\r");
  ASSERT_TRUE(eventually([&] { return dump(id).find("alpha bravo charlie") != std::string::npos; })) << dump(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  display.screenshot(screenshot_path("desktop_scale2.png"));
  // "bravo" starts at column 17 (1-based) of row 5: its middle is column 19.
  const auto [ox, oy] = origin();
  const int x = 2 * (ox + slot->x + 18 * kCellW + kCellW / 2), y = 2 * (oy + slot->y + 4 * kCellH + kCellH / 2);
  display.x("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat 2 --delay 40 1");
  EXPECT_TRUE(eventually([&] { return invoke("ghostty_pane_read_text", {{"id", id}}) == "bravo"; }))
      << invoke("ghostty_pane_read_text", {{"id", id}});
}

TEST_F(DesktopE2E, AFontInAFolderOnlyFontconfigNamesDrawsItsGlyph) {
  const fs::path droid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
  if (!fs::exists(droid)) GTEST_SKIP() << "needs " << droid;
  const fs::path fonts = fs::temp_directory_path() / ("tavik-e2e-fonts-" + std::to_string(::getpid()));
  fs::create_directories(fonts);
  fs::copy_file(droid, fonts / "PrivateCJK.ttf", fs::copy_options::overwrite_existing);
  std::ofstream(fonts / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << fonts.string()
                                      << "</dir><cachedir>" << (fonts / "cache").string()
                                      << "</cachedir></fontconfig>\n";
  {
    Display display;
    Tavik app(display, {{"TAVIK_GHOSTTY", "<unset>"}, {"FONTCONFIG_FILE", (fonts / "fonts.conf").string()}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(page_started());
    ASSERT_TRUE(eventually([] { return !pane_ids().empty() && described(pane_ids()[0]).has_value(); }));
    const std::string id = pane_ids()[0];
    invoke("gl_spike_feed", {{"id", id}, {"text", "\x1b[2J\x1b[3;1H\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"}});
    auto rect = on_screen(id, 1);
    ASSERT_TRUE(rect);
    // The third row, eight cells: the four wide characters.
    const Rect cells{rect->x, rect->y + 2 * kCellH, 8 * kCellW, kCellH, true};
    int ink = 0;
    EXPECT_TRUE(eventually([&] {
      auto shot = screenshot(display, "desktop_fontconfig");
      return shot && (ink = ink_in(*shot, cells, shot->at(rect->x + rect->w - 3, rect->y + rect->h - 3))) > 100;
    })) << "ink " << ink << "\n" << app.stderr_text();
  }
  fs::remove_all(fonts);
}

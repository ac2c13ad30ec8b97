// The window's chrome where room runs short: popups of a narrow sidebar,
// panes under the caption buttons, more workspaces than the sidebar shows.
#include "e2e/native_view.h"
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

class NarrowChromeE2E : public OneWindowSuite<NarrowChromeE2E, false> {
 protected:
  void SetUp() override {
    OneWindowSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([] { return !pane_ids().empty(); }));
  }
  static void click(const std::string& selector) {
    const std::string at = centre_on_screen(selector);
    ASSERT_FALSE(at.empty()) << selector;
    run(*display_, "xdotool mousemove " + at + " click 1");
  }
  static void keys(const std::string& list) {
    run(*display_, "xdotool search --name '^Tavik$' windowfocus --sync");
    run(*display_, "xdotool key --delay 80 " + list);
  }
};

// The rectangle of the first element matching `selector`, as JSON [l, t, r, b]; null when none.
json box(const std::string& selector) {
  return json::parse(eval("const e = document.querySelector(" + js_string(selector) +
                          "); if (!e) return 'null'; const r = e.getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom])"));
}

}  // namespace

// The right sidebar's list of all folders opens inside the window, not cut
// off by the sidebar: its items show and take the click.
TEST_F(NarrowChromeE2E, TheRightSidebarsFolderListShowsItsFolders) {
  type_in_terminal("mkdir -p ~/one ~/two && cd ~/one\r");
  ASSERT_EQ(wait_for(text_of(".pane-statusbar .status-folder"), "one"), "one");
  eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 2; }));
  type_in_terminal("cd ~/two\r");
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
  ASSERT_EQ(wait_for("return String(document.querySelectorAll('.folder-tab').length)", "2"), "2");
  click(".folder-tabs-all .icon-btn");
  ASSERT_NE(wait_for("return String(!!document.querySelector('.folder-tabs-all .popup-menu .menu-item'))", "true"), "false");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  screenshot(*display_, "folder_list");
  // The first item is what lies at its own centre: nothing clips it away.
  EXPECT_EQ(eval("const i = document.querySelector('.folder-tabs-all .popup-menu .menu-item'); const r = i.getBoundingClientRect();"
                 " const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                 " const s = document.querySelector('.sidebar-right').getBoundingClientRect();"
                 " return String(!!at && i.contains(at) && r.left >= 0 && r.right <= innerWidth)"),
            "true") << box(".folder-tabs-all .popup-menu").dump() << " in the sidebar " << box(".sidebar-right").dump();
  const std::string before = eval("return document.querySelector('.folder-tab.is-active').title");
  click(".folder-tabs-all .popup-menu .menu-item:not([aria-checked=\"true\"])");
  EXPECT_NE(wait_for("return document.querySelector('.folder-tab.is-active').title", before + "x", std::chrono::seconds(3)),
            before);
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); window.__tavik.commands.execute('pane.close'); return 1");
  ASSERT_TRUE(eventually([] { return pane_ids().size() == 1; }));
}

// However narrow the pane on the window's top right, its header's buttons
// keep clear of the caption buttons, with either sidebar open or closed.
TEST_F(NarrowChromeE2E, HeaderButtonsOfANarrowPaneKeepClearOfTheCaptionButtons) {
  // Each split halves the pane on the right, down to the narrowest pane a
  // split leaves.
  for (int i = 0; i < 4; ++i) {
    const size_t n = pane_ids().size();
    eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
    if (!eventually([&] { return pane_ids().size() == n + 1; }, std::chrono::seconds(3))) break;
  }
  ASSERT_GE(pane_ids().size(), 3u);
  // The parts of headers (titles, buttons) drawn in the caption buttons'
  // corner: each part's box as far as the boxes that clip it let it show.
  const std::string overlaps =
      "const c = document.querySelector('.chrome-trailing').getBoundingClientRect(); const hit = [];"
      "for (const part of document.querySelectorAll('.pane-header button, .pane-title-pill, .editor-tab-bar button,"
      "    .editor-tab, .sidebar-titlebar button')) {"
      "  if (getComputedStyle(part).visibility !== 'visible') continue;"
      "  let r = part.getBoundingClientRect(); let [l, t, rt, b] = [r.left, r.top, r.right, r.bottom];"
      "  for (let a = part.parentElement; a; a = a.parentElement) {"
      "    if (getComputedStyle(a).overflow === 'visible') continue;"
      "    const q = a.getBoundingClientRect(), ql = q.left + a.clientLeft, qt = q.top + a.clientTop;"
      "    l = Math.max(l, ql); t = Math.max(t, qt); rt = Math.min(rt, ql + a.clientWidth); b = Math.min(b, qt + a.clientHeight); }"
      "  if (rt - l >= 1 && b - t >= 1 && rt > c.left + 1 && l < c.right - 1 && b > c.top && t < c.bottom)"
      "    hit.push(part.className + ' ' + Math.round(l) + '..' + Math.round(rt)); }"
      "return JSON.stringify(hit)";
  const struct {
    const char* what;
    const char* toggle;
  } layouts[] = {{"both sidebars closed", "sidebar.toggle"}, {"the left sidebar open", "sidebar.toggle"},
                 {"the right sidebar open", "rightSidebar.toggle"}};
  const bool left_open = eval("return String(document.querySelector('.app-shell').classList.contains('sidebar-open'))") == "true";
  if (left_open) eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
  for (const auto& l : layouts) {
    if (std::string(l.what) != "both sidebars closed") eval("window.__tavik.commands.execute('" + std::string(l.toggle) + "'); return 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screenshot(*display_, std::string("narrow_pane_") + (l.toggle[0] == 'r' ? "right" : "left") + std::to_string(&l - layouts));
    EXPECT_EQ(eval(overlaps), "[]") << l.what << ", header " << box(".pane.touch-top.touch-right .pane-header").dump()
                                    << ", caption " << box(".chrome-trailing").dump()
                                    << eval("return JSON.stringify([...document.querySelectorAll('.pane')].map(p =>"
                                            " p.className + ' ' + Math.round(p.getBoundingClientRect().left) + '+' +"
                                            " Math.round(p.getBoundingClientRect().width)))");
  }
  eval("window.__tavik.commands.execute('rightSidebar.toggle'); return 1");
  if (!left_open) eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
  while (pane_ids().size() > 1) {
    const size_t n = pane_ids().size();
    eval("window.__tavik.commands.execute('pane.close'); return 1");
    ASSERT_TRUE(eventually([&] { return pane_ids().size() == n - 1; }));
  }
}

// With more workspaces than the sidebar shows, the active one's group is
// scrolled into view at every switch by key.
TEST_F(NarrowChromeE2E, TheSidebarFollowsTheActiveWorkspace) {
  if (eval("return String(document.querySelector('.app-shell').classList.contains('sidebar-open'))") != "true")
    eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
  const std::string count = "return String(window.__tavik.workspaces.get().workspaces.length)";
  while (std::stoi(unquote(eval(count))) < 30) eval("window.__tavik.commands.execute('workspace.new'); return 1");
  ASSERT_EQ(wait_for("return String(document.querySelectorAll('.sidebar-groups .group-slot').length >= 30)", "true"), "true");
  // Whether the active workspace's group lies inside the sidebar's list.
  const std::string shown =
      "const box = document.querySelector('.sidebar-groups').getBoundingClientRect();"
      "const id = window.__tavik.workspaces.get().activeId;"
      "const g = [...document.querySelectorAll('.sidebar-groups .group-slot')].find(e => e.dataset.workspaceId === id);"
      "const r = g.getBoundingClientRect(); return String(r.top >= box.top - 1 && r.bottom <= box.bottom + 1)";
  const struct {
    const char* keys;
    int index;  // the workspace then active, from 0; -1 the last
  } steps[] = {{"ctrl+1", 0}, {"ctrl+Prior", -1}, {"ctrl+9", 8}, {"ctrl+Next ctrl+Next", 10}, {"ctrl+1", 0},
               {"ctrl+Prior", -1}};
  const auto ids = json::parse(eval("return JSON.stringify(window.__tavik.workspaces.get().workspaces.map(w => w.id))"));
  for (const auto& s : steps) {
    keys(s.keys);
    const std::string want = s.index < 0 ? ids.back().get<std::string>() : ids[s.index].get<std::string>();
    ASSERT_EQ(wait_for("return String(window.__tavik.workspaces.get().activeId)", want), want) << s.keys;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(eval(shown), "true") << s.keys << ": the active group is off the list, scrolled to "
                                   << eval("return String(document.querySelector('.sidebar-groups').scrollTop)");
  }
  screenshot(*display_, "sidebar_follows");
}

// Three panes side by side in a 600x400 window, each in a repository with
// changes: each pane's status bar stays inside its pane, and each pane's
// close and menu buttons are on screen and take the pointer.
TEST_F(NarrowChromeE2E, EachNarrowPaneKeepsItsChromeInsideItAndAWayToCloseIt) {
  const std::string repo = app_->home() + "/narrow-repo";
  ASSERT_EQ(std::system(("mkdir -p " + repo + " && cd " + repo + " && git init -q -b a-long-branch-name" +
                         " && printf 'one\\n' > f.txt && git add -A" +
                         " && git -c user.email=e2e@tavik -c user.name=e2e commit -qm init && printf 'two\\nthree\\n' > f.txt")
                            .c_str()),
            0);
  if (eval("return String(document.querySelector('.app-shell').classList.contains('sidebar-open'))") != "true")
    eval("window.__tavik.commands.execute('sidebar.toggle'); return 1");
  while (pane_ids().size() < 3) {
    type_in_terminal("cd " + repo + "\r");
    ASSERT_TRUE(eventually([] { return eval("return String(!!document.querySelector('.pane.is-focused .diff-counts'))") == "true"; }));
    const size_t n = pane_ids().size();
    eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
    ASSERT_TRUE(eventually([&] { return pane_ids().size() == n + 1; }));
  }
  type_in_terminal("cd " + repo + "\r");
  std::string win = run(*display_, "xdotool search --name '^Tavik$' | head -1");
  while (!win.empty() && std::isspace(static_cast<unsigned char>(win.back()))) win.pop_back();
  ASSERT_FALSE(win.empty());
  const std::string before = run(*display_, "xdotool getwindowgeometry --shell " + win);
  run(*display_, "xdotool windowsize --sync " + win + " 600 400");
  ASSERT_EQ(wait_for("return String(innerWidth)", "600"), "600");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  screenshot(*display_, "narrow_600x400");
  // For every pane: what lies under points along its status bar and on its
  // buttons is its own.
  const std::string faults =
      "const out = [];"
      "for (const pane of document.querySelectorAll('.workspace .pane')) {"
      "  const p = pane.getBoundingClientRect(), id = pane.dataset.paneId;"
      "  const bar = pane.querySelector('.pane-statusbar').getBoundingClientRect();"
      "  for (let x = p.left + 2; x < p.right - 2; x += 6) {"
      "    const at = document.elementFromPoint(x, bar.top + bar.height / 2);"
      "    if (at && !at.classList.contains('sash') && at.closest('.pane') !== pane) out.push(id + ' status bar at ' + Math.round(x) + ' is ' + at.className); }"
      "  for (const sel of ['.pane-close-btn', '.pane-menu-btn']) {"
      "    const b = pane.querySelector(sel); if (!b) { out.push(id + ' has no ' + sel); continue; }"
      "    const r = b.getBoundingClientRect(); const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      "    if (r.width < 4 || !at || !b.contains(at)) out.push(id + ' ' + sel + ' is hidden under ' + (at ? at.className : 'nothing')); } }"
      "return JSON.stringify(out)";
  EXPECT_EQ(eval(faults), "[]");
  // The close button of the pane under the caption buttons takes a real click.
  const std::string last = pane_ids().back();
  const std::string at = centre_on_screen("[data-pane-id=\"" + last + "\"] .pane-close-btn");
  ASSERT_FALSE(at.empty());
  run(*display_, "xdotool mousemove " + at + " click 1");
  EXPECT_TRUE(eventually([] { return pane_ids().size() == 2; })) << "the close button did not close its pane";
  std::smatch w, h;
  ASSERT_TRUE(std::regex_search(before, w, std::regex("WIDTH=(\\d+)")) && std::regex_search(before, h, std::regex("HEIGHT=(\\d+)")));
  run(*display_, "xdotool windowsize --sync " + win + " " + w[1].str() + " " + h[1].str());
  while (pane_ids().size() > 1) {
    const size_t n = pane_ids().size();
    eval("window.__tavik.commands.execute('pane.close'); return 1");
    ASSERT_TRUE(eventually([&] { return pane_ids().size() == n - 1; }));
  }
}

// Ctrl+D pressed again and again splits only while both halves keep the room
// a sash drag leaves a pane; past that it says why and splits no more.
TEST_F(NarrowChromeE2E, SplittingStopsAtTheSmallestPaneASashAllows) {
  for (int i = 0; i < 24; ++i) keys("ctrl+d");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  screenshot(*display_, "split_bound");
  const json widths = json::parse(eval("return JSON.stringify([...document.querySelectorAll('.workspace .pane')]"
                                       ".map(p => p.getBoundingClientRect().width))"));
  ASSERT_GT(widths.size(), 1u);
  EXPECT_LT(widths.size(), 24u);
  for (const auto& wd : widths) EXPECT_GE(wd.get<double>(), 119.0) << widths.dump();
  EXPECT_EQ(wait_for("return String([...document.querySelectorAll('.toast')].some(t => t.textContent.includes('no room to split')))", "true"),
            "true");
  while (pane_ids().size() > 1) {
    const size_t n = pane_ids().size();
    eval("window.__tavik.commands.execute('pane.close'); return 1");
    ASSERT_TRUE(eventually([&] { return pane_ids().size() == n - 1; }));
  }
}

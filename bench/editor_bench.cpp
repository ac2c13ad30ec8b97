// Editor panes under Xvfb: how long a 2 MiB file takes from "file.open" to
// the first frame that shows it, and the latency of typing in a 10,000-line
// file, from a real key (xdotool) to the X server's report that the editor's
// text area was redrawn. The cost of starting xdotool is measured beside it.
//
//   build/editor_bench [keys]
#include "probe_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace tavik::bench;
using tavik::e2e::Tavik;
using XScreen = tavik::e2e::Display;

namespace {

// TypeScript-like lines until the file holds `bytes` bytes, or `lines` lines.
void write_source(const std::string& path, size_t bytes, size_t lines) {
  std::ofstream out(path, std::ios::binary);
  size_t written = 0;
  for (size_t i = 0; (bytes == 0 || written < bytes) && (lines == 0 || i < lines); ++i) {
    std::string line = "export function item" + std::to_string(i) + "(value: number): string { return `#${value}` + '" +
                       std::to_string(i * 7) + "'; } // line " + std::to_string(i) + "\n";
    if (bytes != 0 && written + line.size() > bytes) line = std::string(bytes - written - 1, ' ') + "\n";
    out << line;
    written += line.size();
  }
}

std::string js(const std::string& s) { return json(s).dump(); }

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  XScreen display;
  Tavik app(display);
  if (!app.wait_ready() || first_pane().empty()) {
    std::fprintf(stderr, "Tavik did not start\n");
    return 1;
  }
  const std::string dir = app.home() + "/bench";
  std::system(("mkdir -p " + dir).c_str());
  const int opens = 5;
  for (int i = 0; i < opens; ++i) write_source(dir + "/big" + std::to_string(i) + ".ts", 2 * 1024 * 1024, 0);
  write_source(dir + "/lines.ts", 0, 10000);

  // Open to first paint: the open call until the frame after the view shows the text.
  std::vector<double> open_ms;
  for (int i = 0; i < opens; ++i) {
    const std::string path = dir + "/big" + std::to_string(i) + ".ts";
    std::string r = tavik::e2e::eval(
        "const ed = window.__tavik.editor; const t0 = performance.now();"
        "await ed.openFile({cwd: " + js(dir) + ", path: " + js(path) + "});"
        "await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
        "const ms = performance.now() - t0;"
        "const p = Object.values(window.__tavik.layout.panes).find(p => p.kind === 'editor');"
        "const shown = document.querySelector('.cm-content')?.textContent.includes('item0') ? 1 : 0;"
        "await ed.closeTab(p.id, " + js(path) + "); return shown ? String(ms) : 'not shown'");
    try {
      open_ms.push_back(std::stod(r));
    } catch (...) {
      std::fprintf(stderr, "open %d: %s\n", i, r.c_str());
    }
  }

  // The read alone, to tell the IPC hop from the editor's own work.
  std::vector<double> read_ms;
  for (int i = 0; i < opens; ++i) {
    std::string r = tavik::e2e::eval("const t0 = performance.now(); await window.__TAVIK__.invoke('fs_read', {path: " +
                                     js(dir + "/big" + std::to_string(i) + ".ts") + "}); return String(performance.now() - t0)");
    try {
      read_ms.push_back(std::stod(r));
    } catch (...) {
    }
  }

  // Typing: a real key into the focused editor, until its text area is redrawn.
  tavik::e2e::eval("await window.__tavik.editor.openFile({cwd: " + js(dir) + ", path: " + js(dir + "/lines.ts") +
                   "}); await new Promise(r => setTimeout(r, 300)); return 1");
  std::optional<ScreenRect> rect = rect_of(".cm-scroller");
  if (!rect) {
    std::fprintf(stderr, "no editor\n");
    return 1;
  }
  display.x("xdotool mousemove " + std::to_string(rect->x + rect->w / 2) + " " + std::to_string(rect->y + 40) +
            " click 1");
  // The middle of the file: typing there costs what it costs anywhere.
  tavik::e2e::eval(
      "const p = Object.values(window.__tavik.layout.panes).find(p => p.kind === 'editor');"
      "const v = window.__tavik.editor.core.host.get(p.id).getView(); const l = v.state.doc.line(5000);"
      "v.dispatch({selection: {anchor: l.from}, scrollIntoView: true}); v.focus(); return 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // In the page: from the key's arrival to the frame after its change.
  tavik::e2e::eval(
      "window.__keyMs = []; window.__toUpdate = []; let kd = -1;"
      "window.addEventListener('keydown', () => { const t0 = performance.now(); kd = t0;"
      "requestAnimationFrame(() => setTimeout(() => window.__keyMs.push(performance.now() - t0), 0)); }, true);"
      // The view's first update after the key: the browser's input handling before the editor's own work.
      "const p = Object.values(window.__tavik.layout.panes).find(p => p.kind === 'editor');"
      "const v = window.__tavik.editor.core.host.get(p.id).getView(); const update = v.update.bind(v);"
      "v.update = (trs) => { if (kd >= 0 && trs.some(tr => tr.docChanged)) { window.__toUpdate.push(performance.now() - kd); kd = -1; }"
      "  update(trs); }; return 1");
  DamageLog damage(display.name());
  std::vector<double> typed, spawn;
  int missed = 0;
  for (int i = 0; i < keys; ++i) {
    damage.forget();
    const auto t0 = Clock::now();
    display.x(std::string("xdotool key ") + static_cast<char>('a' + i % 26));
    if (auto t1 = damage.first_in(*rect, t0, std::chrono::seconds(1)))
      typed.push_back(ms_between(t0, *t1));
    else
      ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  for (int i = 0; i < keys; ++i) {
    const auto t0 = Clock::now();
    display.x("xdotool getmouselocation");
    spawn.push_back(ms_between(t0, Clock::now()));
  }
  // Controls: a frame with nothing to do, and the editor's own update of one
  // typed character (a transaction dispatched into the view, measured in the page).
  std::vector<double> idle_frame, update;
  try {
    auto v = json::parse(tavik::e2e::eval(
        "const out = {idle: [], update: []};"
        "for (let i = 0; i < 20; i++) { const t0 = performance.now();"
        "  await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))); out.idle.push(performance.now() - t0); }"
        "const p = Object.values(window.__tavik.layout.panes).find(p => p.kind === 'editor');"
        "const v = window.__tavik.editor.core.host.get(p.id).getView();"
        "for (let i = 0; i < 100; i++) { const t0 = performance.now(); const at = v.state.selection.main.head;"
        "  v.dispatch({changes: {from: at, insert: 'q'}, selection: {anchor: at + 1}});"
        "  out.update.push(performance.now() - t0); }"
        "return JSON.stringify(out)"));
    for (auto& x : v["idle"]) idle_frame.push_back(x.get<double>());
    for (auto& x : v["update"]) update.push_back(x.get<double>());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "controls: %s\n", e.what());
  }
  const std::string check = tavik::e2e::eval(
      "const p = Object.values(window.__tavik.layout.panes).find(p => p.kind === 'editor');"
      "const pe = window.__tavik.editor.core.host.get(p.id); return String(pe.textOf(p.activePath).length)");

  std::vector<double> in_page, to_update;
  try {
    for (auto& v : json::parse(tavik::e2e::eval("return JSON.stringify(window.__keyMs)"))) in_page.push_back(v.get<double>());
    for (auto& v : json::parse(tavik::e2e::eval("return JSON.stringify(window.__toUpdate)"))) to_update.push_back(v.get<double>());
  } catch (...) {
  }
  const Stats o = stats_of(open_ms), k = stats_of(typed), s = stats_of(spawn), r = stats_of(read_ms), p = stats_of(in_page);
  std::printf("open a 2 MiB TypeScript file to first paint (ms, %zu opens): first %.1f  median %.1f  worst %.1f\n", o.n,
              open_ms.empty() ? 0.0 : open_ms[0], o.median, o.worst);
  std::printf("  of which fs_read of the 2 MiB file through the page's invoke (ms): median %.1f  worst %.1f\n", r.median,
              r.worst);
  std::printf("typing in a 10,000-line file, key to repaint (ms, %zu keys, %d missed): median %.2f  worst %.2f\n", k.n,
              missed, k.median, k.worst);
  std::printf("  of which starting xdotool (ms): median %.2f  worst %.2f; buffer length after typing %s\n", s.median,
              s.worst, check.c_str());
  const Stats idle = stats_of(idle_frame), upd = stats_of(update);
  std::printf("  in the page, a frame with nothing to do (ms): median %.2f  worst %.2f\n", idle.median, idle.worst);
  std::printf("  in the page, the editor's update for one typed character (ms): median %.2f  worst %.2f\n", upd.median,
              upd.worst);
  const Stats tu = stats_of(to_update);
  std::printf("  in the page, keydown to the editor's update (ms, %zu keys): median %.2f  worst %.2f\n", tu.n, tu.median,
              tu.worst);
  std::printf("  in the page, keydown to the frame after it (ms, %zu keys): median %.2f  worst %.2f\n", p.n, p.median,
              p.worst);
  return missed == 0 && o.n == static_cast<size_t>(opens) ? 0 : 1;
}

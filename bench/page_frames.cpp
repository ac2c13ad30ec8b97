// The page's frame rate under Xvfb while it animates: an editor pane of a
// 10,000-line file scrolled a step every frame, and the command palette
// arrowed through with real keys. For each, the frames the page's own
// requestAnimationFrame saw and the frames the X server was shown (damage
// reports over the scrolled area), both a second.
//
// Variants run in turn, as for the memory bench: each argument after the
// round count is a comma-separated list of VAR=value for the program (an
// empty string: the program as it is).
//
//   build/page_frames [rounds] [variant...]   e.g. build/page_frames 3 "" GSK_RENDERER=cairo
#include "probe_client.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace tavik::bench;
using tavik::e2e::Tavik;
using XScreen = tavik::e2e::Display;

namespace {

std::string js(const std::string& s) { return json(s).dump(); }

std::map<std::string, std::string> variant_env(const std::string& vars) {
  std::map<std::string, std::string> env;
  std::stringstream in(vars);
  std::string item;
  while (std::getline(in, item, ','))
    if (auto eq = item.find('='); eq != std::string::npos) env[item.substr(0, eq)] = item.substr(eq + 1);
  return env;
}

struct Figures {
  double scroll_page = 0, scroll_screen = 0, palette_screen = 0;
};

Figures run_once(XScreen& display, const std::string& vars) {
  Figures f;
  Tavik app(display, variant_env(vars));
  if (!app.wait_ready() || first_pane().empty()) {
    std::fprintf(stderr, "  Tavik did not start\n");
    return f;
  }
  const std::string dir = app.home() + "/bench";
  std::system(("mkdir -p " + dir).c_str());
  {
    std::ofstream out(dir + "/lines.ts");
    for (int i = 0; i < 10000; ++i)
      out << "export function item" << i << "(value: number): string { return `#${value}` + '" << i * 7
          << "'; } // line " << i << "\n";
  }
  tavik::e2e::eval("await window.__tavik.editor.openFile({cwd: " + js(dir) + ", path: " + js(dir + "/lines.ts") +
                   "}); await new Promise(r => setTimeout(r, 500)); return 1");
  if (!rect_of(".cm-scroller")) {
    std::fprintf(stderr, "  no editor\n");
    return f;
  }
  DamageLog damage(display.name());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Scrolling: a step of 40 px every frame the page gets, for two seconds
  // (PAGE_FRAMES_SECONDS for longer, to profile).
  const char* seconds = std::getenv("PAGE_FRAMES_SECONDS");
  const std::string ms = std::to_string(seconds ? std::max(1, std::atoi(seconds)) * 1000 : 2000);
  const auto t0 = Clock::now();
  const std::string counted = tavik::e2e::eval(
      "const s = document.querySelector('.cm-scroller'); let n = 0; const t0 = performance.now();"
      "await new Promise(done => { const step = () => { n++; s.scrollTop += 40;"
      "  if (performance.now() - t0 < " + ms + ") requestAnimationFrame(step); else done(); };"
      "  requestAnimationFrame(step); });"
      "return String(n / ((performance.now() - t0) / 1000))");
  const auto t1 = Clock::now();
  try {
    f.scroll_page = std::stod(counted);
  } catch (...) {
  }
  f.scroll_screen = damage.frames(t0, t1) / std::chrono::duration<double>(t1 - t0).count();

  // The palette: the command list arrowed through with real keys.
  tavik::e2e::eval("window.__tavik.commands.execute('palette.toggle'); return 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  damage.forget();
  const auto p0 = Clock::now();
  std::string keys = "xdotool key --delay 15";
  for (int i = 0; i < 80; ++i) keys += i % 20 < 10 ? " Down" : " Up";
  display.x(keys);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto p1 = Clock::now();
  f.palette_screen = damage.frames(p0, p1) / std::chrono::duration<double>(p1 - p0).count();
  // PAGE_FRAMES_LOG=<file> keeps the program's log of the last run.
  if (const char* log = std::getenv("PAGE_FRAMES_LOG")) std::ofstream(log) << app.stderr_text();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> variants;
  for (int i = 2; i < argc; ++i) variants.emplace_back(argv[i]);
  if (variants.empty()) variants.emplace_back("");
  std::map<std::string, std::vector<Figures>> all;
  XScreen display;
  for (int r = 0; r < rounds; ++r)
    for (const auto& v : variants) {
      Figures f = run_once(display, v);
      std::fprintf(stderr, "  [%s] scroll: page %.1f, screen %.1f frames/s; palette keys: screen %.1f frames/s\n",
                   v.c_str(), f.scroll_page, f.scroll_screen, f.palette_screen);
      all[v].push_back(f);
    }
  for (const auto& v : variants) {
    auto med = [&](double Figures::*m) {
      std::vector<double> xs;
      for (const auto& f : all[v]) xs.push_back(f.*m);
      return stats_of(xs).median;
    };
    std::printf("variant [%s], median of %d: editor scroll %.1f frames/s in the page, %.1f on the screen; "
                "palette arrowing %.1f on the screen\n",
                v.c_str(), rounds, med(&Figures::scroll_page), med(&Figures::scroll_screen),
                med(&Figures::palette_screen));
  }
  return 0;
}

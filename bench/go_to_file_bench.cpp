// Go to File as the user feels it: a real keystroke in its box (xdotool),
// from the page's key event until the new list is drawn (the first frame
// after the rows changed; the X server's delivery to the web view is not in it),
// over a generated tree of 100,000 files; beside the same queries through
// the page's invoke alone and the native fs_find alone.
//
//   ninja -C build go_to_file_bench
//   unshare -n sh -c 'ip link set lo up && ./build/go_to_file_bench'
#include "e2e/harness.h"
#include "file_tree_gen.h"
#include "probe_client.h"
#include "fs/find.h"

#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

constexpr int kSamples = 50;

// Every keystroke in the field is stamped; the first change of the list after
// it is timed to the next animation frame.
constexpr const char* kInstrument = R"(
  const input = document.querySelector('.palette.file-find .palette-input');
  const list = document.querySelector('.palette.file-find .palette-list');
  if (!input || !list) return 'no box';
  const g = window.__gtf = { lat: [], stages: [], query: [], pending: null };
  input.addEventListener('keydown', () => { g.pending = { down: performance.now() }; }, true);
  window.addEventListener('input', () => { if (g.pending) g.pending.input = performance.now(); }, true);
  let results = window.__tavik.palette.state.get().results;
  window.__tavik.palette.state.subscribe((s) => {
    if (s.results === results) return;
    results = s.results;
    if (g.pending && g.pending.input !== undefined && g.pending.answer === undefined) g.pending.answer = performance.now();
  });
  new MutationObserver(() => {
    const p = g.pending;
    if (!p || p.answer === undefined) return;
    g.pending = null;
    p.dom = performance.now();
    requestAnimationFrame(() => {
      const now = performance.now();
      g.lat.push(now - p.down);
      g.stages.push([p.input - p.down, p.answer - p.input, p.dom - p.answer, now - p.dom]);
      g.query.push(input.value);
    });
  }).observe(list, { childList: true, subtree: true, characterData: true });
  return 'ok';
)";

}  // namespace

int main() {
  char tmpl[] = "/tmp/tavik-go-to-file-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(tmpl);
  const std::string tree = (home / "tree").string();
  tavik::bench::make_file_tree(tree);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{home};

  // A web process that dies as it starts (seen while other displays come and
  // go on the machine) gets a fresh display and another try.
  std::unique_ptr<tavik::e2e::Display> shown;
  std::unique_ptr<Tavik> running;
  for (int attempt = 0; attempt < 3 && !running; ++attempt) {
    running.reset();
    shown = std::make_unique<tavik::e2e::Display>();
    running = std::make_unique<Tavik>(*shown, std::map<std::string, std::string>{{"HOME", home.string()}});
    if (!running->wait_ready()) {
      std::fprintf(stderr, "the program did not start:\n%s\n", running->stderr_text().c_str());
      running.reset();
    }
  }
  if (!running) return 1;
  tavik::e2e::Display& display = *shown;
  Tavik& app = *running;
  auto windows = x_windows(display, app);
  if (!windows.empty()) focus_window(display, windows[0]);
  wait_for("return String(!!window.__tavik && !!window.__tavik.layout.focusedPaneId)", "true");
  // The terminal's folder becomes a folder tab: Go to File's root.
  eval("await window.__tavik.runtime.commands.ptyWrite({id: window.__tavik.layout.focusedPaneId, data: " +
       js_string("cd " + tree + "\r") + "}); return 1");
  wait_for("return String(window.__tavik.layout.panes[window.__tavik.layout.focusedPaneId].cwd)", tree);

  display.x("xdotool key ctrl+p");
  // The first search walks the tree; wait for its rows.
  wait_for("return String(document.querySelectorAll('.file-row').length > 0)", "true", std::chrono::seconds(60));
  if (unquote(eval(kInstrument)) != "ok") {
    std::fprintf(stderr, "Go to File did not open\n");
    return 1;
  }

  // Each query typed a key at a time, then cleared; every key that changes
  // the list is one sample.
  const char* queries[] = {"cmpnt42", "pkg7mod3", "module9json", "name55tsx", "pkg12cn8", "srcmd4rs", "cn77md"};
  std::vector<std::string> typed;
  auto samples = [] {
    try {
      return json::parse(unquote(eval("return JSON.stringify(window.__gtf.lat.length)"))).get<int>();
    } catch (...) {
      return 0;
    }
  };
  for (int round = 0; samples() < kSamples && round < 20; ++round) {
    for (const char* q : queries) {
      for (const char* c = q; *c && samples() < kSamples; ++c) {
        const int before = samples();
        display.x(std::string("xdotool key ") + *c);
        eventually([&] { return samples() > before; }, std::chrono::milliseconds(1500));
      }
      display.x("xdotool key ctrl+a BackSpace");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (samples() >= kSamples) break;
    }
  }
  json got = json::parse(unquote(eval("return JSON.stringify(window.__gtf)")));
  std::vector<double> drawn;
  std::vector<std::string> asked;
  for (size_t i = 0; i < got["lat"].size() && drawn.size() < kSamples; ++i) {
    drawn.push_back(got["lat"][i].get<double>());
    asked.push_back(got["query"][i].get<std::string>());
  }

  // The same queries through the page's invoke, and natively.
  std::vector<double> through_invoke;
  for (const auto& q : asked) {
    through_invoke.push_back(json::parse(unquote(eval(
        "const t = performance.now(); await window.__TAVIK__.invoke('fs_find', {roots: [" + js_string(tree) +
        "], query: " + js_string(q) + ", limit: 50, includeHidden: null}); return String(performance.now() - t)"))).get<double>());
  }
  tavik::fs::FileFindIndex index;
  (void)tavik::fs::fs_find(index, {tree}, "warm", 50, false);
  std::vector<double> native;
  for (const auto& q : asked) {
    auto t = std::chrono::steady_clock::now();
    (void)tavik::fs::fs_find(index, {tree}, q, 50, false);
    native.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }

  const char* stage_names[] = {"  key event to the query change",
                               "  query change to the answer", "  answer to the rows in the DOM",
                               "  rows to the next frame"};
  std::vector<std::vector<double>> stages(4);
  for (size_t i = 0; i < drawn.size(); ++i)
    for (size_t k = 0; k < 4; ++k) stages[k].push_back(got["stages"][i][k].get<double>());
  const auto a = tavik::bench::stats_of(drawn), b = tavik::bench::stats_of(through_invoke),
             c = tavik::bench::stats_of(native);
  std::printf("Go to File over 100,000 files, %zu queries\n", drawn.size());
  std::printf("%-44s median %6.1f ms  worst %6.1f ms\n", "keystroke to new list drawn", a.median, a.worst);
  for (size_t k = 0; k < 4; ++k) {
    const auto f = tavik::bench::stats_of(stages[k]);
    std::printf("%-44s median %6.1f ms  worst %6.1f ms\n", stage_names[k], f.median, f.worst);
  }
  std::printf("%-44s median %6.1f ms  worst %6.1f ms\n", "fs_find through the page's invoke", b.median, b.worst);
  std::printf("%-44s median %6.1f ms  worst %6.1f ms\n", "native fs_find alone", c.median, c.worst);
  return drawn.size() == kSamples ? 0 : 2;
}

// Pane churn: one window opens and closes terminal panes in rounds, and after
// each round, once the page has settled, the web process's memory is read
// (PSS and private bytes from /proc/<pid>/smaps_rollup), with the program's
// own, the page's element count and what the page still keeps per pane. A
// figure that keeps growing round after round is what each closed pane
// leaves behind.
//
// Each pane is split off the focused one, waited for until its shell's
// session is up, and closed again; a round opens `panes` of them.
//
// Run on demand, under its own Xvfb (the harness's) in a private network namespace:
//   unshare -n sh -c 'ip link set lo up && build/bench_pane_churn [rounds] [panes] [VAR=value,...]'
//   e.g. build/bench_pane_churn 10 40 TAVIK_GHOSTTY=off   (page-drawn terminals)
// PANE_CHURN_BINARY=<path> runs another build in place of this one.
#include "probe_client.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using tavik::bench::invoke;
using tavik::bench::json;
using tavik::bench::parse_variant;
using tavik::e2e::eval;
using tavik::e2e::eventually;
using tavik::e2e::Tavik;

namespace {

struct Memory {
  long pss_kib = 0, anon_kib = 0, shmem_kib = 0;
};

Memory memory_of(int pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    auto field = [&](const char* name) { return line.starts_with(name) ? std::atol(line.c_str() + std::strlen(name)) : 0; };
    m.pss_kib += field("Pss:");
    m.anon_kib += field("Pss_Anon:");
    m.shmem_kib += field("Pss_Shmem:");
  }
  return m;
}

long open_fds(int pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

int pane_count() {
  try {
    return std::stoi(eval("return String(Object.keys(window.__tavik.layout.panes).length)"));
  } catch (...) {
    return -1;
  }
}

// What the page holds that grows with panes: its elements and the terminal
// views it draws.
json page_counts() {
  try {
    return json::parse(eval(
        "const t = window.__tavik; return JSON.stringify({elements: document.getElementsByTagName('*').length, "
        "views: t.host.views.size})"));
  } catch (...) {
    return json::object();
  }
}

// Splits the focused pane, waits for the new pane's session, and closes it.
bool churn_one() {
  const int before = pane_count();
  eval("window.__tavik.commands.execute('pane.splitRight'); return 1");
  std::string id;
  const bool opened = eventually(
      [&] {
        try {
          id = eval("const l = window.__tavik.layout; return Object.keys(l.panes).length > " + std::to_string(before) +
                    " ? l.focusedPaneId : ''");
          if (id.empty()) return false;
          // Its session is listed, and a view draws it: the page's own or a native pane.
          if (eval("const t = window.__tavik; return String(t.sessions.get().has(" + json(id).dump() + "))") != "true")
            return false;
          return eval("return String(window.__tavik.host.views.has(" + json(id).dump() + "))") == "true" ||
                 invoke("gl_spike_describe", json::object()).find(id + "=") != std::string::npos;
        } catch (...) {
          return false;
        }
      },
      std::chrono::seconds(20));
  if (!opened) return false;
  eval("window.__tavik.commands.execute('pane.close'); return 1");
  return eventually([&] { return pane_count() == before; }, std::chrono::seconds(20));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int panes = argc > 2 ? std::atoi(argv[2]) : 40;
  const auto env = parse_variant(argc > 3 ? argv[3] : "");
  const char* binary = std::getenv("PANE_CHURN_BINARY");
  tavik::e2e::Display display;
  Tavik app(display, env, binary ? binary : "");
  if (!app.wait_ready() || !tavik::e2e::page_started()) {
    std::fprintf(stderr, "start-up failed:\n%s\n", app.stderr_text().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto web = tavik::e2e::web_processes(app.pid());
  if (web.empty()) {
    std::fprintf(stderr, "no web process found\n");
    return 1;
  }
  const int web_pid = web.front();
  std::printf("%d rounds of %d panes opened and closed%s%s\n", rounds, panes, argc > 3 ? ", variant " : "",
              argc > 3 ? argv[3] : "");
  // PSS in MiB; "anon" is the process's own heaps (JavaScript's, malloc's),
  // "shmem" the buffers it shares with the program (the page's drawing).
  std::printf("%5s %6s | %8s %7s %8s %7s | %8s %8s %5s | %8s %5s\n", "round", "panes", "web PSS", "+", "anon", "shmem",
              "tavik", "anon", "fds", "elements", "views");
  long last_pss = 0;
  auto sample = [&](int round, int opened) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Memory w = memory_of(web_pid), t = memory_of(app.pid());
    const json c = page_counts();
    std::printf("%5d %6d | %8.1f %+7.1f %8.1f %7.1f | %8.1f %8.1f %5ld | %8s %5s\n", round, opened,
                w.pss_kib / 1024.0, round == 0 ? 0.0 : (w.pss_kib - last_pss) / 1024.0, w.anon_kib / 1024.0,
                w.shmem_kib / 1024.0, t.pss_kib / 1024.0, t.anon_kib / 1024.0, open_fds(app.pid()),
                c.value("elements", json()).dump().c_str(), c.value("views", json()).dump().c_str());
    last_pss = w.pss_kib;
  };
  sample(0, 0);
  int opened = 0;
  for (int r = 1; r <= rounds; ++r) {
    for (int i = 0; i < panes; ++i, ++opened)
      if (!churn_one()) {
        std::fprintf(stderr, "pane %d of round %d did not open and close\n%s\n", i, r,
                     app.stderr_text().substr(0, 4000).c_str());
        return 1;
      }
    sample(r, opened);
  }
  return 0;
}

// What a terminal pane costs in memory, in a real window under the harness's
// Xvfb:
//   (a) one more empty pane: the quiet PSS of all the program's processes
//       (bench/quiet_pss.h) before and after a split, the median over
//       several added panes (split right and down in turn);
//   (b) one more pane holding 20,000 lines of scrollback (the same split as
//       the first empty pane's: the right half of the window);
//   (c) 1, 10 and 30 workspaces, each with one full-window terminal pane:
//       the program's own anonymous memory and the quiet PSS of all its
//       processes, and what one more workspace (its pane off screen) costs.
// Figures are read once the page has settled after each step.
//
// Variants run in turn, one run of each per round, so a change of load weighs
// on all alike; a variant is a comma-separated VAR=value list for the program,
// and PANE_MEMORY_BINARY=<path> in it runs another build (PANE_MEMORY_TRIM=1
// in the bench's own environment: see trim_if_asked):
//   unshare -n sh -c 'ip link set lo up && build/bench_pane_memory [rounds] [variant...]'
//   e.g. build/bench_pane_memory 3 PANE_MEMORY_BINARY=/tmp/tavik-before ""
#include "probe_client.h"
#include "quiet_pss.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using tavik::bench::group_pids;
using tavik::bench::invoke;
using tavik::bench::json;
using tavik::bench::parse_variant;
using tavik::e2e::eval;
using tavik::e2e::eventually;
using tavik::e2e::Tavik;
using Mono = std::chrono::steady_clock;

namespace {

constexpr int kAddedPanes = 4;
constexpr int kScrollbackLines = 20000;
const std::vector<int> kWorkspaceCounts = {1, 10, 30};

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// With PANE_MEMORY_TRIM=1 glibc's malloc_trim runs in the program and its
// web process (through gdb) before each reading: what the panes hold rather
// than what the allocators keep freed.
void trim_if_asked(const Tavik& app) {
  if (!std::getenv("PANE_MEMORY_TRIM")) return;
  for (int pid : group_pids(getpgid(app.pid()))) {
    if (pid != app.pid() && process_name(pid) != "WebKitWebProces") continue;
    std::system(("gdb -p " + std::to_string(pid) + " -batch -ex 'call (int)malloc_trim(0)' >/dev/null 2>&1").c_str());
  }
}

// The quiet PSS of all the program's processes, and of the program's own.
struct Quiet {
  double all = 0, program = 0;
  Quiet operator-(const Quiet& o) const { return {all - o.all, program - o.program}; }
};

Quiet quiet_of(const Tavik& app) {
  trim_if_asked(app);
  std::map<int, std::vector<tavik::bench::PageRange>> ranges;
  for (int pid : group_pids(getpgid(app.pid()))) ranges[pid] = tavik::bench::mapped_ranges(pid);
  Quiet q;
  for (const auto& [pid, kib] : tavik::bench::quiet_pss_kib(ranges))
    for (double k : kib) {
      q.all += k / 1024.0;
      if (pid == app.pid()) q.program += k / 1024.0;
    }
  return q;
}

double quiet_mib(const Tavik& app) { return quiet_of(app).all; }

// The process's own anonymous memory (its heaps, llvmpipe's buffers), MiB.
double anon_mib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Anonymous:")) return std::atol(line.c_str() + 10) / 1024.0;
  return 0;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

void settle() { std::this_thread::sleep_for(std::chrono::seconds(3)); }

std::string focused_pane() {
  try {
    return eval("return window.__tavik.layout.focusedPaneId || ''");
  } catch (...) {
    return "";
  }
}

// The pane is a native pane on screen and its shell has drawn a prompt.
bool wait_pane_drawn(const std::string& id) {
  return eventually(
      [&] {
        try {
          if (invoke("gl_spike_describe", json::object()).find(id + "=") == std::string::npos) return false;
          const std::string text = invoke("gl_spike_dump", {{"id", id}});
          return text.find_first_not_of(" \n") != std::string::npos;
        } catch (...) {
          return false;
        }
      },
      std::chrono::seconds(30));
}

// Runs a page command that adds a pane and answers the new pane's id once it
// is drawn; empty when none came.
std::string add_pane(const std::string& command, const std::string& previous) {
  eval("window.__tavik.commands.execute(" + json(command).dump() + "); return 1");
  std::string id;
  if (!eventually(
          [&] {
            id = focused_pane();
            return !id.empty() && id != previous;
          },
          std::chrono::seconds(20)))
    return "";
  return wait_pane_drawn(id) ? id : "";
}

bool fill_scrollback(const std::string& id) {
  // Lines of 60 characters; the end mark is printed, not echoed.
  const std::string line =
      "for i in $(seq 1 " + std::to_string(kScrollbackLines) +
      "); do echo \"line $i of the scrollback, the quick brown fox jumps over\"; done; echo END-$((6*7))\r";
  try {
    invoke("pty_write", {{"id", id}, {"data", line}});
  } catch (...) {
    return false;
  }
  return eventually(
      [&] {
        try {
          return invoke("gl_spike_dump", {{"id", id}}).find("END-42") != std::string::npos;
        } catch (...) {
          return false;
        }
      },
      std::chrono::seconds(60));
}

bool started(Tavik& app) {
  const auto t0 = Mono::now();
  while (app.stderr_text().find("[startup] prompt-frame ") == std::string::npos) {
    if (!app.running() || Mono::now() - t0 > std::chrono::seconds(60)) {
      std::fprintf(stderr, "start-up failed:\n%s\n", app.stderr_text().c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return tavik::e2e::page_started() && !tavik::bench::first_pane().empty();
}

struct WorkspaceSample {
  double anon = 0, quiet = 0;
};

struct Run {
  std::vector<double> empty_pane;  // MiB each added pane cost
  std::vector<double> empty_pane_program;  // of that, the program's own
  double scrollback_pane = 0, scrollback_pane_program = 0;
  std::map<int, WorkspaceSample> workspaces;
};

std::pair<std::map<std::string, std::string>, std::string> split_variant(const std::string& spec) {
  auto env = parse_variant(spec);
  std::string binary;
  if (auto it = env.find("PANE_MEMORY_BINARY"); it != env.end()) binary = it->second, env.erase(it);
  return {env, binary};
}

std::optional<Run> run_once(const tavik::e2e::Display& display, const std::string& spec) {
  const auto [env, binary] = split_variant(spec);
  Run run;
  {
    Tavik app(display, env, binary);
    if (!started(app)) return std::nullopt;
    settle();
    Quiet before = quiet_of(app);
    std::string last = focused_pane();
    for (int i = 0; i < kAddedPanes; ++i) {
      const std::string id = add_pane(i % 2 ? "pane.splitDown" : "pane.splitRight", last);
      if (id.empty()) {
        std::fprintf(stderr, "pane %d did not open\n%s\n", i, app.stderr_text().substr(0, 4000).c_str());
        return std::nullopt;
      }
      last = id;
      settle();
      const Quiet now = quiet_of(app);
      run.empty_pane.push_back((now - before).all);
      run.empty_pane_program.push_back((now - before).program);
      before = now;
    }
  }
  {
    // The same split as the first empty pane's, filled.
    Tavik app(display, env, binary);
    if (!started(app)) return std::nullopt;
    settle();
    const Quiet before = quiet_of(app);
    const std::string id = add_pane("pane.splitRight", focused_pane());
    if (id.empty() || !fill_scrollback(id)) {
      std::fprintf(stderr, "the scrollback pane did not fill\n");
      return std::nullopt;
    }
    settle();
    const Quiet cost = quiet_of(app) - before;
    run.scrollback_pane = cost.all;
    run.scrollback_pane_program = cost.program;
  }
  {
    Tavik app(display, env, binary);
    if (!started(app)) return std::nullopt;
    int have = 1;
    std::string last = focused_pane();
    for (int want : kWorkspaceCounts) {
      for (; have < want; ++have) {
        last = add_pane("workspace.new", last);
        if (last.empty()) {
          std::fprintf(stderr, "workspace %d did not open\n%s\n", have + 1,
                       app.stderr_text().substr(0, 4000).c_str());
          return std::nullopt;
        }
      }
      settle();
      const double quiet = quiet_mib(app);
      run.workspaces[want] = {anon_mib(app.pid()), quiet};
    }
  }
  return run;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string spread(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "%7.1f (%.1f..%.1f)", median(v), v.front(), v.back());
  return text;
}

void report(const std::string& label, const std::vector<Run>& runs) {
  std::printf("\nvariant [%s], %zu runs: MiB, median (min..max)\n", label.c_str(), runs.size());
  std::vector<double> each_pane, pane_medians, scroll;
  for (const auto& r : runs) {
    each_pane.insert(each_pane.end(), r.empty_pane.begin(), r.empty_pane.end());
    pane_medians.push_back(median(r.empty_pane));
    scroll.push_back(r.scrollback_pane);
  }
  std::vector<double> first_split, program_pane, program_scroll;
  for (const auto& r : runs) {
    first_split.push_back(r.empty_pane.front());
    program_pane.push_back(median(r.empty_pane_program));
    program_scroll.push_back(r.scrollback_pane_program);
  }
  std::printf("  one more empty pane, quiet PSS         %s   (each of %zu panes: %s; the first, half the window: %s)\n",
              spread(pane_medians).c_str(), each_pane.size(), spread(each_pane).c_str(), spread(first_split).c_str());
  std::printf("  one more pane with %d lines           %s\n", kScrollbackLines, spread(scroll).c_str());
  std::printf("  of these, the program's own: empty pane %s, pane with scrollback %s\n", spread(program_pane).c_str(),
              spread(program_scroll).c_str());
  for (int n : kWorkspaceCounts) {
    std::vector<double> anon, quiet;
    for (const auto& r : runs) {
      anon.push_back(r.workspaces.at(n).anon);
      quiet.push_back(r.workspaces.at(n).quiet);
    }
    std::printf("  %2d workspaces: program anon %s   quiet PSS %s\n", n, spread(anon).c_str(), spread(quiet).c_str());
  }
  std::vector<double> anon_step, quiet_step;
  for (const auto& r : runs) {
    const auto& a = r.workspaces.at(10);
    const auto& b = r.workspaces.at(30);
    anon_step.push_back((b.anon - a.anon) / 20);
    quiet_step.push_back((b.quiet - a.quiet) / 20);
  }
  std::printf("  one more workspace (10 to 30): program anon %s   quiet PSS %s\n", spread(anon_step).c_str(),
              spread(quiet_step).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> variants;
  for (int i = 2; i < argc; ++i) variants.emplace_back(argv[i]);
  if (variants.empty()) variants.emplace_back("");
  std::printf("load average before: %s\n", load_average().c_str());
  tavik::e2e::Display display;
  std::vector<std::vector<Run>> results(variants.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t v = 0; v < variants.size(); ++v) {
      auto run = run_once(display, variants[v]);
      if (!run) return 1;
      std::printf("round %d [%s]: pane %.1f, scrollback pane %.1f, 30 workspaces anon %.1f quiet %.1f\n", r + 1,
                  variants[v].c_str(), median(run->empty_pane), run->scrollback_pane, run->workspaces[30].anon,
                  run->workspaces[30].quiet);
      results[v].push_back(std::move(*run));
    }
  for (size_t v = 0; v < variants.size(); ++v) report(variants[v], results[v]);
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

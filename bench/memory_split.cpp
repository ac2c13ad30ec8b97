// Memory of one window with one pane, split: PSS of each of the program's
// processes (ours, WebKit's web and network processes, any others) and,
// inside each, by kind of mapping, read from /proc/<pid>/smaps once the
// first prompt is drawn and the page has settled.
//
// Variants run side by side, one run of each in turn, so a change of load
// weighs on all of them alike: each argument after the run count is a
// variant, a comma-separated list of VAR=value set for the program (an
// empty string: the program as it is).
//
// Run on demand: build/bench_memory_split [runs] [variant...]
//   e.g. build/bench_memory_split 5 "" LP_NUM_THREADS=2
// With TAVIK_SPLIT_TOP=N the N largest mappings of each process are listed
// for the last run; with TAVIK_SPLIT_TRIM=1 glibc's malloc_trim is run in
// each process (through gdb) before the figures are read, which shows what
// its allocator holds freed; TAVIK_SPLIT_BINARY runs another program in
// place of the build's (a wrapper under heaptrack, say); with
// TAVIK_SPLIT_PALETTE=1 the figures are read after the command palette was
// opened and closed, as a page that has shown an overlay once (the web view
// kept buffers the window's size after its first composited layer).
//
// Beside the kernel's PSS each process and the total are also given "quiet":
// PSS as on a machine where no other program loads GTK, WebKit or Mesa
// (bench/quiet_pss.h), which other builds and benches running beside it do not
// move.
#include "e2e/harness.h"
#include "probe_client.h"
#include "quiet_pss.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using tavik::bench::parse_variant;
using tavik::e2e::Tavik;
using Mono = std::chrono::steady_clock;

namespace {

struct Mapping {
  unsigned long start = 0, end = 0;
  std::string perms, name;
  long pss_kib = 0;
  long private_kib = 0;  // pages no other process maps
};

std::vector<Mapping> read_smaps(int pid) {
  std::vector<Mapping> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A mapping's header starts with its address range; fields start with a name and a colon.
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && dash < space && line.find(':') > space) {
      Mapping m;
      std::istringstream f(line);
      std::string range, offset, dev, inode;
      f >> range >> m.perms >> offset >> dev >> inode;
      std::getline(f >> std::ws, m.name);
      m.start = std::stoul(range.substr(0, dash), nullptr, 16);
      m.end = std::stoul(range.substr(dash + 1), nullptr, 16);
      out.push_back(std::move(m));
    } else if (line.starts_with("Pss:") && !out.empty()) {
      out.back().pss_kib = std::atol(line.c_str() + 4);
    } else if ((line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) && !out.empty()) {
      out.back().private_kib += std::atol(line.c_str() + 14);
    }
  }
  return out;
}

bool ends_with_any(const std::string& s, std::initializer_list<const char*> tails) {
  for (const char* t : tails)
    if (s.ends_with(t)) return true;
  return false;
}

// The kind of mapping `i`: named ones by their name, anonymous ones by shape.
// glibc puts a thread's stack above one guard page and its arenas at 64 MiB
// boundaries; the rest of the anonymous memory is the allocators' of the
// libraries (JavaScriptCore, libpas, llvmpipe, GLib).
std::string kind_of(const std::vector<Mapping>& maps, size_t i) {
  const Mapping& m = maps[i];
  const std::string& n = m.name;
  if (n == "[heap]") return "heap (brk)";
  if (n == "[stack]") return "main stack";
  if (n.starts_with("[anon:")) return n;
  if (n.starts_with("[")) return "kernel " + n;
  if (n.starts_with("/dev/dri")) return "GPU buffers (/dev/dri)";
  if (n.starts_with("/SYSV")) return "SysV shared memory";
  if (n.starts_with("/memfd:")) {
    std::string base = n.substr(7);
    if (auto sp = base.find(" (deleted)"); sp != std::string::npos) base.resize(sp);
    return "memfd " + base;
  }
  if (n.starts_with("/dev/shm")) return "POSIX shared memory";
  if (ends_with_any(n, {".ttf", ".otf", ".ttc", ".pfb", ".woff", ".woff2"}) || n.find("/fonts/") != std::string::npos)
    return "fonts";
  if (n.find(".so") != std::string::npos || n.ends_with("/tavik") || n.find("/bin/") != std::string::npos)
    return m.perms[1] == 'w' ? "libraries, writable data" : "libraries, code and read-only data";
  if (n.find("(deleted)") != std::string::npos) return "deleted files";
  if (!n.empty()) return "other files";
  if (m.perms.starts_with("---")) return "anonymous, reserved";
  if (i > 0 && maps[i - 1].end == m.start && maps[i - 1].perms.starts_with("---") && maps[i - 1].name.empty() &&
      maps[i - 1].end - maps[i - 1].start <= 64 * 1024)
    return "thread stacks";
  if (m.start % (64ul << 20) == 0 && i + 1 < maps.size() && maps[i + 1].start == m.end &&
      maps[i + 1].perms.starts_with("---") && (maps[i + 1].end - m.start) == (64ul << 20))
    return "malloc arenas";
  if (m.start % (64ul << 20) == 0 && m.end - m.start == (64ul << 20)) return "malloc arenas";
  return "anonymous, other";
}

std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

long process_threads(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Threads:")) return std::atol(line.c_str() + 8);
  return 0;
}

// The processes of a process group with their names.
std::vector<std::pair<int, std::string>> group_processes(int pgid) {
  std::vector<std::pair<int, std::string>> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid > 0 && getpgid(pid) == pgid) out.emplace_back(pid, process_name(pid));
  }
  closedir(d);
  return out;
}

// One run: PSS in KiB by process name, then by kind.
struct Split {
  std::map<std::string, std::map<std::string, long>> by_process;
  std::map<std::string, std::map<std::string, double>> quiet_by_process;  // as on a quiet machine
  std::map<std::string, long> threads;
  std::map<std::string, long> private_kib;
};

Split split_of_group(int pgid, int top) {
  Split s;
  const auto processes = group_processes(pgid);
  std::map<int, std::vector<Mapping>> maps_of;
  std::map<int, std::vector<tavik::bench::PageRange>> ranges;
  for (const auto& [pid, name] : processes) {
    maps_of[pid] = read_smaps(pid);
    for (const auto& m : maps_of[pid]) ranges[pid].push_back({m.start, m.end});
  }
  const auto quiet = tavik::bench::quiet_pss_kib(ranges);
  for (const auto& [pid, name] : processes) {
    const auto& maps = maps_of[pid];
    if (auto it = quiet.find(pid); it != quiet.end())
      for (size_t i = 0; i < maps.size() && i < it->second.size(); ++i)
        s.quiet_by_process[name][kind_of(maps, i)] += it->second[i];
    auto& kinds = s.by_process[name];
    s.threads[name] += process_threads(pid);
    for (size_t i = 0; i < maps.size(); ++i) {
      kinds[kind_of(maps, i)] += maps[i].pss_kib;
      s.private_kib[name] += maps[i].private_kib;
    }
    if (top > 0) {
      std::vector<size_t> order(maps.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return maps[a].pss_kib > maps[b].pss_kib; });
      std::printf("  largest mappings of %s (%d):\n", name.c_str(), pid);
      for (int k = 0; k < top && k < static_cast<int>(order.size()); ++k) {
        const Mapping& m = maps[order[k]];
        std::printf("    %8.1f MiB pss %9.1f MiB size %s %-26s %s\n", m.pss_kib / 1024.0, (m.end - m.start) / 1048576.0,
                    m.perms.c_str(), kind_of(maps, order[k]).c_str(), m.name.c_str());
      }
    }
  }
  return s;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::optional<Split> run_once(const tavik::e2e::Display& display, const std::map<std::string, std::string>& env,
                              int top) {
  // A variant may name another program: TAVIK_SPLIT_BINARY=<path>.
  auto own = env;
  std::string binary = std::getenv("TAVIK_SPLIT_BINARY") ? std::getenv("TAVIK_SPLIT_BINARY") : "";
  if (auto it = own.find("TAVIK_SPLIT_BINARY"); it != own.end()) binary = it->second, own.erase(it);
  Tavik app(display, own, binary);
  const auto t0 = Mono::now();
  while (app.stderr_text().find("[startup] prompt-frame ") == std::string::npos) {
    if (!app.running() || Mono::now() - t0 > std::chrono::seconds(60)) {
      std::fprintf(stderr, "start-up failed:\n%s\n", app.stderr_text().c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // As bench/startup does: the page settles for two seconds after the prompt.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (std::getenv("TAVIK_SPLIT_PALETTE")) {
    for (int i = 0; i < 2; ++i) {
      tavik::e2e::eval("window.__tavik.commands.execute('palette.toggle'); return 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  // What the allocators of each process hold freed: glibc's trim run in them
  // through gdb before the figures are read.
  if (std::getenv("TAVIK_SPLIT_TRIM")) {
    for (const auto& [pid, name] : group_processes(getpgid(app.pid()))) {
      if (name != "tavik" && name != "WebKitWebProces" && name != "WebKitNetworkPr") continue;
      std::system(("gdb -p " + std::to_string(pid) + " -batch -ex 'call (int)malloc_trim(0)' >/dev/null 2>&1").c_str());
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return split_of_group(getpgid(app.pid()), top);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const std::string& label, const std::vector<Split>& runs) {
  std::printf("\nvariant [%s], %zu runs: PSS in MiB, median (min..max)\n", label.c_str(), runs.size());
  std::map<std::string, std::map<std::string, std::vector<double>>> cells;
  std::map<std::string, std::vector<double>> process_totals, process_private, process_quiet;
  std::map<std::string, std::map<std::string, std::vector<double>>> quiet_cells;
  std::vector<double> totals, private_totals, quiet_totals;
  // One run's figures by process and kind into the columns; answers their sum.
  auto gather = [](const auto& by_process, auto& by_kind, auto& by_total) {
    double total = 0;
    for (const auto& [proc, kinds] : by_process) {
      double sum = 0;
      for (const auto& [kind, kib] : kinds) {
        by_kind[proc][kind].push_back(kib / 1024.0);
        sum += kib / 1024.0;
      }
      by_total[proc].push_back(sum);
      total += sum;
    }
    return total;
  };
  for (const auto& r : runs) {
    quiet_totals.push_back(gather(r.quiet_by_process, quiet_cells, process_quiet));
    totals.push_back(gather(r.by_process, cells, process_totals));
    double priv = 0;
    for (const auto& [proc, kib] : r.private_kib) {
      process_private[proc].push_back(kib / 1024.0);
      priv += kib / 1024.0;
    }
    private_totals.push_back(priv);
  }
  for (const auto& [proc, kinds] : cells) {
    auto& t = process_totals[proc];
    auto& a = process_quiet[proc];
    std::printf("  %-18s %7.1f (%.1f..%.1f)  quiet %.1f (%.1f..%.1f)  private %.1f  threads %ld\n", proc.c_str(),
                median(t), *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()), median(a),
                a.empty() ? 0 : *std::min_element(a.begin(), a.end()), a.empty() ? 0 : *std::max_element(a.begin(), a.end()),
                median(process_private[proc]), runs.back().threads.count(proc) ? runs.back().threads.at(proc) : 0);
    std::vector<std::tuple<double, std::string, double>> rows;
    for (const auto& [kind, v] : kinds) rows.emplace_back(median(v), kind, median(quiet_cells[proc][kind]));
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& [m, kind, quiet] : rows)
      if (m >= 0.05 || quiet >= 0.05) std::printf("      %7.1f  quiet %7.1f  %s\n", m, quiet, kind.c_str());
  }
  std::printf("  total              %7.1f (%.1f..%.1f)  private %.1f (%.1f..%.1f)\n", median(totals),
              *std::min_element(totals.begin(), totals.end()), *std::max_element(totals.begin(), totals.end()),
              median(private_totals), *std::min_element(private_totals.begin(), private_totals.end()),
              *std::max_element(private_totals.begin(), private_totals.end()));
  std::printf("  quiet              %7.1f (%.1f..%.1f)\n", median(quiet_totals),
              *std::min_element(quiet_totals.begin(), quiet_totals.end()),
              *std::max_element(quiet_totals.begin(), quiet_totals.end()));
  std::printf("  (shared libraries count in PSS by how many processes of the machine map them: other\n"
              "   programs using WebKit or Mesa make the total smaller; \"quiet\" leaves out the programs\n"
              "   that load GTK, WebKit or Mesa beside it, as on a machine where nothing else runs)\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<std::string> variants;
  for (int i = 2; i < argc; ++i) variants.emplace_back(argv[i]);
  if (variants.empty()) variants.emplace_back("");
  const int top = std::getenv("TAVIK_SPLIT_TOP") ? std::atoi(std::getenv("TAVIK_SPLIT_TOP")) : 0;
  std::printf("load average before: %s\n", load_average().c_str());
  tavik::e2e::Display display;
  // A first run warms the caches; not counted.
  run_once(display, {}, 0);
  std::vector<std::vector<Split>> results(variants.size());
  for (int r = 0; r < runs; ++r)
    for (size_t v = 0; v < variants.size(); ++v) {
      const bool last = r == runs - 1;
      if (last && top > 0) std::printf("\nvariant [%s], last run:\n", variants[v].c_str());
      auto s = run_once(display, parse_variant(variants[v]), last ? top : 0);
      if (!s) return 1;
      results[v].push_back(std::move(*s));
    }
  for (size_t v = 0; v < variants.size(); ++v) report(variants[v], results[v]);
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

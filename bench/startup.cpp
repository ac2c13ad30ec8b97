// Start-up time (process start to the main page's load finished), memory
// (PSS summed over the program's processes, web processes included) with one
// window, and the time from process start to the first shell output in the
// page-drawn terminal (the page's "main:first-output" probe mark).
// Run on demand: build/bench_startup [runs]
#include "e2e/harness.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavik::e2e;

namespace {

// PSS in KiB of every process whose process group is `pgid`.
long group_pss_kib(int pgid) {
  long total = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0 || getpgid(pid) != pgid) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      if (ls >> key >> value && key == "Pss:") total += value;
    }
  }
  closedir(d);
  return total;
}

int find_pid(const std::string& home) {
  DIR* d = opendir("/proc");
  int found = -1;
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream env("/proc/" + std::to_string(pid) + "/environ");
    std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    comm >> name;
    if (name == "tavik" && all.find("HOME=" + home) != std::string::npos) found = pid;
  }
  closedir(d);
  return found;
}

uint64_t epoch_ms_now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// The epoch time of the probe mark `name`, waiting for it up to 30 s.
std::optional<uint64_t> wait_mark(const std::string& name) {
  for (int i = 0; i < 3000; ++i) {
    try {
      for (const auto& m : nlohmann::json::parse(probe("{\"marks\":1}")))
        if (m.value("name", "") == name) return m["epochMs"].get<uint64_t>();
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  Display display;
  std::vector<double> times;
  std::vector<long> pss;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    Tavik app(display);
    while (app.stderr_text().find("page-load Finished main") == std::string::npos) {
      if (!app.running() || std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) {
        std::fprintf(stderr, "start-up failed:\n%s\n", app.stderr_text().c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // Let the page settle before reading memory.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int pid = find_pid(app.home());
    pss.push_back(pid > 0 ? group_pss_kib(getpgid(pid)) : -1);
  }
  std::vector<double> first_output;
  for (int i = 0; i < runs; ++i) {
    const uint64_t t0 = epoch_ms_now();
    Tavik app(display, {{"TAVIK_GHOSTTY", "off"}});
    if (auto at = wait_mark("main:first-output")) first_output.push_back(static_cast<double>(*at - t0));
  }
  std::sort(times.begin(), times.end());
  std::sort(pss.begin(), pss.end());
  std::printf("start-up to page loaded: median %.0f ms (min %.0f, max %.0f) over %d runs\n", times[times.size() / 2],
              times.front(), times.back(), runs);
  std::printf("memory, PSS of all processes: median %.1f MiB\n", pss[pss.size() / 2] / 1024.0);
  std::printf("start-up to first shell output in the page-drawn terminal: median %.0f ms over %zu runs\n",
              median(first_output), first_output.size());
  return 0;
}

// Time to compute git information and diff statistics for a large working
// tree, beside `git status --porcelain` on the same tree.
//
//   ninja -C build git_bench && ./build/git_bench [files] [changed] [runs] [--no-parts]
#include "git/cli.h"
#include "git/diff_stat.h"
#include "git/tracker.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

using namespace tavik;
namespace fs = std::filesystem;

namespace {

void sh(const std::string& command, const std::string& cwd) {
  std::string error;
  auto r = run_process({.argv = {"sh", "-c", command}, .cwd = cwd}, &error);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "failed: %s: %s\n", command.c_str(), r ? r->err.c_str() : error.c_str());
    std::exit(1);
  }
}

// Processor time of this process and its ended children: unlike the wall
// clock it hardly moves with the load of a shared machine.
double cpu_ms() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage u;
    ::getrusage(who, &u);
    total += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  return total;
}

double self_cpu_ms() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double last_cpu_ms = 0;

// Wall time of the work; its processor time goes to last_cpu_ms.
double ms(const std::function<void()>& work) {
  double c0 = cpu_ms();
  auto t0 = std::chrono::steady_clock::now();
  work();
  last_cpu_ms = cpu_ms() - c0;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Series {
  const char* name;
  std::vector<double> wall, cpu;
};

void sample(Series& s, const std::function<void()>& work) {
  s.wall.push_back(ms(work));
  s.cpu.push_back(last_cpu_ms);
}

std::string spread(std::vector<double> v, const char* unit);

void print(const Series& s) {
  std::printf("  %-24s wall %s   processor %s\n", s.name, spread(s.wall, " ms").c_str(), spread(s.cpu, " ms").c_str());
}

// Median, lowest and highest of a series.
std::string spread(std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.2f%s (%.2f .. %.2f)", v[v.size() / 2], unit, v.front(), v.back());
  return text;
}

// Microseconds since the epoch of a trace time ("2026-01-01T10:00:00.123456Z").
double trace_us(const std::string& time) {
  std::tm tm{};
  double seconds = 0;
  if (std::sscanf(time.c_str(), "%d-%d-%dT%d:%d:%lfZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &seconds) != 6)
    return 0;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(::timegm(&tm)) * 1e6 + seconds * 1e6;
}

// Start and duration of each git process in a trace, in the order they started.
void print_timeline(const std::string& path) {
  struct Process {
    double start_us = 0, end_us = 0;
    std::string argv;
  };
  std::map<std::string, Process> by_sid;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Json e = Json::parse(line, nullptr, false);
    if (!e.is_object() || !e.contains("sid")) continue;
    Process& p = by_sid[e["sid"].get<std::string>()];
    std::string event = e.value("event", "");
    if (p.start_us == 0) p.start_us = trace_us(e.value("time", ""));
    if (event == "start")
      for (const auto& a : e["argv"]) p.argv += (p.argv.empty() ? "" : " ") + a.get<std::string>();
    if (event == "atexit") p.end_us = p.start_us + e.value("t_abs", 0.0) * 1e6;
  }
  std::vector<Process> list;
  for (auto& [sid, p] : by_sid) list.push_back(p);
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.start_us < b.start_us; });
  if (list.empty()) return;
  double t0 = list.front().start_us, last = t0;
  for (const auto& p : list) last = std::max(last, p.end_us);
  std::printf("one collect_git_info run: %zu git processes over %.1f ms (start, length, command)\n", list.size(),
              (last - t0) / 1e3);
  for (const auto& p : list)
    std::printf("  %7.1f %7.1f ms  %.110s\n", (p.start_us - t0) / 1e3, (p.end_us - p.start_us) / 1e3,
                p.argv.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  int changed = argc > 2 ? std::atoi(argv[2]) : 500;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;

  char tmpl[] = "/tmp/tavik-git-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, repo = dir + "/repo";
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

  std::printf("building a repository of %d files (100 per folder)...\n", files);
  for (int i = 0; i < files; ++i) {
    fs::path p = fs::path(repo) / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt");
    if (i % 100 == 0) fs::create_directories(p.parent_path());
    std::ofstream(p) << "line one of " << i << "\nline two\nline three\n";
  }
  // The commit would start git's own maintenance in the background, which
  // packs the 50,000 new objects while the first runs are timed: it is
  // kept from starting, and the objects are packed before, as in a
  // repository that has settled.
  sh("git init -q -b main . && git add -A && "
     "git -c user.name=b -c user.email=b@b -c maintenance.auto=false commit -qm base && git gc -q && "
     "git switch -qc work",
     repo);
  // Half the changes are edits of tracked files, half new untracked files.
  for (int i = 0; i < changed; ++i) {
    if (i % 2 == 0) {
      std::ofstream(repo + "/d" + std::to_string(i) + "/f" + std::to_string(i * 100) + ".txt", std::ios::app)
          << "added\n";
    } else {
      std::ofstream(repo + "/new" + std::to_string(i) + ".txt") << "new\nfile\n";
    }
  }

  // Each run times git status and our work back to back, so the ratio of a
  // run holds even when the machine's load moves between runs.
  DiffStatDto stat;
  std::optional<GitInfoDto> info;
  Series status{"git status --porcelain"}, collect{"collect_git_info"}, diff{"compute_diff_stat"};
  std::vector<double> ratio, cpu_ratio;
  std::vector<double> own;  // collect_git_info's processor time in this process, not its git children
  // One round untimed: the first git status writes the index again with
  // the changed files' times.
  sh("git status --porcelain >/dev/null", repo);
  collect_git_info(repo);
  for (int i = 0; i < runs; ++i) {
    sample(status, [&] { sh("git status --porcelain >/dev/null", repo); });
    double self0 = self_cpu_ms();
    sample(collect, [&] { info = collect_git_info(repo); });
    own.push_back(self_cpu_ms() - self0);
    sample(diff, [&] { stat = compute_diff_stat(repo, "main"); });
    ratio.push_back(collect.wall.back() / status.wall.back());
    cpu_ratio.push_back(collect.cpu.back() / status.cpu.back());
  }
  std::printf("diff: +%lld -%lld in %lld files (%d runs; %d files, %d changed)\n",
              static_cast<long long>(stat.additions), static_cast<long long>(stat.deletions),
              static_cast<long long>(stat.files), runs, files, changed);
  for (const Series* s : {&status, &collect, &diff}) print(*s);
  std::printf("  collect_git_info's own processor time (not git's): %s\n", spread(own, " ms").c_str());
  std::printf("collect_git_info / git status, per run: wall %s, processor %s\n", spread(ratio, "x").c_str(),
              spread(cpu_ratio, "x").c_str());

  // Where the time goes: every git process of one collect_git_info run, on
  // a time line (git's own trace of each process's start and end).
  std::string trace = dir + "/trace.json";
  ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
  collect_git_info(repo);
  ::unsetenv("GIT_TRACE2_EVENT");
  print_timeline(trace);
  if (argc > 4 && std::string(argv[4]) == "--no-parts") {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return info ? 0 : 1;
  }

  // Each of those processes alone, as our code runs it, with its processor
  // time; and the way untracked files were measured before (one git run per
  // file, one after another) as the reference.
  std::string listed = list_untracked(repo);
  std::vector<std::string> names;
  for (size_t at = 0, end; names.size() < kMaxUntrackedFiles && (end = listed.find('\0', at)) != std::string::npos;
       at = end + 1)
    names.push_back(listed.substr(at, end - at));
  std::vector<std::string> check_attr = {"check-attr", "-z", "diff", "filter", "working-tree-encoding", "text", "eol",
                                         "crlf", "--"};
  check_attr.insert(check_attr.end(), names.begin(), names.end());
  MeasureConfig config = read_measure_config(repo);
  RepoLayout layout = resolve_repo_layout(repo).value_or(RepoLayout{repo, repo + "/.git", repo + "/.git", false});
  std::promise<MeasureConfig> config_promise;
  config_promise.set_value(config);
  std::shared_future<MeasureConfig> config_ready = config_promise.get_future().share();
  const std::vector<std::string> diff_args = {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty",
                                         "--no-relative", "--numstat", "-M", "-z", "--merge-base", "--end-of-options", "main", "--"};
  struct Part {
    Series series;
    std::function<void()> work;
  };
  auto git = [&](std::vector<std::string> args) { return [&repo, args] { run_git(repo, args, {0, 1}); }; };
  Part parts[] = {
      {{"resolve_repo_layout"}, [&] { resolve_repo_layout(repo); }},
      {{"git config (settings)"}, [&] { read_measure_config(repo); }},
      {{"git symbolic-ref HEAD"}, git({"symbolic-ref", "--short", "HEAD"})},
      {{"git show-ref main"}, git({"show-ref", "--verify", "--quiet", "refs/heads/main"})},
      {{"git worktree list"}, git({"worktree", "list", "--porcelain"})},
      {{"tracked_diff_stat"}, [&] { tracked_diff_stat(repo, "main", config); }},
      {{"git diff --merge-base"}, [&] { run_git_diff(repo, diff_args, {0}, config.filter_drivers); }},
      {{"untracked_diff_stat"}, [&] { untracked_diff_stat(layout, listed, config_ready); }},
      {{"list_untracked"}, [&] { list_untracked(repo); }},
      {{"git check-attr"}, git(check_attr)},
      {{"sh + git rev-parse"}, [&] { sh("git rev-parse --show-toplevel >/dev/null", repo); }},
      {{"one git run per file"},
       [&] {
         for (const auto& name : names)
           run_git(repo, {"diff", "--no-index", "--numstat", "-z", "--", "/dev/null", name}, {0, 1});
       }},
  };
  for (int i = 0; i < runs; ++i)
    for (auto& part : parts) sample(part.series, part.work);
  std::printf("each alone (one git run per file: the former walk over %zu files):\n", names.size());
  for (const auto& part : parts) print(part.series);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return info ? 0 : 1;
}

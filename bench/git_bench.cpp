// Time to compute git information and diff statistics for a large working
// tree, beside `git status --porcelain` on the same tree.
//
//   ninja -C build git_bench && ./build/git_bench [files] [changed] [runs]
#include "git/diff_stat.h"
#include "git/tracker.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

double ms(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Median, lowest and highest of a series.
std::string spread(std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %8.2f%s  (%.2f .. %.2f)", v[v.size() / 2], unit, v.front(), v.back());
  return text;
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
  sh("git init -q -b main . && git add -A && git -c user.name=b -c user.email=b@b commit -qm base && "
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
  std::vector<double> status_ms, diff_ms, info_ms, ratio;
  for (int i = 0; i < runs; ++i) {
    status_ms.push_back(ms([&] { sh("git status --porcelain >/dev/null", repo); }));
    info_ms.push_back(ms([&] { info = collect_git_info(repo); }));
    diff_ms.push_back(ms([&] { stat = compute_diff_stat(repo, "main"); }));
    ratio.push_back(info_ms.back() / status_ms.back());
  }

  std::printf("diff: +%lld -%lld in %lld files\n", static_cast<long long>(stat.additions),
              static_cast<long long>(stat.deletions), static_cast<long long>(stat.files));
  std::printf("git status --porcelain  %s\n", spread(status_ms, " ms").c_str());
  std::printf("compute_diff_stat       %s\n", spread(diff_ms, " ms").c_str());
  std::printf("collect_git_info        %s\n", spread(info_ms, " ms").c_str());
  std::printf("info / status per run   %s\n", spread(ratio, "x").c_str());
  std::printf("(%d runs; %d files, %d changed)\n", runs, files, changed);

  // Where the time goes: the two heavy git runs and the cost of any one run.
  std::vector<double> tracked_ms, others_ms, start_ms;
  for (int i = 0; i < runs; ++i) {
    tracked_ms.push_back(ms([&] { sh("git diff --numstat -M -z main -- >/dev/null", repo); }));
    others_ms.push_back(ms([&] { sh("git ls-files --others --exclude-standard -z >/dev/null", repo); }));
    start_ms.push_back(ms([&] { sh("git rev-parse --show-toplevel >/dev/null", repo); }));
  }
  std::printf("  git diff --numstat     %s\n", spread(tracked_ms, " ms").c_str());
  std::printf("  git ls-files --others  %s\n", spread(others_ms, " ms").c_str());
  std::printf("  git rev-parse          %s\n", spread(start_ms, " ms").c_str());
  fs::remove_all(dir);
  return info ? 0 : 1;
}

// Time to compute git information and diff statistics for a large working
// tree, beside `git status --porcelain` on the same tree.
//
//   ninja -C build git_bench && ./build/git_bench [files] [changed] [runs]
#include "git/diff_stat.h"
#include "git/tracker.h"
#include "platform/process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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

double best_ms(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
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

  DiffStatDto stat;
  std::optional<GitInfoDto> info;
  double status_ms = best_ms(runs, [&] { sh("git status --porcelain >/dev/null", repo); });
  double diff_ms = best_ms(runs, [&] { stat = compute_diff_stat(repo, "main"); });
  double info_ms = best_ms(runs, [&] { info = collect_git_info(repo); });

  std::printf("diff: +%lld -%lld in %lld files\n", static_cast<long long>(stat.additions),
              static_cast<long long>(stat.deletions), static_cast<long long>(stat.files));
  std::printf("git status --porcelain  %8.1f ms\n", status_ms);
  std::printf("compute_diff_stat       %8.1f ms\n", diff_ms);
  std::printf("collect_git_info        %8.1f ms\n", info_ms);
  std::printf("(best of %d runs; %d files, %d changed)\n", runs, files, changed);
  fs::remove_all(dir);
  return info ? 0 : 1;
}

// Go to File on a generated tree of 100,000 files: the cold walk of the first
// search, then warm queries on the cached list, beside `fd`/`find` and
// `fzf --filter` on the same tree when they are installed.
//
//   ninja -C build fs_bench && ./build/fs_bench [folder]
#include "fs/find.h"
#include "platform/process.h"
#include "file_tree_gen.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void time_tool(const std::string& label, const std::vector<std::string>& argv, const std::string& cwd,
               std::optional<std::string> input = std::nullopt) {
  if (tavik::find_on_path(argv[0]).empty()) {
    std::printf("%-34s not installed\n", label.c_str());
    return;
  }
  tavik::ProcessOptions o;
  o.argv = argv;
  o.cwd = cwd;
  o.stdin_data = std::move(input);
  o.max_output = 64u << 20;
  std::string error;
  auto t = Clock::now();
  auto r = tavik::run_process(o, &error);
  double ms = ms_since(t);
  size_t lines = 0;
  if (r)
    for (char c : r->out) lines += c == '\n';
  std::printf("%-34s %8.1f ms  (%zu lines)\n", label.c_str(), ms, lines);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "tavik-find-bench").string();
  if (!std::filesystem::exists(root + "/packages")) {
    auto t = Clock::now();
    tavik::bench::make_file_tree(root);
    std::printf("generated 100,000 files in %s (%.0f ms)\n", root.c_str(), ms_since(t));
  }
  // Drop the page cache's effect on the first run as far as we can: warm it once.
  time_tool("find -type f (warming the cache)", {"find", root, "-type", "f"}, root);

  tavik::fs::FileFindIndex index;
  auto t = Clock::now();
  auto rows = tavik::fs::fs_find(index, {root}, "cmpnt42", 50, false);
  std::printf("%-34s %8.1f ms  (%zu rows)\n", "fs_find cold (walk + score)", ms_since(t), rows.size());

  const char* queries[] = {"cmpnt42", "pkg7/module3/componentName97.rs", "json", "zzzz", "c"};
  for (const char* q : queries) {
    const int runs = 5;
    auto w = Clock::now();
    for (int i = 0; i < runs; ++i) rows = tavik::fs::fs_find(index, {root}, q, 50, false);
    std::string label = std::string("fs_find warm \"") + q + "\"";
    std::printf("%-34s %8.1f ms  (%zu rows)\n", label.c_str(), ms_since(w) / runs, rows.size());
  }

  time_tool("find -type f", {"find", root, "-type", "f"}, root);
  time_tool("fd --type f", {"fd", "--type", "f", "--no-ignore-vcs", ".", root}, root);
  time_tool("fdfind --type f", {"fdfind", "--type", "f", ".", root}, root);
  std::string list;
  {
    tavik::ProcessOptions o;
    o.argv = {"find", root, "-type", "f"};
    o.max_output = 64u << 20;
    std::string error;
    if (auto r = tavik::run_process(o, &error)) list = r->out;
  }
  time_tool("fzf --filter cmpnt42", {"fzf", "--filter", "cmpnt42"}, root, list);
  return 0;
}

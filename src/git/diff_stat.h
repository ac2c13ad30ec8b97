// How much work a working tree holds against its base: lines added and
// deleted in tracked files since the merge base, plus the lines of untracked
// files, and the number of files involved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

struct DiffStatDto {
  int64_t additions = 0;
  int64_t deletions = 0;
  int64_t files = 0;
  bool operator==(const DiffStatDto&) const = default;
};

// At most this many untracked files are measured per call, and none larger
// than kMaxUntrackedBytes.
inline constexpr size_t kMaxUntrackedFiles = 200;
inline constexpr int64_t kMaxUntrackedBytes = 1 << 20;

// Never fails: every git failure counts as finding nothing. `root` is the
// working tree's top folder, `base` a branch or commit name.
DiffStatDto compute_diff_stat(const std::string& root, const std::string& base);
// Its two halves, which need nothing of each other: the tracked files' diff
// since the merge base with `base`, and the untracked files.
DiffStatDto tracked_diff_stat(const std::string& root, const std::string& base);
DiffStatDto untracked_diff_stat(const std::string& root);
DiffStatDto operator+(const DiffStatDto& a, const DiffStatDto& b);

// (additions, deletions) per record of `git diff --numstat -z` output.
std::vector<std::pair<int64_t, int64_t>> parse_numstat(std::string_view output);

}  // namespace tavik

// How much work a working tree holds against its base: lines added and
// deleted in tracked files since the merge base, plus the lines of untracked
// files, and the number of files involved.
#pragma once

#include "git/cli.h"

#include <cstdint>
#include <optional>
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

// What measuring reads from the repository's config.
struct MeasureConfig {
  std::vector<std::string> filter_drivers;  // the repository's own, switched off for every diff
  std::optional<int64_t> big_file_threshold;  // none when it cannot be read
  std::optional<std::string> attributes_file;  // core.attributesFile as written, the last one
};
// The keys measure_config needs, as alternatives of an extended regular
// expression, so that one config read can serve others too.
inline constexpr const char* kMeasureConfigKeys = "filter\\.|core\\.bigfilethreshold$|core\\.attributesfile$";
// None for settings that could not be read.
MeasureConfig measure_config(const std::optional<std::vector<ConfigEntry>>& settings);
MeasureConfig read_measure_config(const std::string& root);

// The untracked files git lists (the first kMaxUntrackedFiles of them), and
// which of them git may read differently from their bytes.
struct UntrackedFiles {
  struct File {
    std::string name;
    int64_t size = 0;
    bool measured = false;  // a regular file within the size cap
  };
  std::vector<File> files;
  std::optional<std::vector<bool>> attributed;  // per measured file; none when unknown
};

// Never fails: every git failure counts as finding nothing. `root` is the
// working tree's top folder (for tracked_diff_stat any of its folders),
// `base` a branch or commit name.
DiffStatDto compute_diff_stat(const std::string& root, const std::string& base);
// Its two halves, which need nothing of each other: the tracked files' diff
// since the merge base with `base`, and the untracked files (listing them
// needs neither the config nor the top folder, so it can start first).
DiffStatDto tracked_diff_stat(const std::string& root, const std::string& base, const MeasureConfig& config);
// The untracked files' listing (names from the top folder, NUL-separated),
// from any folder of the working tree; empty when git fails.
std::string list_untracked(const std::string& folder);
// Measures the listed files: their lines are counted while git tells which
// of them have attributes; only measuring waits for the config.
DiffStatDto untracked_diff_stat(const std::string& root, const std::string& listing,
                                const std::shared_future<MeasureConfig>& config);

// The same for a known layout, which lets measuring tell from the places
// attribute files lie when none can apply to any listed file, and so spare
// the check-attr run.
DiffStatDto untracked_diff_stat(const RepoLayout& layout, const std::string& listing,
                                const std::shared_future<MeasureConfig>& config);
DiffStatDto operator+(const DiffStatDto& a, const DiffStatDto& b);

// (additions, deletions) per record of `git diff --numstat -z` output.
std::vector<std::pair<int64_t, int64_t>> parse_numstat(std::string_view output);

}  // namespace tavik

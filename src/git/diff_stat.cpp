#include "git/diff_stat.h"

#include "git/cli.h"

#include <sys/stat.h>

#include <charconv>

namespace tavik {
namespace {

int64_t read_count(std::string_view field) {
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && field.front() == '-') return 0;  // one sign only
  }
  if (field.empty()) return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return v;
}

std::vector<std::string_view> split_nul(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string_view::npos) end = s.size();
    pieces.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// One untracked file's lines; only regular files of bounded size are diffed
// (a FIFO or device would block the reader, a link is counted as itself).
std::pair<int64_t, int64_t> untracked_entry(const std::string& root, const std::string& name, bool* exists) {
  struct stat st;
  *exists = ::lstat((root + "/" + name).c_str(), &st) == 0;
  if (!*exists || !S_ISREG(st.st_mode) || st.st_size > kMaxUntrackedBytes) return {0, 0};
  auto out = run_git(root, {"diff", "--no-index", "--no-ext-diff", "--no-textconv", "--numstat", "-z", "--",
                            "/dev/null", name},
                     {0, 1});
  if (!out) return {0, 0};
  auto entries = parse_numstat(*out);
  return entries.empty() ? std::pair<int64_t, int64_t>{0, 0} : entries.front();
}

}  // namespace

std::vector<std::pair<int64_t, int64_t>> parse_numstat(std::string_view output) {
  std::vector<std::pair<int64_t, int64_t>> entries;
  auto pieces = split_nul(output);
  size_t i = 0;
  while (i < pieces.size()) {
    std::string_view piece = pieces[i];
    size_t t1 = piece.find('\t');
    size_t t2 = t1 == std::string_view::npos ? t1 : piece.find('\t', t1 + 1);
    if (piece.empty() || t2 == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string_view add = piece.substr(0, t1), del = piece.substr(t1 + 1, t2 - t1 - 1);
    if (add == "-" || del == "-") {
      entries.emplace_back(0, 0);
    } else {
      entries.emplace_back(read_count(add), read_count(del));
    }
    // A rename or copy leaves the path empty and lists old and new paths next.
    i += piece.size() == t2 + 1 ? 3 : 1;
  }
  return entries;
}

DiffStatDto compute_diff_stat(const std::string& root, const std::string& base) {
  // The base may come from repository config: never let it read as an option.
  std::string merge_base;
  if (auto out = run_git(root, {"merge-base", "--end-of-options", "HEAD", base})) merge_base = trim_space(*out);
  if (merge_base.empty()) merge_base = base;

  DiffStatDto stat;
  // A submodule's own work is not looked into: that would run git in a
  // nested repository under its own config (its filters among it).
  if (auto out = run_git(root, {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "--numstat",
                                "-M", "-z", "--end-of-options", merge_base, "--"})) {
    for (auto [a, d] : parse_numstat(*out)) {
      stat.additions += a;
      stat.deletions += d;
      ++stat.files;
    }
  }

  if (auto out = run_git(root, {"ls-files", "--others", "--exclude-standard", "-z"})) {
    size_t taken = 0;
    for (std::string_view name : split_nul(*out)) {
      if (name.empty()) continue;
      if (taken++ == kMaxUntrackedFiles) break;
      bool exists = false;
      auto entry = untracked_entry(root, std::string(name), &exists);
      if (!exists) continue;
      stat.additions += entry.first;
      ++stat.files;
    }
  }
  return stat;
}

}  // namespace tavik

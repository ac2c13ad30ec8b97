#include "git/diff_stat.h"

#include "git/cli.h"
#include "platform/file_io.h"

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

// One untracked file's lines, counted by git itself.
std::pair<int64_t, int64_t> git_untracked_lines(const std::string& root, const std::string& name) {
  auto out = run_git(root, {"diff", "--no-index", "--no-ext-diff", "--no-textconv", "--numstat", "-z", "--",
                            "/dev/null", name},
                     {0, 1});
  if (!out) return {0, 0};
  auto entries = parse_numstat(*out);
  return entries.empty() ? std::pair<int64_t, int64_t>{0, 0} : entries.front();
}

// Attributes under which git reads a file differently from its bytes (a diff
// driver, a clean filter, an encoding, end-of-line conversion): files with any
// of them set are left to git.
constexpr const char* kContentAttributes[] = {"diff", "filter", "working-tree-encoding", "text", "eol", "crlf"};

// For each name, whether git may read it differently; none when unknown.
std::optional<std::vector<bool>> attributed(const std::string& root, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"check-attr", "-z"};
  args.insert(args.end(), std::begin(kContentAttributes), std::end(kContentAttributes));
  args.push_back("--");
  args.insert(args.end(), names.begin(), names.end());
  auto out = run_git(root, args);
  if (!out) return std::nullopt;
  // Records of three pieces: path, attribute, value, in the order asked.
  auto pieces = split_nul(*out);
  const size_t per_name = std::size(kContentAttributes);
  if (pieces.size() < 3 * per_name * names.size()) return std::nullopt;
  std::vector<bool> special(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t a = 0; a < per_name; ++a) {
      size_t at = 3 * (i * per_name + a);
      if (pieces[at] != names[i]) return std::nullopt;
      if (pieces[at + 2] != "unspecified") special[i] = true;
    }
  }
  return special;
}

// Files above git's big-file threshold are binary to it without being read.
std::optional<int64_t> big_file_threshold(const std::string& root) {
  auto out = run_git(root, {"config", "--type=int", "--default=536870912", "--get", "core.bigFileThreshold"});
  if (!out) return std::nullopt;
  std::string text = trim_space(*out);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// What `git diff --no-index --numstat /dev/null <file>` counts for a new file
// of these bytes: nothing for an empty or binary one (a NUL among its first
// 8000 bytes), else one line per newline plus an unfinished last line.
int64_t numstat_lines(std::string_view data) {
  if (data.empty() || data.substr(0, 8000).find('\0') != std::string_view::npos) return 0;
  int64_t lines = 0;
  for (char c : data) lines += c == '\n';
  return lines + (data.back() != '\n');
}

struct Untracked {
  std::string name;
  int64_t size = 0;
  bool measured = false;  // a regular file within the size cap
};

// The lines of each untracked file, counted here as git would for plain
// files (one git run per file would dominate a refresh) and by git for the
// ones it may read differently.
int64_t untracked_additions(const std::string& root, const std::vector<Untracked>& files) {
  std::vector<std::string> names;
  for (const auto& f : files)
    if (f.measured) names.push_back(f.name);
  if (names.empty()) return 0;
  auto special = attributed(root, names);
  auto threshold = big_file_threshold(root);
  int64_t total = 0;
  size_t i = 0;
  for (const auto& f : files) {
    if (!f.measured) continue;
    bool has_attributes = !special || (*special)[i++];
    bool by_git = has_attributes || !threshold || f.name == "-";  // "-" is standard input to git
    if (!by_git && f.size > *threshold) continue;
    if (!by_git) {
      FileRead read = read_regular_file(root + "/" + f.name, static_cast<size_t>(kMaxUntrackedBytes));
      if (read.status == ReadStatus::Ok) {
        total += numstat_lines(read.data);
        continue;
      }
      if (read.status != ReadStatus::TooLarge) continue;  // unreadable: git would fail on it too
    }
    total += git_untracked_lines(root, f.name).first;
  }
  return total;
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

DiffStatDto tracked_diff_stat(const std::string& root, const std::string& base) {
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
  return stat;
}

DiffStatDto untracked_diff_stat(const std::string& root) {
  DiffStatDto stat;
  auto out = run_git(root, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!out) return stat;
  std::vector<Untracked> files;
  size_t taken = 0;
  for (std::string_view name : split_nul(*out)) {
    if (name.empty()) continue;
    if (taken++ == kMaxUntrackedFiles) break;
    // Only regular files of bounded size are read (a FIFO would block the
    // reader, a link is counted as itself); vanished files do not count.
    Untracked f{std::string(name)};
    struct stat st;
    if (::lstat((root + "/" + f.name).c_str(), &st) != 0) continue;
    f.size = st.st_size;
    f.measured = S_ISREG(st.st_mode) && st.st_size <= kMaxUntrackedBytes;
    files.push_back(std::move(f));
  }
  stat.additions = untracked_additions(root, files);
  stat.files = static_cast<int64_t>(files.size());
  return stat;
}

DiffStatDto operator+(const DiffStatDto& a, const DiffStatDto& b) {
  return {a.additions + b.additions, a.deletions + b.deletions, a.files + b.files};
}

DiffStatDto compute_diff_stat(const std::string& root, const std::string& base) {
  // The tracked diff and the untracked walk each take about as long as a
  // status run and need nothing of each other.
  auto untracked = git_beside([&] { return untracked_diff_stat(root); });
  DiffStatDto tracked = tracked_diff_stat(root, base);
  return tracked + untracked.get();
}

}  // namespace tavik

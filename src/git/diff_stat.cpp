#include "git/diff_stat.h"

#include "git/cli.h"
#include "platform/file_io.h"
#include "platform/process.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>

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
std::pair<int64_t, int64_t> git_untracked_lines(const std::string& root, const std::string& name,
                                                const MeasureConfig& config) {
  auto out = run_git_diff(root, {"diff", "--no-index", "--no-ext-diff", "--no-textconv", "--numstat", "-z", "--",
                                 "/dev/null", name},
                          {0, 1}, config.filter_drivers);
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

// A number as `git config --type=int` reads it: any base strtoimax takes, an
// optional k, m or g (any case) for its power of 1024, within 64 bits.
std::optional<int64_t> parse_config_int(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  intmax_t v = std::strtoimax(value->c_str(), &end, 0);
  if (errno == ERANGE) return std::nullopt;
  uint64_t factor = 0;
  std::string_view unit = end;
  if (unit.empty()) {
    factor = 1;
  } else if (unit.size() == 1) {
    char u = static_cast<char>(std::tolower(static_cast<unsigned char>(unit[0])));
    factor = u == 'k' ? 1ull << 10 : u == 'm' ? 1ull << 20 : u == 'g' ? 1ull << 30 : 0;
  }
  if (factor == 0) return std::nullopt;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  constexpr uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude != 0 && factor > max / magnitude) return std::nullopt;
  return static_cast<int64_t>(v) * static_cast<int64_t>(factor);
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

// A plain file's lines as git's numstat counts them, when it could be read.
struct CountedFile {
  ReadStatus status = ReadStatus::Error;
  int64_t lines = 0;
};
CountedFile count_untracked(const std::string& root, const UntrackedFiles::File& f) {
  FileRead read = read_regular_file(root + "/" + f.name, static_cast<size_t>(kMaxUntrackedBytes));
  return {read.status, read.status == ReadStatus::Ok ? numstat_lines(read.data) : 0};
}

// The lines of each untracked file, counted here as git would for plain
// files (one git run per file would dominate a refresh) and by git for the
// ones it may read differently. `counted` holds each measured file's count,
// made while git looked up the attributes.
int64_t untracked_additions(const std::string& root, const UntrackedFiles& found, const MeasureConfig& config,
                            const std::vector<CountedFile>& counted) {
  const auto& threshold = config.big_file_threshold;
  int64_t total = 0;
  size_t i = 0;
  for (const auto& f : found.files) {
    if (!f.measured) continue;
    size_t at = i++;
    bool has_attributes = !found.attributed || (*found.attributed)[at];
    bool by_git = has_attributes || !threshold || f.name == "-";  // "-" is standard input to git
    if (!by_git && f.size > *threshold) continue;
    if (!by_git) {
      const CountedFile& read = counted[at];
      if (read.status == ReadStatus::Ok) {
        total += read.lines;
        continue;
      }
      if (read.status != ReadStatus::TooLarge) continue;  // unreadable: git would fail on it too
    }
    total += git_untracked_lines(root, f.name, config).first;
  }
  return total;
}

DiffStatDto count_numstat(const std::string& output) {
  DiffStatDto stat;
  for (auto [a, d] : parse_numstat(output)) {
    stat.additions += a;
    stat.deletions += d;
    ++stat.files;
  }
  return stat;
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

MeasureConfig measure_config(const std::optional<std::vector<ConfigEntry>>& settings) {
  MeasureConfig config;
  if (!settings) return config;
  config.filter_drivers = repository_filter_drivers(*settings);
  // git's own default; a value git cannot read as a number anywhere makes
  // the threshold unknown, as git config then fails.
  config.big_file_threshold = int64_t{512} << 20;
  for (const auto& entry : *settings)
    if (entry.key == "core.attributesfile") config.attributes_file = entry.value.value_or("");
  for (const auto& entry : *settings) {
    if (entry.key != "core.bigfilethreshold") continue;
    auto v = parse_config_int(entry.value);
    if (!v) return {config.filter_drivers, std::nullopt, config.attributes_file};
    config.big_file_threshold = v;  // the last one counts
  }
  return config;
}

MeasureConfig read_measure_config(const std::string& root) {
  return measure_config(read_config(root, std::string("^(") + kMeasureConfigKeys + ")"));
}

DiffStatDto tracked_diff_stat(const std::string& root, const std::string& base, const MeasureConfig& config) {
  // A submodule's own work is not looked into: that would run git in a
  // nested repository under its own config (its filters among it).
  // The whole tree from any of its folders, whatever diff.relative says.
  std::vector<std::string> diff = {"diff",     "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty",
                                   "--no-relative", "--numstat", "-M", "-z"};
  auto with = [&](std::initializer_list<std::string> rest) {
    std::vector<std::string> args = diff;
    args.insert(args.end(), rest);
    return args;
  };
  // One run finds the merge base itself. It refuses a base with no merge
  // base or with several, and one that is no commit, which the separate
  // steps below handle; a base that names several revisions at once (a
  // range, "^@") it would read differently, so those skip it. The base may
  // come from repository config: never let it read as an option.
  bool one_revision = base.find('^') == std::string::npos && base.find("..") == std::string::npos;
  if (one_revision) {
    if (auto out = run_git_diff(root, with({"--merge-base", "--end-of-options", base, "--"}), {0}, config.filter_drivers))
      return count_numstat(*out);
  }
  std::string merge_base;
  if (auto out = run_git(root, {"merge-base", "--end-of-options", "HEAD", base})) merge_base = trim_space(*out);
  if (merge_base.empty()) merge_base = base;
  if (auto out = run_git_diff(root, with({"--end-of-options", merge_base, "--"}), {0}, config.filter_drivers))
    return count_numstat(*out);
  return {};
}

std::string list_untracked(const std::string& folder) {
  return run_git(folder, {"ls-files", "--others", "--exclude-standard", "-z", "--full-name", "--", ":/"}).value_or("");
}

namespace {

// The listed files with their sizes; `measured` gets the names of those read.
UntrackedFiles stat_untracked(const std::string& root, const std::string& listing, std::vector<std::string>& measured) {
  UntrackedFiles found;
  size_t taken = 0;
  for (std::string_view name : split_nul(listing)) {
    if (name.empty()) continue;
    if (taken++ == kMaxUntrackedFiles) break;
    // Only regular files of bounded size are read (a FIFO would block the
    // reader, a link is counted as itself); vanished files do not count.
    UntrackedFiles::File f{std::string(name)};
    struct stat st;
    if (::lstat((root + "/" + f.name).c_str(), &st) != 0) continue;
    f.size = st.st_size;
    f.measured = S_ISREG(st.st_mode) && st.st_size <= kMaxUntrackedBytes;
    if (f.measured) measured.push_back(f.name);
    found.files.push_back(std::move(f));
  }
  return found;
}

}  // namespace

namespace {

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// True when no attribute file that `git diff --no-index` reads can apply
// to `names` (paths from the top folder): none in the working tree on their
// way down, in the repository's info folder, the user's or the machine's.
// (It reads no index, so attribute files found only there change nothing
// it counts.) Each file's lines are then what it would count for the bytes.
// Anything unsure counts as a file.
bool no_attribute_files(const RepoLayout& layout, const std::vector<std::string>& names, const MeasureConfig& config) {
  std::set<std::string> folders;  // "" is the top folder
  for (const auto& name : names) {
    size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash);
    while (folders.insert(folder).second && !folder.empty()) {
      slash = folder.rfind('/');
      folder = slash == std::string::npos ? "" : folder.substr(0, slash);
    }
  }
  for (const auto& folder : folders)
    if (path_exists(layout.toplevel + "/" + (folder.empty() ? "" : folder + "/") + ".gitattributes")) return false;
  for (const auto& dir : {layout.git_dir, layout.common_dir})
    if (path_exists(dir + "/info/attributes")) return false;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  if (const auto& file = config.attributes_file) {
    // git reads "~/" as the home folder and a relative path from the top
    // folder, where it runs; other forms are not worked out here.
    if (file->starts_with("~/")) {
      if (env("HOME").empty() || path_exists(env("HOME") + file->substr(1))) return false;
    } else if (file->empty() || file->starts_with("~") || file->starts_with("%(")) {
      return false;
    } else if (path_exists(file->starts_with("/") ? *file : layout.toplevel + "/" + *file)) {
      return false;
    }
  } else {
    if (!env("XDG_CONFIG_HOME").empty() && path_exists(env("XDG_CONFIG_HOME") + "/git/attributes")) return false;
    if (!env("HOME").empty() && path_exists(env("HOME") + "/.config/git/attributes")) return false;
  }
  // The machine's file lies in /etc, or in etc/ beside the installed git's
  // bin/ folder.
  if (path_exists("/etc/gitattributes")) return false;
  std::string git = canonicalize_or_keep(find_on_path("git"));
  for (int up = 0; up < 2 && git.rfind('/') != std::string::npos; ++up) git.resize(git.rfind('/'));
  return !path_exists(git + "/etc/gitattributes");
}

// Measures the listed files: their lines are counted while git tells which
// of them have attributes (or, with `no_attributes`, while it is made sure
// none can have any).
DiffStatDto measure_untracked(const std::string& root, const std::string& listing,
                              const std::shared_future<MeasureConfig>& config,
                              const std::function<bool(const std::vector<std::string>&)>& no_attributes) {
  std::vector<std::string> measured;
  UntrackedFiles found = stat_untracked(root, listing, measured);
  // git tells which files have attributes while their lines are counted
  // here; the few that turn out to need git are then left to it.
  std::optional<std::future<std::optional<std::vector<bool>>>> attributes;
  if (!measured.empty()) {
    attributes = git_beside([&]() -> std::optional<std::vector<bool>> {
      if (no_attributes && no_attributes(measured)) return std::vector<bool>(measured.size(), false);
      return attributed(root, measured);
    });
  }
  std::vector<CountedFile> counted;
  for (const auto& f : found.files) {
    if (!f.measured) continue;
    counted.push_back(f.name == "-" ? CountedFile{} : count_untracked(root, f));
  }
  if (attributes) found.attributed = attributes->get();
  DiffStatDto stat;
  stat.additions = untracked_additions(root, found, config.get(), counted);
  stat.files = static_cast<int64_t>(found.files.size());
  return stat;
}

}  // namespace

DiffStatDto untracked_diff_stat(const std::string& root, const std::string& listing,
                                const std::shared_future<MeasureConfig>& config) {
  return measure_untracked(root, listing, config, nullptr);
}

DiffStatDto untracked_diff_stat(const RepoLayout& layout, const std::string& listing,
                                const std::shared_future<MeasureConfig>& config) {
  return measure_untracked(layout.toplevel, listing, config, [&](const std::vector<std::string>& names) {
    return no_attribute_files(layout, names, config.get());
  });
}

DiffStatDto operator+(const DiffStatDto& a, const DiffStatDto& b) {
  return {a.additions + b.additions, a.deletions + b.deletions, a.files + b.files};
}

namespace {

// The layout of a main working tree whose top folder is `root`, when git
// finds its repository in root/.git (nothing in the environment points it
// elsewhere); none otherwise.
std::optional<RepoLayout> main_tree_layout(const std::string& root) {
  for (const char* name : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE"})
    if (std::getenv(name)) return std::nullopt;
  struct stat st;
  if (::lstat((root + "/.git").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return RepoLayout{root, root + "/.git", root + "/.git", false};
}

}  // namespace

DiffStatDto compute_diff_stat(const std::string& root, const std::string& base) {
  // The untracked files are listed while the config is read and the tracked
  // diff runs; only their measuring waits for the config.
  auto config = git_beside([&] { return read_measure_config(root); }).share();
  auto untracked = git_beside([&root, config] {
    std::string listing = list_untracked(root);
    if (auto layout = main_tree_layout(root)) return untracked_diff_stat(*layout, listing, config);
    return untracked_diff_stat(root, listing, config);
  });
  DiffStatDto tracked = tracked_diff_stat(root, base, config.get());
  return tracked + untracked.get();
}

}  // namespace tavik

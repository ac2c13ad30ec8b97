#include "git/cli.h"

#include "core/utf8.h"
#include "platform/process.h"

#include <climits>
#include <cstdlib>
#include <string_view>

namespace tavik {

ProcessSlots::Lease ProcessSlots::take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return running_ < limit_; });
  ++running_;
  return Lease(*this);
}

void ProcessSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  freed_.notify_one();
}

namespace {

ProcessSlots& git_slots() {
  static ProcessSlots slots(kGitSlots);
  return slots;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string trim_space(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

namespace {

// Settings that keep every program a repository could name from starting: no
// fsmonitor hook, no pager, and no transport (a partial clone would fetch a
// missing object through its remote's command or ssh). Diffs also switch off
// external diff and textconv drivers through their own options.
const std::vector<std::pair<std::string, std::string>>& fixed_settings() {
  static const std::vector<std::pair<std::string, std::string>> settings = [] {
    std::vector<std::pair<std::string, std::string>> s = {
        {"core.quotePath", "false"}, {"core.fsmonitor", "false"}, {"protocol.allow", "never"},
        {"core.sshCommand", "false"}, {"credential.helper", ""}};
    for (const char* name : {"ext", "fd", "file", "git", "ssh", "http", "https", "ftp", "ftps"})
      s.emplace_back(std::string("protocol.") + name + ".allow", "never");
    return s;
  }();
  return settings;
}

std::optional<std::string> run_git_with(const std::string& cwd, const std::vector<std::string>& args,
                                        const std::vector<int>& accepted,
                                        const std::vector<std::pair<std::string, std::string>>& settings) {
  if (cwd.empty()) return std::nullopt;  // no folder to run in, as a missing one
  ProcessOptions o;
  o.argv = {"git", "--no-pager"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = cwd;
  // Pathspec magic (":/" for the whole tree) means what it says, whatever
  // the user's environment asks of their own git runs.
  o.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "false"},
           {"SSH_ASKPASS", "false"},    {"GIT_LITERAL_PATHSPECS", "0"}};
  // Settings go through the environment, where a key is never split at an
  // "=" (a driver name may hold one); after any the user's environment set.
  unsigned first = 0;
  if (const char* count = std::getenv("GIT_CONFIG_COUNT")) first = static_cast<unsigned>(std::strtoul(count, nullptr, 10));
  unsigned n = first;
  for (const auto* list : {&fixed_settings(), &settings}) {
    for (const auto& [key, value] : *list) {
      o.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(n), key);
      o.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(n), value);
      ++n;
    }
  }
  o.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
  o.capture_stderr = false;
  auto lease = git_slots().take();
  std::string error;
  auto r = run_process(o, &error);
  if (!r || r->signal != 0) return std::nullopt;
  bool ok = false;
  for (int code : accepted) ok = ok || code == r->exit_code;
  if (!ok) return std::nullopt;
  return utf8::lossy(r->out);
}

}  // namespace

std::optional<std::vector<ConfigEntry>> read_config(const std::string& cwd, const std::string& pattern) {
  auto out = run_git_with(cwd, {"config", "-z", "--show-scope", "--get-regexp", pattern}, {0, 1}, {});
  if (!out) return std::nullopt;
  // Records: scope NUL key [LF value] NUL.
  std::vector<ConfigEntry> entries;
  std::string_view text = *out;
  while (!text.empty()) {
    size_t scope_end = text.find('\0');
    if (scope_end == std::string_view::npos) break;
    ConfigEntry entry;
    entry.scope = text.substr(0, scope_end);
    text.remove_prefix(scope_end + 1);
    size_t record_end = text.find('\0');
    std::string_view record = text.substr(0, record_end);
    text.remove_prefix(record_end == std::string_view::npos ? text.size() : record_end + 1);
    size_t newline = record.find('\n');
    entry.key = record.substr(0, newline);
    if (newline != std::string_view::npos) entry.value = std::string(record.substr(newline + 1));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> repository_filter_drivers(const std::vector<ConfigEntry>& settings) {
  std::vector<std::string> names;
  for (const auto& entry : settings) {
    std::string_view key = entry.key;
    if (!key.starts_with("filter.")) continue;
    // What the user's own or the machine's config sets up (Git LFS) stays.
    if (entry.scope == "system" || entry.scope == "global") continue;
    size_t last_dot = key.rfind('.');
    if (last_dot == std::string_view::npos || last_dot <= 7) continue;
    std::string name(key.substr(7, last_dot - 7));
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> repository_filter_drivers(const std::string& cwd) {
  return repository_filter_drivers(read_config(cwd, "^filter\\.").value_or(std::vector<ConfigEntry>{}));
}

std::optional<std::string> run_git_diff(const std::string& cwd, const std::vector<std::string>& args,
                                        const std::vector<int>& accepted,
                                        const std::vector<std::string>& filter_drivers) {
  // A diff reads working-tree files through the filter drivers the tree's
  // attributes name. A driver the repository's own config defines is a
  // program the repository chose: switch it off (the file is then diffed as
  // it is on disk).
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& name : filter_drivers) {
    for (const char* field : {"clean", "smudge", "process"}) settings.emplace_back("filter." + name + "." + field, "");
    settings.emplace_back("filter." + name + ".required", "false");
  }
  // Whatever the user's config says, the working tree's files are looked at
  // by several threads, as git status does.
  settings.emplace_back("core.preloadIndex", "true");
  return run_git_with(cwd, args, accepted, settings);
}

std::optional<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args,
                                   const std::vector<int>& accepted) {
  if (!args.empty() && args.front() == "diff") return run_git_diff(cwd, args, accepted, repository_filter_drivers(cwd));
  return run_git_with(cwd, args, accepted, {});
}

namespace {

// rev-parse's answer, one line per question asked (a CR before an LF dropped).
std::vector<std::string> output_lines(std::string text) {
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The layout from the answers to --show-toplevel, --absolute-git-dir and
// --git-common-dir, in that order, asked in `cwd`.
std::optional<RepoLayout> parse_layout(const std::vector<std::string>& lines, const std::string& cwd) {
  if (lines.size() < 3 || lines[0].empty() || lines[1].empty() || lines[2].empty()) return std::nullopt;
  std::string common = lines[2];
  if (common.front() != '/') {
    std::string base = cwd;
    while (!base.empty() && base.back() == '/') base.pop_back();
    common = base + "/" + common;
  }
  RepoLayout layout;
  layout.toplevel = lines[0];
  layout.git_dir = canonicalize_or_keep(lines[1]);
  layout.common_dir = canonicalize_or_keep(common);
  layout.is_linked_worktree = layout.git_dir != layout.common_dir;
  return layout;
}

}  // namespace

std::optional<RepoLayout> resolve_repo_layout(const std::string& cwd) {
  auto out = run_git(cwd, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"});
  if (!out) return std::nullopt;
  return parse_layout(output_lines(*out), cwd);
}

RepoHead resolve_repo_head(const std::string& cwd) {
  // A branch's name comes out of rev-parse as symbolic-ref --short gives it
  // (both shorten it the same way when told "loose"). A detached or unborn
  // head, or a head git cannot read, gets the two separate answers.
  auto out = run_git(cwd, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir",
                           "--abbrev-ref=loose", "HEAD"});
  if (out) {
    auto lines = output_lines(*out);
    if (lines.size() == 4 && !lines[3].empty() && lines[3] != "HEAD") {
      if (auto layout = parse_layout(lines, cwd)) return {std::move(layout), lines[3]};
    }
  }
  RepoHead head{resolve_repo_layout(cwd), "HEAD"};
  if (head.layout) head.branch = current_branch(cwd);
  return head;
}

std::string current_branch(const std::string& cwd) {
  if (auto out = run_git(cwd, {"symbolic-ref", "--short", "HEAD"})) return trim_space(*out);
  if (auto out = run_git(cwd, {"rev-parse", "--short", "HEAD"})) return trim_space(*out);
  return "HEAD";
}

std::string canonicalize_or_keep(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out = utf8::lossy(resolved);
  std::free(resolved);
  return out;
}

}  // namespace tavik

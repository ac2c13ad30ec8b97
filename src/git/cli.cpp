#include "git/cli.h"

#include "platform/process.h"
#include "util/utf8.h"

#include <climits>
#include <cstdlib>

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

std::optional<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args,
                                   const std::vector<int>& accepted) {
  ProcessOptions o;
  // A repository's config must not make us run its programs: no fsmonitor
  // hook (diffs also switch off external diff and textconv drivers).
  o.argv = {"git", "-c", "core.quotePath=false", "-c", "core.fsmonitor=false"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  if (cwd.empty()) return std::nullopt;  // no folder to run in, as a missing one
  o.cwd = cwd;
  o.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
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

std::optional<RepoLayout> resolve_repo_layout(const std::string& cwd) {
  auto out = run_git(cwd, {"rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"});
  if (!out) return std::nullopt;
  std::string text = *out;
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

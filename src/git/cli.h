// The one way the program runs git: a bounded number of processes at once,
// no prompts, no optional locks, no repository-configured helper programs.
// Also the first two questions asked about a folder: where its repository
// lies and which branch its working tree is on.
#pragma once

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

// A process-wide limit on children of one kind: take() blocks until a slot is
// free; the slot comes back when the lease is destroyed, on every path.
class ProcessSlots {
 public:
  explicit ProcessSlots(unsigned limit) : limit_(limit) {}
  ProcessSlots(const ProcessSlots&) = delete;
  ProcessSlots& operator=(const ProcessSlots&) = delete;

  class Lease {
   public:
    explicit Lease(ProcessSlots& slots) : slots_(&slots) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { slots_->release(); }

   private:
    ProcessSlots* slots_;
  };

  [[nodiscard]] Lease take();

 private:
  void release();

  const unsigned limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned running_ = 0;
};

// At most this many git processes run at the same moment in the process.
inline constexpr unsigned kGitSlots = 4;

// Runs git in `cwd` and answers its standard output (the first 8 MiB, decoded
// lossily), or none when git cannot start or exits with a code not in
// `accepted`. Blocks while all slots are taken.
std::optional<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args,
                                   const std::vector<int>& accepted = {0});

// Runs a diff with the filter drivers in `filter_drivers` switched off (the
// ones repository_filter_drivers answers), without asking git for them again.
std::optional<std::string> run_git_diff(const std::string& cwd, const std::vector<std::string>& args,
                                        const std::vector<int>& accepted,
                                        const std::vector<std::string>& filter_drivers);

// One setting as `git config -z --show-scope --get-regexp` lists it; no value
// for a key written without "=".
struct ConfigEntry {
  std::string scope;
  std::string key;  // section and variable in lower case, subsection as written
  std::optional<std::string> value;
};

// Every setting whose key matches the extended regular expression `pattern`,
// in git's order; none when git fails.
std::optional<std::vector<ConfigEntry>> read_config(const std::string& cwd, const std::string& pattern);

// The names of the filter drivers that config other than the user's own or
// the machine's defines for the repository at `cwd`.
std::vector<std::string> repository_filter_drivers(const std::string& cwd);
// The same, picked from settings already read (others are passed over).
std::vector<std::string> repository_filter_drivers(const std::vector<ConfigEntry>& settings);

struct RepoLayout {
  std::string toplevel;  // as git printed it; the repository key
  std::string git_dir;   // canonical; a linked worktree's own folder under the common dir
  std::string common_dir;  // canonical; shared by all worktrees
  bool is_linked_worktree = false;  // git_dir and common_dir differ as texts
};

// None outside a repository, in a bare one, or when git fails.
std::optional<RepoLayout> resolve_repo_layout(const std::string& cwd);

// The branch name, else the short commit id of a detached head, else "HEAD".
std::string current_branch(const std::string& cwd);

// Both answers, from one git run when the head is a branch.
struct RepoHead {
  std::optional<RepoLayout> layout;
  std::string branch;  // as current_branch; "HEAD" when there is no layout
};
RepoHead resolve_repo_head(const std::string& cwd);

// `text` without ASCII white space at either end.
std::string trim_space(const std::string& text);

// The resolved absolute form of a path, or the path itself when it cannot be
// resolved.
std::string canonicalize_or_keep(const std::string& path);

// Runs independent git work on a thread of its own, so its git runs overlap
// the caller's; when no thread can be started it runs on the caller's
// thread at get().
template <class F>
auto git_beside(F&& work) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<F>(work));
}

}  // namespace tavik

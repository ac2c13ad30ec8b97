// Keeps the git state of every repository a terminal session stands in up to
// date and tells the sessions when it changes.
//
// Sessions subscribe by folder; all sessions inside one working tree share one
// tracked repository with a thread of its own. That thread recomputes on
// request (file changes in the repository, a finished shell command, the file
// watcher) and calls the subscribers only when the result differs from the
// last one sent. Subscribers are always called with no tracker lock held, so
// they may take other services' locks (the session registry's).
#pragma once

#include "git/cli.h"
#include "git/diff_stat.h"
#include "platform/app.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

struct WorktreeDto {
  std::string root;    // as git prints it
  std::string branch;  // without "refs/heads/"; 7 characters of the commit when detached
  bool is_main = false;
  bool is_current = false;
  bool operator==(const WorktreeDto&) const = default;
};

// What the page learns about a session's repository.
struct GitInfoDto {
  std::string root;  // the working tree's top folder as git printed it
  std::string repo_name;
  std::string branch;
  bool is_worktree = false;
  std::string label;  // the folder name for a linked worktree, else the branch
  std::string base;   // what the diff is measured against
  DiffStatDto diff;
  std::vector<WorktreeDto> worktrees;
  bool operator==(const GitInfoDto&) const = default;
};

// JSON with the page's camelCase keys in the records' order:
// {root, repoName, branch, isWorktree, label, base, diff{additions, deletions,
// files}, worktrees[{root, branch, isMain, isCurrent}]}.
void to_json(Json& j, const DiffStatDto& d);
void to_json(Json& j, const WorktreeDto& w);
void to_json(Json& j, const GitInfoDto& g);
// null for none.
Json git_info_json(const std::optional<GitInfoDto>& g);

GitInfoDto clone_git_info(const GitInfoDto& g);

// The full state of the repository of `cwd`; none outside every repository.
// Runs git on the calling thread.
std::optional<GitInfoDto> collect_git_info(const std::string& cwd);
// Every non-bare worktree of the repository, in git's order; empty when git
// fails. `toplevel` marks the current one.
std::vector<WorktreeDto> list_worktrees(const std::string& toplevel);
// Parses `git worktree list --porcelain` output.
std::vector<WorktreeDto> parse_worktree_porcelain(const std::string& output, const std::string& toplevel);
// The text after the last "/" once trailing "/" are gone; the input itself
// when that is empty.
std::string path_basename(const std::string& path);

// How much a refresh recomputes. Requests queued while the thread works are
// served together: Stop ends it, Full covers the others, Diff and Worktrees
// together recompute both.
enum class GitRefreshLevel : uint8_t {
  Diff = 0,       // the diff statistics only
  Full = 1,       // everything
  Worktrees = 2,  // the worktree list only
  Stop = 3,       // ends the repository's thread
};

// Receives every changed state of the repository; none means there is no git
// information (the repository vanished or git failed). Called on the
// repository's thread, and once on the subscribing thread when the repository
// already has a state.
using GitSubscriber = std::function<void(std::optional<GitInfoDto>)>;

class GitTracker;

// One subscriber's registration. Move-only; destroying it unsubscribes, which
// ends the repository's thread when it was the last one. The caller must hold
// no lock that a subscriber takes while it is destroyed.
class GitSubscription {
 public:
  GitSubscription(GitSubscription&& other) noexcept;
  GitSubscription& operator=(GitSubscription&& other) noexcept;
  GitSubscription(const GitSubscription&) = delete;
  GitSubscription& operator=(const GitSubscription&) = delete;
  ~GitSubscription();

  // Asks the repository's thread to recompute; never blocks. Ignored once the
  // thread has ended.
  void request_refresh(GitRefreshLevel level) const;

  const std::string& key() const { return key_; }  // the repository's top folder
  uint64_t subscriber_id() const { return id_; }

  struct Repo;  // the tracked repository (internal)

 private:
  friend class GitTracker;
  GitSubscription(std::shared_ptr<Repo> repo, std::string key, std::shared_ptr<void> tracker, uint64_t id);
  void release();

  std::shared_ptr<Repo> repo_;
  std::string key_;
  std::shared_ptr<void> tracker_;  // keeps the tracker's table alive
  uint64_t id_ = 0;
};

// The process-wide service. Constructed empty; shared by reference (register
// it with App::manage as a shared_ptr).
class GitTracker {
 public:
  GitTracker();
  GitTracker(const GitTracker&) = delete;
  GitTracker& operator=(const GitTracker&) = delete;
  ~GitTracker();

  // Subscribes to the repository of `cwd`; none when it lies in no repository.
  // Runs git on the calling thread.
  std::optional<GitSubscription> subscribe(const std::string& cwd, GitSubscriber subscriber);
  // The same for a layout the caller has already resolved.
  GitSubscription subscribe(const RepoLayout& layout, GitSubscriber subscriber);

  // Asks every tracked repository whose top folder is `folder`, contains it
  // or lies inside it for a diff refresh. Never blocks on git.
  void refresh_related_repos(const std::string& folder);
  void refresh_diff_under(const std::string& root) { refresh_related_repos(root); }

  // For tests: repositories tracked now, and repository threads still running.
  size_t tracked_repos() const;
  size_t running_threads() const;

  struct Table;  // internal

 private:
  std::shared_ptr<Table> table_;
};

// Free forms of the operations above.
std::optional<GitSubscription> subscribe_git(GitTracker& tracker, const std::string& cwd, GitSubscriber subscriber);
GitSubscription subscribe_git(GitTracker& tracker, const RepoLayout& layout, GitSubscriber subscriber);
void request_git_refresh(const GitSubscription& subscription, GitRefreshLevel level);
void refresh_related_repos(GitTracker& tracker, const std::string& folder);

// Which refresh a changed path inside a watched repository asks for; none
// when it needs no work.
std::optional<GitRefreshLevel> classify_git_change(const std::string& path, const std::string& toplevel,
                                                   const std::string& git_dir, const std::string& common_dir);

// True when a path relative to the working tree has a build or dependency
// folder component whose changes never affect what the page shows.
bool is_ignored_work_path(const std::string& relative);

}  // namespace tavik

#include "git/tracker.h"

#include "fs/inotify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>

namespace tavik {

// ---- Records --------------------------------------------------------------

void to_json(Json& j, const DiffStatDto& d) {
  j = Json{{"additions", d.additions}, {"deletions", d.deletions}, {"files", d.files}};
}

void to_json(Json& j, const WorktreeDto& w) {
  j = Json{{"root", w.root}, {"branch", w.branch}, {"isMain", w.is_main}, {"isCurrent", w.is_current}};
}

void to_json(Json& j, const GitInfoDto& g) {
  j = Json{{"root", g.root},   {"repoName", g.repo_name}, {"branch", g.branch}, {"isWorktree", g.is_worktree},
           {"label", g.label}, {"base", g.base},          {"diff", g.diff},     {"worktrees", g.worktrees}};
}

Json git_info_json(const std::optional<GitInfoDto>& g) { return g ? Json(*g) : Json(nullptr); }

GitInfoDto clone_git_info(const GitInfoDto& g) { return g; }

// ---- Git information ------------------------------------------------------

namespace {

std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + sep.size();
  }
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t taken = 0; i < s.size() && taken < n; ++taken) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Base keys in order of preference. git prints config variable names in
// lower case, so they are matched without regard to case.
constexpr const char* kBaseKeys[] = {"tavik-base", "base", "vuvuBase"};

// The settings collect_git_info needs, from one git run: every branch's
// base keys (whatever the current branch), and what measuring needs.
struct RepoSettings {
  std::optional<std::string> base_keys;  // "key value" lines, as `git config --get-regexp` prints them
  MeasureConfig measure;
};

RepoSettings read_repo_settings(const std::string& toplevel) {
  auto entries = read_config(
      toplevel, std::string("^(branch\\..*\\.(tavik-base|base|vuvubase)$|") + kMeasureConfigKeys + ")");
  RepoSettings settings;
  settings.measure = measure_config(entries);
  if (!entries) return settings;
  std::string lines;
  for (const auto& entry : *entries) {
    if (!starts_with(entry.key, "branch.")) continue;
    lines += entry.key;
    if (entry.value) lines += " " + *entry.value;
    lines += "\n";
  }
  if (!lines.empty()) settings.base_keys = std::move(lines);
  return settings;
}

std::optional<std::string> configured_base(const std::optional<std::string>& out, const std::string& branch) {
  if (!out) return std::nullopt;
  std::optional<std::string> found[std::size(kBaseKeys)];
  for (std::string line : split(*out, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    std::string prefix = "branch." + branch + ".";
    if (key.size() < 7 || !starts_with(key, prefix)) continue;
    std::string name = key.substr(prefix.size());
    for (size_t k = 0; k < std::size(kBaseKeys); ++k) {
      if (!found[k] && strcasecmp(name.c_str(), kBaseKeys[k]) == 0) found[k] = line.substr(space + 1);
    }
  }
  for (auto& f : found)
    if (f) return f;
  return std::nullopt;
}

std::optional<std::string> origin_head(const std::string& toplevel) {
  return run_git(toplevel, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
}

bool has_branch(const std::string& toplevel, const std::string& name) {
  return run_git(toplevel, {"show-ref", "--verify", "--quiet", "refs/heads/" + name}).has_value();
}

// `config` is the base keys' lines; `branch` and `origin` answer the
// current branch and origin_head, asked only when the answer depends on them.
// None when the base is whichever of "main", "master" and "HEAD" exists first.
template <class Branch, class Origin>
std::optional<std::string> named_base(const std::optional<std::string>& config, Branch branch, Origin origin) {
  if (config)
    if (auto b = configured_base(config, branch())) return b;
  if (auto o = origin()) return trim_space(*o);
  return std::nullopt;
}

std::string fallback_base(const std::string& toplevel, bool has_main) {
  if (has_main) return "main";
  if (has_branch(toplevel, "master")) return "master";
  return "HEAD";
}

}  // namespace

std::string path_basename(const std::string& path) {
  std::string s = path;
  while (!s.empty() && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  return last.empty() ? path : last;
}

std::vector<WorktreeDto> parse_worktree_porcelain(const std::string& output, const std::string& toplevel) {
  std::vector<WorktreeDto> out;
  size_t number = 0;
  for (const std::string& raw : split(output, "\n\n")) {
    std::string record = trim_space(raw);
    if (record.empty()) continue;
    bool is_main = number++ == 0;
    std::string path, head, branch;
    bool bare = false, detached = false;
    for (const std::string& line : split(record, "\n")) {
      if (starts_with(line, "worktree ")) {
        path = line.substr(9);
      } else if (starts_with(line, "HEAD ")) {
        head = line.substr(5);
      } else if (starts_with(line, "branch ")) {
        branch = line.substr(7);
        if (starts_with(branch, "refs/heads/")) branch = branch.substr(11);
      } else if (line == "bare") {
        bare = true;
      } else if (line == "detached") {
        detached = true;
      }
    }
    if (path.empty() || bare) continue;
    if (branch.empty() && detached) branch = first_chars(head, 7);
    out.push_back(WorktreeDto{path, branch, is_main, path == toplevel});
  }
  return out;
}

std::vector<WorktreeDto> list_worktrees(const std::string& toplevel) {
  auto out = run_git(toplevel, {"worktree", "list", "--porcelain"});
  if (!out) return {};
  return parse_worktree_porcelain(*out, toplevel);
}

std::optional<GitInfoDto> collect_git_info(const std::string& cwd) {
  // Two chains, each about as long as git status: the tracked diff (it
  // looks at every tracked file) and the untracked files' listing, then
  // their attributes. Both start at once, from any folder of the working
  // tree. The first four git runs are the listing, the config, the layout
  // with the branch, and the remote's default branch: the diff needs only
  // those (the branch only when some branch has a base key). Whether "main"
  // exists follows the remote's default branch on its thread, and is asked
  // only when there is no such default.
  auto settings = git_beside([&] { return read_repo_settings(cwd); }).share();
  auto listed = git_beside([&] { return list_untracked(cwd); });
  auto head = git_beside([&] { return resolve_repo_head(cwd); }).share();
  std::promise<std::optional<std::string>> origin_found;
  std::future<std::optional<std::string>> origin = origin_found.get_future();
  auto has_main = git_beside([&] {
    auto found = origin_head(cwd);
    bool named = found.has_value();
    origin_found.set_value(std::move(found));
    return !named && has_branch(cwd, "main");
  });
  // Run on this thread (no thread could be started), they answer only here.
  if (head.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) head.wait();
  if (has_main.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) has_main.wait();
  auto layout = std::async(std::launch::deferred, [head] { return head.get().layout; }).share();
  auto measure = std::async(std::launch::deferred, [settings] { return settings.get().measure; }).share();
  auto untracked = git_beside([layout, &listed, measure] {
    return layout.get() ? untracked_diff_stat(*layout.get(), listed.get(), measure) : DiffStatDto{};
  });
  auto worktrees = git_beside([layout] {
    return layout.get() ? list_worktrees(layout.get()->toplevel) : std::vector<WorktreeDto>{};
  });
  GitInfoDto info;
  // Without a configured base or a remote default, the base is most likely
  // "main": the diff starts with it rather than after asking, and is made
  // again should there be no such branch.
  auto named = named_base(
      settings.get().base_keys, [&] { return head.get().branch; }, [&] { return origin.get(); });
  info.base = named ? *named : "main";
  DiffStatDto tracked = tracked_diff_stat(cwd, info.base, measure.get());
  if (!named && !has_main.get()) {
    info.base = fallback_base(cwd, false);
    tracked = tracked_diff_stat(cwd, info.base, measure.get());
  }
  info.branch = head.get().branch;
  if (!layout.get()) return std::nullopt;
  const RepoLayout* found = &*layout.get();
  info.root = found->toplevel;
  info.diff = tracked + untracked.get();
  info.worktrees = worktrees.get();
  auto main = std::find_if(info.worktrees.begin(), info.worktrees.end(), [](auto& w) { return w.is_main; });
  if (main != info.worktrees.end()) {
    info.repo_name = path_basename(main->root);
  } else {
    std::string s = found->common_dir;
    for (;;) {
      while (!s.empty() && s.back() == '/') s.pop_back();
      if (s.size() >= 5 && s.compare(s.size() - 5, 5, "/.git") == 0) {
        s.resize(s.size() - 5);
      } else {
        break;
      }
    }
    info.repo_name = path_basename(s.empty() ? found->common_dir : s);
  }
  info.is_worktree = found->is_linked_worktree;
  info.label = found->is_linked_worktree ? path_basename(info.root) : info.branch;
  return info;
}

// ---- Change classification ------------------------------------------------

namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  for (std::string& part : split(path, "/"))
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  return out;
}

// True when `inner` is `outer` or lies below it, comparing whole components.
bool path_within(const std::string& inner, const std::string& outer) {
  if (inner.starts_with('/') != outer.starts_with('/')) return false;
  auto i = components(inner), o = components(outer);
  return o.size() <= i.size() && std::equal(o.begin(), o.end(), i.begin());
}

}  // namespace

bool is_ignored_work_path(const std::string& relative) {
  static const std::string kIgnored[] = {"dist", "build", ".venv", "node_modules", "target", ".cache", "__pycache__",
                                         ".next"};
  for (const std::string& part : split(relative, "/")) {
    if (std::find(std::begin(kIgnored), std::end(kIgnored), part) != std::end(kIgnored)) return true;
  }
  return false;
}

std::optional<GitRefreshLevel> classify_git_change(const std::string& path, const std::string& toplevel,
                                                   const std::string& git_dir, const std::string& common_dir) {
  using L = GitRefreshLevel;
  if (path == git_dir + "/HEAD" || path == git_dir + "/index" || starts_with(path, git_dir + "/refs/")) return L::Full;
  if (path == common_dir + "/packed-refs" || starts_with(path, common_dir + "/refs/")) return L::Full;
  if (starts_with(path, common_dir + "/worktrees/")) return L::Worktrees;
  // Inside the git folders, but not beside them: .gitignore and .github/
  // are work files.
  auto inside = [&](const std::string& dir) { return path == dir || starts_with(path, dir + "/"); };
  if (inside(git_dir) || inside(common_dir)) return std::nullopt;
  if (!starts_with(path, toplevel)) return std::nullopt;
  if (is_ignored_work_path(path.substr(toplevel.size()))) return std::nullopt;
  return L::Diff;
}

// ---- The tracker ----------------------------------------------------------

namespace {

// What the requests queued since the last wake-up ask for, together. A Full
// covers the partial levels; a Diff and a Worktrees request both stay, so
// that no request is lost to another (a plain maximum of the levels would let
// a worktree change hide a branch switch).
struct PendingRefresh {
  bool stop = false, full = false, diff = false, worktrees = false;
};

// The unbounded channel of refresh levels to one repository's thread.
class RefreshChannel {
 public:
  void send(GitRefreshLevel level) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      any_ = true;
      switch (level) {
        case GitRefreshLevel::Stop: pending_.stop = true; break;
        case GitRefreshLevel::Full: pending_.full = true; break;
        case GitRefreshLevel::Diff: pending_.diff = true; break;
        case GitRefreshLevel::Worktrees: pending_.worktrees = true; break;
      }
    }
    ready_.notify_one();
  }
  bool stopping() {
    std::lock_guard lock(mutex_);
    return closed_ || pending_.stop;
  }
  // Blocks until a request arrives and takes every one queued.
  PendingRefresh receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return any_; });
    PendingRefresh taken = pending_;
    pending_ = {};
    any_ = false;
    if (taken.stop) closed_ = true;
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  PendingRefresh pending_;
  bool any_ = false;
  bool closed_ = false;
};

}  // namespace

struct GitSubscription::Repo {
  explicit Repo(RepoLayout l) : layout(std::move(l)), channel(std::make_shared<RefreshChannel>()) {}

  const RepoLayout layout;  // layout.toplevel is the key and the folder of every git run
  const std::shared_ptr<RefreshChannel> channel;

  std::mutex subscribers_mutex;
  std::map<uint64_t, GitSubscriber> subscribers;

  std::mutex snapshot_mutex;
  std::optional<GitInfoDto> snapshot;

  std::atomic<uint64_t> next_id{0};

  std::mutex watcher_mutex;
  std::unique_ptr<fs::Notifier> watcher;
};

using Repo = GitSubscription::Repo;

struct GitTracker::Table {
  struct Entry {
    std::shared_ptr<Repo> repo;
    uint64_t count = 0;
  };
  mutable std::mutex mutex;
  std::map<std::string, Entry> entries;
  std::atomic<size_t> threads{0};
};

namespace {

std::unique_ptr<fs::Notifier> watch_repo(const std::shared_ptr<RefreshChannel>& channel, const RepoLayout& layout);

void run_repo_tracker(const std::shared_ptr<Repo>& repo) {
  const std::string& root = repo->layout.toplevel;
  bool lost = false;  // the last computation found no repository
  for (;;) {
    PendingRefresh want = repo->channel->receive();
    if (want.stop) return;
    std::optional<GitInfoDto> prev;
    {
      std::lock_guard lock(repo->snapshot_mutex);
      prev = repo->snapshot;
    }
    std::optional<GitInfoDto> next;
    if (!prev || want.full) {
      next = collect_git_info(root);
    } else {
      next = prev;
      if (want.diff) next->diff = compute_diff_stat(root, prev->base);
      if (want.worktrees) next->worktrees = list_worktrees(root);
    }
    if (!next) lost = true;
    if (lost && next && !repo->channel->stopping()) {
      // The repository was made again where it was: the old watches went with
      // the old folders. Watch the new ones, then look once more, so a change
      // made while this computation ran (a commit still being written) is seen.
      lost = false;
      auto notifier = watch_repo(repo->channel, repo->layout);
      {
        std::lock_guard w(repo->watcher_mutex);
        std::swap(notifier, repo->watcher);
      }
      notifier.reset();
      repo->channel->send(GitRefreshLevel::Full);
    }
    if (prev == next) continue;
    {
      std::lock_guard lock(repo->snapshot_mutex);
      repo->snapshot = next;
    }
    std::vector<GitSubscriber> subscribers;
    {
      std::lock_guard lock(repo->subscribers_mutex);
      for (auto& [id, s] : repo->subscribers) subscribers.push_back(s);
    }
    for (auto& s : subscribers) s(next);
  }
}

// Runs on the shared notifier thread: only classifies and sends.
void git_watch_callback(const std::shared_ptr<RefreshChannel>& channel, const RepoLayout& layout,
                        const std::vector<fs::NotifierEvent>& batch) {
  for (const fs::NotifierEvent& e : batch) {
    if (e.error || e.notice.rescan) {
      channel->send(GitRefreshLevel::Full);
      continue;
    }
    if (e.notice.kind == fs::NoticeKind::Access) continue;
    for (const std::string& path : e.notice.paths) {
      if (auto level = classify_git_change(path, layout.toplevel, layout.git_dir, layout.common_dir))
        channel->send(*level);
    }
  }
}

std::unique_ptr<fs::Notifier> watch_repo(const std::shared_ptr<RefreshChannel>& channel, const RepoLayout& layout) {
  std::string error;
  auto notifier = fs::Notifier::create(
      [channel, layout](std::vector<fs::NotifierEvent> batch) { git_watch_callback(channel, layout, batch); }, &error);
  if (!notifier) return nullptr;
  fs::WatchOptions options;
  // Build and dependency folders never change what is shown; .git is watched.
  options.skip_dir = [](std::string_view name) { return is_ignored_work_path(std::string(name)); };
  std::vector<std::string> roots = {layout.toplevel};
  if (!path_within(layout.git_dir, layout.toplevel)) roots.push_back(layout.git_dir);
  if (layout.common_dir != layout.git_dir && !path_within(layout.common_dir, layout.toplevel))
    roots.push_back(layout.common_dir);
  for (const auto& root : roots) notifier->watch(root, options);  // a folder that cannot be watched is skipped
  return notifier;
}

}  // namespace

GitSubscription::GitSubscription(std::shared_ptr<Repo> repo, std::string key, std::shared_ptr<void> tracker,
                                 uint64_t id)
    : repo_(std::move(repo)), key_(std::move(key)), tracker_(std::move(tracker)), id_(id) {}

GitSubscription::GitSubscription(GitSubscription&& other) noexcept
    : repo_(std::move(other.repo_)), key_(std::move(other.key_)), tracker_(std::move(other.tracker_)), id_(other.id_) {}

GitSubscription& GitSubscription::operator=(GitSubscription&& other) noexcept {
  if (this != &other) {
    release();
    repo_ = std::move(other.repo_);
    key_ = std::move(other.key_);
    tracker_ = std::move(other.tracker_);
    id_ = other.id_;
  }
  return *this;
}

GitSubscription::~GitSubscription() { release(); }

void GitSubscription::request_refresh(GitRefreshLevel level) const {
  if (repo_) repo_->channel->send(level);
}

// unsubscribe: the map lock is the outermost; the dropped subscriber and
// notifier are destroyed after it is released.
void GitSubscription::release() {
  if (!repo_) return;
  auto table = std::static_pointer_cast<GitTracker::Table>(tracker_);
  GitSubscriber dropped;
  std::unique_ptr<fs::Notifier> notifier;
  {
    std::lock_guard lock(table->mutex);
    auto it = table->entries.find(key_);
    if (it != table->entries.end() && it->second.repo == repo_) {
      {
        std::lock_guard subs(repo_->subscribers_mutex);
        auto s = repo_->subscribers.find(id_);
        if (s != repo_->subscribers.end()) {
          dropped = std::move(s->second);
          repo_->subscribers.erase(s);
        }
      }
      if (--it->second.count == 0) {
        {
          std::lock_guard w(repo_->watcher_mutex);
          notifier = std::move(repo_->watcher);
        }
        repo_->channel->send(GitRefreshLevel::Stop);
        table->entries.erase(it);
      }
    }
  }
  notifier.reset();
  repo_.reset();
  tracker_.reset();
}

GitTracker::GitTracker() : table_(std::make_shared<Table>()) {}
GitTracker::~GitTracker() = default;

std::optional<GitSubscription> GitTracker::subscribe(const std::string& cwd, GitSubscriber subscriber) {
  auto layout = resolve_repo_layout(cwd);
  if (!layout) return std::nullopt;
  return subscribe(*layout, std::move(subscriber));
}

GitSubscription GitTracker::subscribe(const RepoLayout& layout, GitSubscriber subscriber) {
  const std::string& key = layout.toplevel;
  std::shared_ptr<Repo> repo;
  bool created = false;
  {
    std::lock_guard lock(table_->mutex);
    auto& entry = table_->entries[key];
    if (!entry.repo) {
      entry.repo = std::make_shared<Repo>(layout);
      created = true;
    }
    ++entry.count;
    repo = entry.repo;
  }
  if (created) {
    // Our count keeps the entry alive, so the notifier and thread can be set
    // up without the map lock (the notifier's own thread may be waiting for
    // that lock in the file watcher's handler).
    auto notifier = watch_repo(repo->channel, layout);
    {
      std::lock_guard w(repo->watcher_mutex);
      repo->watcher = std::move(notifier);
    }
    auto table = table_;
    ++table->threads;
    std::thread([repo, table] {
      run_repo_tracker(repo);
      --table->threads;
    }).detach();
    repo->channel->send(GitRefreshLevel::Full);
  }
  uint64_t id = repo->next_id.fetch_add(1);
  {
    std::lock_guard lock(repo->subscribers_mutex);
    repo->subscribers.emplace(id, subscriber);
  }
  std::optional<GitInfoDto> current;
  {
    std::lock_guard lock(repo->snapshot_mutex);
    current = repo->snapshot;
  }
  if (current) subscriber(std::move(current));
  return GitSubscription(repo, key, table_, id);
}

void GitTracker::refresh_related_repos(const std::string& folder) {
  std::lock_guard lock(table_->mutex);
  for (auto& [key, entry] : table_->entries) {
    if (path_within(folder, key) || path_within(key, folder)) entry.repo->channel->send(GitRefreshLevel::Diff);
  }
}

size_t GitTracker::tracked_repos() const {
  std::lock_guard lock(table_->mutex);
  return table_->entries.size();
}

size_t GitTracker::running_threads() const { return table_->threads.load(); }

std::optional<GitSubscription> subscribe_git(GitTracker& tracker, const std::string& cwd, GitSubscriber subscriber) {
  return tracker.subscribe(cwd, std::move(subscriber));
}

GitSubscription subscribe_git(GitTracker& tracker, const RepoLayout& layout, GitSubscriber subscriber) {
  return tracker.subscribe(layout, std::move(subscriber));
}

void request_git_refresh(const GitSubscription& subscription, GitRefreshLevel level) {
  subscription.request_refresh(level);
}

void refresh_related_repos(GitTracker& tracker, const std::string& folder) { tracker.refresh_related_repos(folder); }

}  // namespace tavik

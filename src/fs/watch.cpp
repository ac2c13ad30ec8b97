/*
 * Keeps the folders that the windows ask for under watch and tells the page which directories
 * changed. The notifier's handler only queues messages on a channel; a separate thread drains
 * them, matches paths to roots and dispatches the changes. A wanted root is either watched,
 * unwatchable or lost, and lost roots are retried until a folder is back at their path. mutex_
 * guards these sets and the channel has its own mutex; changes are dispatched with neither held.
 */
#include "fs/watch.h"

#include "fs/commands.h"
#include "fs/dirs_from_change_paths.h"
#include "fs/find.h"
#include "fs/unicode.h"
#include "git/tracker.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

namespace tavik::fs {
namespace {

// Splits at "/" and drops empty and "." parts, so "/a//b/./c/" gives a, b, c. A ".." part is kept
// as it stands.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// Folders whose events the page never wants: no watch is spent on them.
bool unwatched_dir(std::string_view name) { return name == "node_modules" || name == ".git"; }

// The folder's device and inode; none when it is not a folder now.
std::optional<std::pair<uint64_t, uint64_t>> folder_identity(const std::string& path) {
  struct stat st;
  // stat follows links, so a root that is a link has the identity of the folder it points to.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino};
}

// How often a deleted root is looked for again.
constexpr auto kLostRootRetry = std::chrono::milliseconds(500);

template <class T>
std::shared_ptr<T> service(App& app, const char* type) {
  auto s = app.state<T>();
  if (!s) std::fprintf(stderr, "state() called before manage() for %s\n", type);
  return s;
}

}  // namespace

// Compares whole components, so "/a/bc" is not below "/a/b", while "/a/b/" equals "/a/b". The root
// "/" has no components and therefore holds every absolute path. An absolute and a relative path
// never match.
bool path_at_or_below(std::string_view path, std::string_view root) {
  bool path_abs = !path.empty() && path[0] == '/';
  bool root_abs = !root.empty() && root[0] == '/';
  if (path_abs != root_abs) return false;
  auto p = components(path);
  auto r = components(root);
  if (r.size() > p.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

// The find index is dropped and the repositories are refreshed before the event goes out, so the
// page's reaction to it does not meet the old index. "stale" is present only when true.
void dispatch_fs_change(App& app, const std::string& root, const std::vector<std::string>& dirs, bool stale) {
  if (auto index = service<FileFindIndex>(app, "tavik::fs::find::FileFindIndex")) index->drop_root(root);
  if (auto tracker = service<GitTracker>(app, "tavik::git::tracker::GitTracker")) tracker->refresh_related_repos(root);
  Json payload{{"root", root}, {"dirs", dirs}};
  if (stale) payload["stale"] = true;
  app.emit_all("fs/changed", payload);
}

FsWatchRegistry::FsWatchRegistry() : channel_(std::make_shared<Channel>()) {}

FsWatchRegistry::~FsWatchRegistry() { stop(); }

void FsWatchRegistry::stop() {
  std::unique_ptr<Notifier> notifier;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock but destroyed after it is released, because the destructor may wait
    // for a running handler.
    notifier = std::move(watcher_);
    watched_.clear();
  }
  notifier.reset();  // no handler runs after this
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->cv.notify_all();
  }
  // A thread cannot join itself, so the call is left out when stop() runs on the watch thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void FsWatchRegistry::watch_roots(App& app, const std::string& window, const std::vector<std::string>& roots) {
  {
    std::lock_guard lock(mutex_);
    wanted_[window] = roots;
  }
  // apply_wanted() takes mutex_ itself, so the lock above must be released first.
  apply_wanted(app);
}

void FsWatchRegistry::forget_window(App& app, const std::string& window) {
  {
    std::lock_guard lock(mutex_);
    if (!wanted_.erase(window)) return;
  }
  apply_wanted(app);
}

// Runs on the shared notifier thread, so it only converts and queues. An error is treated like an
// overflow: both mean that changes may have been missed, and both become a rescan message.
void FsWatchRegistry::forward(std::vector<NotifierEvent> batch) {
  std::vector<WatchMessage> messages;
  for (auto& e : batch) {
    if (e.error || e.notice.rescan) {
      messages.push_back(WatchMessage{true, {}});
    } else if (e.notice.kind != NoticeKind::Access && !e.notice.paths.empty()) {
      // A move away of the watched folder itself comes as Other.
      const bool removal = e.notice.kind == NoticeKind::Remove || e.notice.kind == NoticeKind::Other;
      messages.push_back(WatchMessage{false, std::move(e.notice.paths), removal});
    }
  }
  if (messages.empty()) return;
  std::lock_guard lock(channel_->mutex);
  if (channel_->closed) return;
  for (auto& m : messages) channel_->queue.push_back(std::move(m));
  channel_->cv.notify_all();
}

// The caller holds mutex_. The kernel watches are removed only for paths that no other watched
// root uses.
void FsWatchRegistry::unwatch_root(const std::string& root) {
  auto it = watched_.find(root);
  if (it == watched_.end()) return;
  std::set<std::string> paths = std::move(it->second);
  watched_.erase(it);
  identity_.erase(root);
  if (!watcher_) return;
  // Two spellings of one folder share its watch; keep it while one remains.
  for (auto& [other, other_paths] : watched_)
    for (auto& p : other_paths) paths.erase(p);
  for (const auto& path : paths) watcher_->unwatch(path);
}

void FsWatchRegistry::apply_wanted(App& app) {
  std::vector<std::string> stale;
  {
    std::lock_guard lock(mutex_);
    std::set<std::string> wanted;
    for (auto& [window, roots] : wanted_) wanted.insert(roots.begin(), roots.end());

    if (!watcher_) {
      std::string error;
      watcher_ = Notifier::create([this](std::vector<NotifierEvent> batch) { forward(std::move(batch)); }, &error);
      // The thread is started once and only when a notifier exists, since nothing else fills the
      // channel.
      if (watcher_ && !thread_.joinable()) thread_ = std::thread([this, a = &app] { watch_loop(a); });
    }

    // Collected first, because unwatch_root() erases from the map this loop walks.
    std::vector<std::string> gone;
    for (auto& [root, paths] : watched_)
      if (!wanted.count(root)) gone.push_back(root);
    for (auto& root : gone) unwatch_root(root);
    // Forgetting roots that are no longer wanted also means that an unwatchable root is tried
    // again if it is dropped and later requested anew.
    std::erase_if(unwatchable_, [&](const std::string& r) { return !wanted.count(r); });
    std::erase_if(lost_, [&](const std::string& r) { return !wanted.count(r); });

    WatchOptions options;
    options.skip_dir = unwatched_dir;
    for (const auto& root : wanted) {
      if (watched_.count(root) || unwatchable_.count(root) || lost_.count(root)) continue;
      // The page's text may be the NFC form of a name stored otherwise.
      std::string path = resolve_path(root);
      std::optional<std::string> error = watcher_ ? watcher_->watch(path, options) : std::optional<std::string>("no notifier");
      if (!error) {
        watched_[root].insert(path);
        // A root that is a file has no identity, so recheck_roots() does not compare it.
        if (auto id = folder_identity(path)) identity_[root] = *id;
      } else {
        unwatch_root(root);
        unwatchable_.insert(root);
        stale.push_back(root);
      }
    }
  }
  // The page is told that a root without a watch is stale.
  for (const auto& root : stale) dispatch_fs_change(app, root, {root}, true);
}

// Moves roots whose own path was reported as removed from watched to lost. `removed` holds the
// notifier's exact path text, which must equal the text passed to watch(), so it is not
// normalized.
void FsWatchRegistry::lose_removed_roots(const std::set<std::string>& removed) {
  if (removed.empty()) return;
  std::lock_guard lock(mutex_);
  std::vector<std::string> gone;
  for (const auto& [root, paths] : watched_)
    for (const auto& p : paths)
      if (removed.count(p)) gone.push_back(root);
  for (const auto& root : gone) {
    unwatch_root(root);
    lost_.insert(root);
  }
}

bool FsWatchRegistry::has_lost_roots() {
  std::lock_guard lock(mutex_);
  return !lost_.empty();
}

// Finds roots whose folder was replaced or went away without an event, such as after a parent was
// renamed, and watches lost roots again once a folder is there. A replaced root passes through
// both steps in one call: its identity differs, it becomes lost, and the loop below picks up the
// new folder at once.
void FsWatchRegistry::recheck_roots(App& app) {
  std::vector<std::string> back;
  {
    std::lock_guard lock(mutex_);
    if (!watcher_) return;
    std::vector<std::string> gone;
    for (const auto& [root, id] : identity_)
      if (folder_identity(resolve_path(root)) != id) gone.push_back(root);
    for (const auto& root : gone) {
      unwatch_root(root);
      lost_.insert(root);
    }
    WatchOptions options;
    options.skip_dir = unwatched_dir;
    for (auto it = lost_.begin(); it != lost_.end();) {
      std::string path = resolve_path(*it);
      auto id = folder_identity(path);
      // watch() answers an error text on failure, so a true value here means the root stays lost
      // until the next try.
      if (!id || watcher_->watch(path, options)) {
        ++it;
        continue;
      }
      watched_[*it].insert(path);
      identity_[*it] = *id;
      back.push_back(*it);
      it = lost_.erase(it);
    }
  }
  // Whatever changed while it was gone went unseen.
  for (const auto& root : back) dispatch_fs_change(app, root, {root}, true);
}

void FsWatchRegistry::watch_loop(App* app) {
  Channel* channel = channel_.get();
  for (;;) {
    std::vector<std::string> batch;
    std::set<std::string> removed;
    bool rescan = false;
    // Read before the channel is locked, so the two mutexes are not held together. The answer
    // decides whether the wait below has a time limit.
    const bool lost = has_lost_roots();
    {
      std::unique_lock lock(channel->mutex);
      auto ready = [&] { return channel->closed || !channel->queue.empty(); };
      if (lost) {
        channel->cv.wait_for(lock, kLostRootRetry, ready);
      } else {
        channel->cv.wait(lock, ready);
      }
      if (channel->closed) return;
      // The wait ended without messages, which happens when a lost root is due for another look.
      if (channel->queue.empty()) {
        lock.unlock();
        recheck_roots(*app);
        continue;
      }
      // Everything already queued makes one batch.
      for (auto& m : channel->queue) {
        if (m.rescan) rescan = true;
        for (auto& p : m.paths) {
          // The raw text is saved here, before the batch is normalized for matching.
          if (m.removal) removed.insert(p);
          batch.push_back(std::move(p));
        }
      }
      channel->queue.clear();
    }
    std::vector<std::string> roots;
    {
      // A copy of the roots lets the dispatches below run without mutex_.
      std::lock_guard lock(mutex_);
      for (auto& [root, paths] : watched_) roots.push_back(root);
    }
    if (rescan) {
      // With notices lost, there is no telling which paths changed, so each root is reported whole
      // and any paths in the batch are ignored.
      for (const auto& root : roots) dispatch_fs_change(*app, root, {root}, true);
      recheck_roots(*app);
      continue;
    }
    // Both sides are brought to NFC, because a name on disk and the page's text for it may be
    // composed differently.
    for (auto& p : batch) p = nfc(p);
    for (const auto& root : roots) {
      std::string key = nfc(root);
      std::vector<std::string> selected;
      for (const auto& p : batch)
        if (path_at_or_below(p, key)) selected.push_back(p);
      if (selected.empty()) continue;
      auto dirs = dirs_from_change_paths(selected);
      if (dirs.empty()) continue;
      dispatch_fs_change(*app, root, dirs, false);
    }
    // Done after the dispatch, so the page first hears of the removal; the recheck then looks for
    // the root again at once, in case it was recreated.
    lose_removed_roots(removed);
    recheck_roots(*app);
  }
}

std::vector<std::string> FsWatchRegistry::watched_roots() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [root, paths] : watched_) out.push_back(root);
  return out;
}

std::vector<std::string> FsWatchRegistry::unwatchable_roots() {
  std::lock_guard lock(mutex_);
  return {unwatchable_.begin(), unwatchable_.end()};
}

}  // namespace tavik::fs

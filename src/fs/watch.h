// The file watcher: the page names the folders it shows with `watch_roots`;
// each is watched recursively and a thread of its own turns batches of
// change notices into "fs/changed" {root, dirs, stale?} for every window.
// Every event also drops the root's file-find list and asks the git trackers
// to recount the diff of the repositories concerned.
#pragma once

#include "fs/inotify.h"
#include "platform/app.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavik::fs {

// One message from the notifier to the watch thread.
struct WatchMessage {
  bool rescan = false;             // notices may have been lost
  std::vector<std::string> paths;  // the paths of one notice
  bool removal = false;            // each path was removed or moved away
};

// The process-wide service, registered empty: no notifier, nothing watched.
// The notifier and the watch thread come with the first watch_roots.
class FsWatchRegistry {
 public:
  FsWatchRegistry();
  ~FsWatchRegistry();
  FsWatchRegistry(const FsWatchRegistry&) = delete;
  FsWatchRegistry& operator=(const FsWatchRegistry&) = delete;

  // Makes `roots` the wanted roots of one window (the empty label for a
  // caller without one). The watched set is the union over windows, so one
  // window never unwatches another's roots. A root that cannot be watched is
  // reported once as stale and left alone while it stays wanted. A watched
  // root that is deleted is watched again when it reappears, and reported
  // stale then.
  void watch_roots(App& app, const std::string& window, const std::vector<std::string>& roots);

  // Drops a closed window's roots.
  void forget_window(App& app, const std::string& window);

  // Ends the watch thread and every watch (the process never needs it; tests
  // do, to stop before their application goes).
  void stop();

  // For tests.
  std::vector<std::string> watched_roots();
  std::vector<std::string> unwatchable_roots();

 private:
  void apply_wanted(App& app);
  void unwatch_root(const std::string& root);  // with mutex_ held
  // Roots whose folder went away are watched again once it is back, and
  // reported stale then.
  void recheck_roots(App& app);
  // A root whose own folder was removed has lost its watch, even when a new
  // folder of the same inode already stands there.
  void lose_removed_roots(const std::set<std::string>& removed);
  bool has_lost_roots();
  void forward(std::vector<NotifierEvent> batch);
  void watch_loop(App* app);

  std::mutex mutex_;
  std::unique_ptr<Notifier> watcher_;
  std::map<std::string, std::set<std::string>> watched_;  // root as the page sent it -> paths watched
  std::set<std::string> unwatchable_;
  std::map<std::string, std::pair<uint64_t, uint64_t>> identity_;  // root -> device and inode watched
  std::set<std::string> lost_;  // wanted roots whose watched folder was deleted or replaced
  std::map<std::string, std::vector<std::string>> wanted_;  // per window

  // The watch channel.
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<WatchMessage> queue;
    bool closed = false;
  };
  const std::shared_ptr<Channel> channel_;  // made once, for the life of the registry
  std::thread thread_;
};

// The effects of one notice for one root: drop the root's file-find list,
// ask for diff refreshes, send "fs/changed".
void dispatch_fs_change(App& app, const std::string& root, const std::vector<std::string>& dirs, bool stale);

// True when `path` is `root` or lies below it, comparing whole components.
bool path_at_or_below(std::string_view path, std::string_view root);

}  // namespace tavik::fs

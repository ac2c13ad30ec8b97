// The recursive file-change notifier. One inotify instance and one reader
// thread serve the whole process: the file watcher and every git tracker each
// hold a Notifier of their own, and each Notifier watches any number of roots
// recursively. Folders that appear below a root get their watches as they
// appear; the entries already inside such a folder are reported as created,
// since they may have arrived before its watch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fs {

enum class NoticeKind { Access, Create, Modify, Remove, Other };

struct Notice {
  NoticeKind kind = NoticeKind::Other;
  // Each path is the watched root's text as given to watch(), then "/" (not
  // doubled when the root ends with one) and the entry's path below it; the
  // root's own path when the root itself changed.
  std::vector<std::string> paths;
  // Notices were lost (the kernel queue overflowed): anything below the
  // roots may have changed. Paths are empty then.
  bool rescan = false;
};

// One item of a batch: a notice, or an error of the notifier (a failed read,
// a folder that could not get its watch). After an error, changes may have
// gone unseen.
struct NotifierEvent {
  std::optional<std::string> error;
  Notice notice;  // meaningful when error is none
};

// Receives the notices of one read of the kernel queue, in kernel order. It
// runs on the shared notifier thread with no lock held, so it must hand work
// on (to a channel) rather than do it: it delays every other notifier.
using NotifierHandler = std::function<void(std::vector<NotifierEvent> batch)>;

// Answers true for a folder name below a root that must not be watched (nor
// anything inside it).
using DirFilter = std::function<bool(std::string_view name)>;

struct WatchOptions {
  DirFilter skip_dir;  // null: every folder is watched. The root itself always is.
};

class Notifier {
 public:
  // Answers none with `*error` set when the process-wide inotify instance
  // cannot be created.
  static std::unique_ptr<Notifier> create(NotifierHandler handler, std::string* error);

  // Stops every watch of this notifier. Once it returns, the handler is not
  // running and is never called again (also when called from the handler).
  ~Notifier();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the folder (or file) and, for a folder, every folder below it.
  // Answers the system's error text when the root itself cannot be watched;
  // folders below it that cannot be watched are skipped. Watching a root a
  // second time replaces its options.
  std::optional<std::string> watch(const std::string& root, const WatchOptions& options = {});

  // Stops watching a root; an error text when it was not watched.
  std::optional<std::string> unwatch(const std::string& root);

  struct Client;  // the shared thread's view of this notifier

 private:
  explicit Notifier(std::shared_ptr<Client> client);
  std::shared_ptr<Client> client_;
};

// The default filter of the file watcher and the file finder: the folders of
// dependencies, build output and version control (".git", "node_modules",
// "target", ...) that are never walked.
bool is_ignored_dir_name(std::string_view name);

}  // namespace tavik::fs

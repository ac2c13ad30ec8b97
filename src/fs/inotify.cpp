/*
 * Turns one process-wide inotify queue into batches of notices for separate Notifier objects. Each
 * root passed to watch() becomes a registration, and a kernel watch descriptor maps to the
 * registrations and path texts that refer to it. The reader thread translates each read under the
 * service mutex, then calls the handlers after releasing it. A client is shared by its Notifier,
 * its registrations and the batches in flight, so it outlives a Notifier destroyed in the middle
 * of a delivery.
 */
#include "fs/inotify.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tavik::fs {

// Compares one bare folder name, exactly and with case: "build" matches, while "Build" and
// "a/build" do not.
bool is_ignored_dir_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      ".git",   "dist",   "venv",    "Pods",     "build",       ".next",       ".venv",       "target",
      ".turbo", ".cache", ".gradle", "coverage", "__pycache__", "DerivedData", "node_modules",
  };
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

struct Notifier::Client {
  NotifierHandler handler;
  // Held while the handler runs, so the destructor can wait for it; recursive
  // because a handler may destroy its own notifier.
  std::recursive_mutex callback_mutex;
  // Cleared by the destructor, so a batch already collected for this client is discarded by
  // deliver() instead of reaching a dead owner.
  bool alive = true;                      // under callback_mutex
  std::map<std::string, uint64_t> roots;  // root text -> registration; under the service mutex
};

namespace {

// No IN_ACCESS/IN_OPEN/IN_CLOSE_*: nobody wants reads, and they would flood
// the queue whenever a build or an editor reads the tree.
constexpr uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Adds a separator only when `dir` does not end with one: "/" and "tmp" give "/tmp", "/a" and "b"
// give "/a/b".
std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// A plain prefix test is not enough: "/a/bc" starts with "/a/b", but the character after the
// prefix is "c", so it is not below it. The last test serves a `dir` that ends with a slash, such
// as "/", where the separator is already part of the prefix.
bool below_or_equal(const std::string& path, const std::string& dir) {
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || path[dir.size()] == '/' || (!dir.empty() && dir.back() == '/');
}

struct Registration {
  std::shared_ptr<Notifier::Client> client;
  std::string root;
  WatchOptions options;
};

// One watched folder as one registration sees it: the text it reports.
struct WatchRef {
  // Key into regs_. Several refs can share one descriptor, since inotify gives the same descriptor
  // for the same inode.
  uint64_t reg;
  std::string path;
};

using Batches = std::vector<std::pair<std::shared_ptr<Notifier::Client>, std::vector<NotifierEvent>>>;

class Service {
 public:
  // Creates the instance and its thread on first use. A failure leaves `instance` null, so a later
  // call tries again.
  static Service* get(std::string* error) {
    static std::mutex create_mutex;
    static Service* instance = nullptr;
    std::lock_guard lock(create_mutex);
    if (instance) return instance;
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
      if (error) *error = std::strerror(errno);
      return nullptr;
    }
    // Lives as long as the process: its thread may run while statics die.
    instance = new Service(fd);
    std::thread([s = instance] { s->run(); }).detach();
    return instance;
  }

  std::optional<std::string> watch(const std::shared_ptr<Notifier::Client>& client, const std::string& root,
                                   const WatchOptions& options) {
    std::lock_guard lock(mutex_);
    // The old registration goes first, so its refs and its filter cannot linger beside the new
    // ones.
    if (auto it = client->roots.find(root); it != client->roots.end()) drop_registration(it->second);
    // Unlike the folders below it, the root is added without IN_ONLYDIR and IN_DONT_FOLLOW, so it
    // may be a file or a symbolic link.
    int wd = ::inotify_add_watch(fd_, root.c_str(), kMask);
    if (wd < 0) {
      // An earlier registration of this root was dropped above, so its id must not stay behind in
      // the client's map.
      client->roots.erase(root);
      return std::string(std::strerror(errno));
    }
    uint64_t id = ++next_reg_;
    regs_[id] = Registration{client, root, options};
    client->roots[root] = id;
    add_ref(wd, id, root);
    // The null arguments mean that entries already present are not reported and that a full watch
    // table below the root is not an error here.
    add_children(id, root, nullptr, nullptr);
    return std::nullopt;
  }

  std::optional<std::string> unwatch(const std::shared_ptr<Notifier::Client>& client, const std::string& root) {
    std::lock_guard lock(mutex_);
    auto it = client->roots.find(root);
    if (it == client->roots.end()) return std::string("path is not watched: ") + root;
    drop_registration(it->second);
    client->roots.erase(it);
    return std::nullopt;
  }

  void drop_client(const std::shared_ptr<Notifier::Client>& client) {
    std::lock_guard lock(mutex_);
    for (auto& [root, id] : client->roots) drop_registration(id);
    client->roots.clear();
  }

 private:
  explicit Service(int fd) : fd_(fd) {}

  // Records that `reg` sees this descriptor as `path`. Adding the same pair again changes nothing,
  // which matters because a folder can be reached both by the scan and by its own create event.
  void add_ref(int wd, uint64_t reg, const std::string& path) {
    auto& refs = wds_[wd];
    for (auto& r : refs)
      if (r.reg == reg && r.path == path) return;
    refs.push_back(WatchRef{reg, path});
  }

  // Watches every folder below `dir` for the registration. With `created`,
  // every entry found is also reported there (it may predate the watch).
  // `error` receives the first failure to add a watch for lack of room.
  void add_children(uint64_t reg, const std::string& dir, std::vector<std::string>* created, std::string* error) {
    // The reference stays valid during the scan because regs_ is a std::map, whose nodes do not
    // move, and the caller holds mutex_.
    const auto& filter = regs_[reg].options.skip_dir;
    std::vector<std::string> stack{dir};
    while (!stack.empty()) {
      std::string current = std::move(stack.back());
      stack.pop_back();
      DIR* d = ::opendir(current.c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(current, name);
        // Recorded before the filter is applied: a skipped folder is itself reported as created,
        // but nothing inside it is.
        if (created) created->push_back(path);
        bool is_dir = e->d_type == DT_DIR;
        // Some file systems do not fill in the type. lstat keeps a link to a folder from counting
        // as a folder, so the scan does not follow links or loop through them.
        if (e->d_type == DT_UNKNOWN) {
          struct stat st;
          is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_dir || (filter && filter(name))) continue;
        // The watch is added before the folder is read, which happens when it is popped from the
        // stack. An entry that appears in between is then caught by the listing, by an event or by
        // both; the reverse order would leave a gap.
        int wd = ::inotify_add_watch(fd_, path.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
          if (errno == ENOSPC && error && error->empty()) *error = "inotify watch limit reached";
          continue;
        }
        add_ref(wd, reg, path);
        stack.push_back(std::move(path));
      }
      ::closedir(d);
    }
  }

  // Drops the refs of one registration at or below `prefix` (all of them
  // when empty), and the watches nobody refers to any more.
  void drop_refs(uint64_t reg, const std::string* prefix) {
    for (auto it = wds_.begin(); it != wds_.end();) {
      auto& refs = it->second;
      std::erase_if(refs, [&](const WatchRef& r) { return r.reg == reg && (!prefix || below_or_equal(r.path, *prefix)); });
      // A descriptor shared with another registration keeps its kernel watch until the last ref is
      // gone.
      if (refs.empty()) {
        ::inotify_rm_watch(fd_, it->first);
        it = wds_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void drop_registration(uint64_t reg) {
    drop_refs(reg, nullptr);
    regs_.erase(reg);
  }

  // Finds the client's batch or appends one. The reference is good only until the next append to
  // `batches`, so callers use it at once.
  static std::vector<NotifierEvent>& batch_for(Batches& batches, const std::shared_ptr<Notifier::Client>& c) {
    for (auto& [client, events] : batches)
      if (client == c) return events;
    batches.emplace_back(c, std::vector<NotifierEvent>{});
    return batches.back().second;
  }

  static void push_notice(Batches& batches, const std::shared_ptr<Notifier::Client>& c, NoticeKind kind,
                          std::string path) {
    NotifierEvent ev;
    ev.notice.kind = kind;
    ev.notice.paths.push_back(std::move(path));
    batch_for(batches, c).push_back(std::move(ev));
  }

  // A rename within the tree arrives as two events: IN_MOVED_FROM gives Remove for the old name
  // and IN_MOVED_TO gives Create for the new one. IN_MOVE_SELF matches no test and becomes Other.
  static NoticeKind kind_of(uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return NoticeKind::Create;
    if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return NoticeKind::Remove;
    if (mask & (IN_MODIFY | IN_ATTRIB)) return NoticeKind::Modify;
    return NoticeKind::Other;
  }

  // Translates one kernel event into notices and keeps the watches in step with the tree. The
  // caller holds mutex_.
  void handle(const inotify_event& ev, Batches& batches) {
    // An overflow event belongs to no descriptor, so it is handled before the lookup. Each client
    // gets one rescan notice, however many roots it has.
    if (ev.mask & IN_Q_OVERFLOW) {
      std::vector<std::shared_ptr<Notifier::Client>> seen;
      for (auto& [id, reg] : regs_) {
        bool dup = false;
        for (auto& c : seen) dup = dup || c == reg.client;
        if (dup) continue;
        seen.push_back(reg.client);
        NotifierEvent e;
        e.notice.rescan = true;
        batch_for(batches, reg.client).push_back(std::move(e));
      }
      return;
    }
    auto it = wds_.find(ev.wd);
    // Events queued before a watch was removed can still arrive after its entry is gone.
    if (it == wds_.end()) return;
    // The kernel has already removed this watch, for example because the folder was deleted, so
    // only the table entry is left to erase.
    if (ev.mask & IN_IGNORED) {
      wds_.erase(it);
      return;
    }
    // The kernel pads the name with NUL bytes up to `len`; building the view from the C string
    // leaves the padding out.
    std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
    bool is_dir = ev.mask & IN_ISDIR;
    NoticeKind kind = kind_of(ev.mask);
    // Copy: adding watches below may rehash the table.
    std::vector<WatchRef> refs = it->second;
    std::vector<std::pair<std::shared_ptr<Notifier::Client>, std::string>> reported;
    for (const auto& ref : refs) {
      auto reg_it = regs_.find(ref.reg);
      if (reg_it == regs_.end()) continue;
      const Registration& reg = reg_it->second;
      std::string path;
      if (name.empty()) {
        // The watched folder itself: only a root's own removal or move is news;
        // a folder below a root is reported by its parent.
        if (!(ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_MODIFY | IN_ATTRIB))) continue;
        if (ref.path != reg.root && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) continue;
        path = ref.path;
      } else {
        path = join(ref.path, name);
      }
      bool dup = false;
      for (auto& [c, p] : reported) dup = dup || (c == reg.client && p == path);
      if (dup) continue;
      reported.emplace_back(reg.client, path);
      push_notice(batches, reg.client, kind, path);

      // Watches follow the inode, not the name. Left in place, those of a folder moved away would
      // go on reporting under its old path. If it moved to another watched place, IN_MOVED_TO adds
      // them again with the new path.
      if (is_dir && !name.empty() && (ev.mask & IN_MOVED_FROM)) drop_refs(ref.reg, &path);
      if (is_dir && !name.empty() && (ev.mask & (IN_CREATE | IN_MOVED_TO)) &&
          !(reg.options.skip_dir && reg.options.skip_dir(name))) {
        int wd = ::inotify_add_watch(fd_, path.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
          // Other failures stay silent, such as a folder that was deleted again before its watch
          // could be added.
          if (errno == ENOSPC) {
            NotifierEvent e;
            e.error = "inotify watch limit reached";
            batch_for(batches, reg.client).push_back(std::move(e));
          }
          continue;
        }
        add_ref(wd, ref.reg, path);
        std::vector<std::string> created;
        std::string error;
        add_children(ref.reg, path, &created, &error);
        // An entry made just after the watch was added may be reported here and again by its own
        // event, so receivers must tolerate repeated Create notices.
        for (auto& p : created) push_notice(batches, reg.client, NoticeKind::Create, std::move(p));
        if (!error.empty()) {
          NotifierEvent e;
          e.error = error;
          batch_for(batches, reg.client).push_back(std::move(e));
        }
      }
    }
  }

  // Runs without mutex_, so a handler may call watch() or unwatch(), which take it. The lock order
  // is callback_mutex first, then mutex_; taking callback_mutex while holding mutex_ could
  // deadlock.
  static void deliver(Batches& batches) {
    for (auto& [client, events] : batches) {
      std::lock_guard lock(client->callback_mutex);
      if (client->alive && client->handler) client->handler(std::move(events));
    }
  }

  void run() {
    // Big enough for many events per read. On the heap, not thread_local:
    // static TLS is copied into every thread of the process at its start.
    constexpr size_t kBufSize = 256 * 1024;
    auto buf = std::make_unique_for_overwrite<char[]>(kBufSize);
    for (;;) {
      ssize_t n = ::read(fd_, buf.get(), kBufSize);
      if (n < 0 && errno == EINTR) continue;
      Batches batches;
      if (n <= 0) {
        std::string text = n < 0 ? std::strerror(errno) : "inotify read ended";
        {
          std::lock_guard lock(mutex_);
          for (auto& [id, reg] : regs_) {
            // Clients with several roots come up more than once in this loop; the empty test gives
            // each of them a single error.
            auto& events = batch_for(batches, reg.client);
            if (events.empty()) {
              NotifierEvent e;
              e.error = text;
              events.push_back(std::move(e));
            }
          }
        }
        deliver(batches);
        // Keeps a read that fails every time from spinning and flooding the handlers.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf.get() + off);
          handle(*ev, batches);
          // Events vary in length: each is a fixed header followed by `len` name bytes. With a
          // 16-byte header and a `len` of 16, the next event starts 32 bytes on.
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      deliver(batches);
    }
  }

  int fd_;
  std::mutex mutex_;
  // Descriptor to the refs that share it. An entry whose last ref is dropped is removed together
  // with its kernel watch.
  std::unordered_map<int, std::vector<WatchRef>> wds_;
  std::map<uint64_t, Registration> regs_;
  // Ids start at 1 and are not reused, so a ref left from an old registration cannot match a new
  // one.
  uint64_t next_reg_ = 0;
};

Service* service() { return Service::get(nullptr); }

}  // namespace

Notifier::Notifier(std::shared_ptr<Client> client) : client_(std::move(client)) {}

std::unique_ptr<Notifier> Notifier::create(NotifierHandler handler, std::string* error) {
  if (!Service::get(error)) return nullptr;
  auto client = std::make_shared<Client>();
  client->handler = std::move(handler);
  return std::unique_ptr<Notifier>(new Notifier(std::move(client)));
}

Notifier::~Notifier() {
  // Dropping the registrations first stops new batches from being collected for this client.
  // Taking callback_mutex afterwards waits for a handler running on the notifier thread, and
  // clearing `alive` stops a batch already collected.
  service()->drop_client(client_);
  std::lock_guard lock(client_->callback_mutex);
  client_->alive = false;
}

std::optional<std::string> Notifier::watch(const std::string& root, const WatchOptions& options) {
  return service()->watch(client_, root, options);
}

std::optional<std::string> Notifier::unwatch(const std::string& root) { return service()->unwatch(client_, root); }

}  // namespace tavik::fs

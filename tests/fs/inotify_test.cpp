/*
 * Makes real changes in temporary folders and checks the notices a notifier delivers for them.
 * Notices arrive asynchronously: the Recorder's handler stores each batch under a mutex and wakes
 * the test, which waits for a given path and kind with a deadline. Absence can't be waited for, so
 * those checks first wait for some other notice or pause briefly. Calls to watch and unwatch
 * answer an error, so an empty result means success. The last test instead measures the program's
 * thread-local storage.
 */
#include "fs/inotify.h"
#include "fs/temp_dir.h"

#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavik::fs {
namespace {

using tavik::testing::TempDir;
using namespace std::chrono_literals;

// Collects every notice a notifier hands over.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  // Entries are kept for the whole test, so a wait also succeeds when its notice came before the
  // wait began.
  std::vector<NotifierEvent> events;

  // The handler keeps a bare pointer to this recorder, so declare the recorder before its
  // notifier; locals are destroyed in reverse order and the notifier then goes first.
  NotifierHandler handler() {
    return [this](std::vector<NotifierEvent> batch) {
      std::lock_guard lock(mutex);
      for (auto& e : batch) events.push_back(std::move(e));
      cv.notify_all();
    };
  }
  // Takes no lock, because wait_path calls it with the mutex already held and a std::mutex can't
  // be locked twice by one thread.
  bool has_path(const std::string& path, NoticeKind kind) {
    for (auto& e : events)
      if (!e.error && e.notice.kind == kind &&
          std::find(e.notice.paths.begin(), e.notice.paths.end(), path) != e.notice.paths.end())
        return true;
    return false;
  }
  bool wait_path(const std::string& path, NoticeKind kind, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return has_path(path, kind); });
  }
  // Matches part of a path in a notice of any kind, so a check for absence also catches unexpected
  // kinds.
  bool any_path_containing(const std::string& part) {
    std::lock_guard lock(mutex);
    for (auto& e : events)
      for (auto& p : e.notice.paths)
        if (p.find(part) != std::string::npos) return true;
    return false;
  }
};

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void.
std::unique_ptr<Notifier> make(Recorder& r) {
  std::string error;
  auto n = Notifier::create(r.handler(), &error);
  EXPECT_TRUE(n) << error;
  return n;
}

TEST(Notifier, ReportsChangesBelowTheRootWithTheRootsOwnText) {
  TempDir dir;
  dir.mkdir("a/b");
  Recorder rec;
  auto n = make(rec);
  std::string root = dir.path() + "/";  // reported paths keep the root's text, without a doubled "/"
  ASSERT_FALSE(n->watch(root));
  dir.write("a/b/new.txt", "x");
  EXPECT_TRUE(rec.wait_path(dir.path() + "/a/b/new.txt", NoticeKind::Create));
  std::filesystem::remove(dir / "a/b/new.txt");
  EXPECT_TRUE(rec.wait_path(dir.path() + "/a/b/new.txt", NoticeKind::Remove));
}

// An inotify watch covers one folder, not its subtree, so each new folder needs a watch of its own
// plus a scan for entries made before that watch existed.
TEST(Notifier, FoldersThatAppearAreWatchedAndTheirEarlyEntriesReported) {
  TempDir dir;
  Recorder rec;
  auto n = make(rec);
  ASSERT_FALSE(n->watch(dir.path()));
  // Made in one go: the inner file may exist before the new folder's watch.
  dir.write("x/y/z/early.txt", "1");
  EXPECT_TRUE(rec.wait_path(dir / "x/y/z/early.txt", NoticeKind::Create));
  dir.write("x/y/z/late.txt", "2");
  EXPECT_TRUE(rec.wait_path(dir / "x/y/z/late.txt", NoticeKind::Create));
  // A folder moved in from outside gets watches too.
  TempDir outside;
  outside.mkdir("moved/inner");
  // The move raises an event for "moved" alone; "inner" is found only by scanning. A rename can't
  // cross file systems, so both temporary folders must be on the same one.
  std::filesystem::rename(outside / "moved", dir / "moved");
  EXPECT_TRUE(rec.wait_path(dir / "moved", NoticeKind::Create));
  // The notice may come before the inner folder has its watch, hence the pause.
  std::this_thread::sleep_for(50ms);
  dir.write("moved/inner/f", "3");
  EXPECT_TRUE(rec.wait_path(dir / "moved/inner/f", NoticeKind::Create));
}

TEST(Notifier, RenamedFolderReportsItsNewPaths) {
  TempDir dir;
  dir.mkdir("old/sub");
  Recorder rec;
  auto n = make(rec);
  ASSERT_FALSE(n->watch(dir.path()));
  // An inotify watch follows the folder itself, not its name, so the paths stored for "old" and
  // "old/sub" must change or later events would carry the old name.
  std::filesystem::rename(dir / "old", dir / "new");
  EXPECT_TRUE(rec.wait_path(dir / "new", NoticeKind::Create));
  std::this_thread::sleep_for(50ms);
  dir.write("new/sub/f", "1");
  EXPECT_TRUE(rec.wait_path(dir / "new/sub/f", NoticeKind::Create));
  EXPECT_FALSE(rec.has_path(dir / "old/sub/f", NoticeKind::Create));
}

TEST(Notifier, SkippedFoldersGetNoWatchButTheRootAlwaysDoes) {
  TempDir dir;
  dir.mkdir("node_modules/pkg");
  Recorder rec;
  auto n = make(rec);
  WatchOptions options;
  options.skip_dir = is_ignored_dir_name;
  ASSERT_FALSE(n->watch(dir.path(), options));
  dir.write("node_modules/pkg/index.js", "x");
  dir.write("node_modules/later/inner.js", "x");  // a new skipped folder is not entered either
  // Written last, so once its notice arrives the earlier writes have had their chance to be
  // reported; the pause below allows for stragglers.
  dir.write("marker", "x");
  ASSERT_TRUE(rec.wait_path(dir / "marker", NoticeKind::Create));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rec.any_path_containing("index.js"));
  EXPECT_FALSE(rec.any_path_containing("inner.js"));

  // A root named like a skipped folder is still watched.
  Recorder rec2;
  auto n2 = make(rec2);
  ASSERT_FALSE(n2->watch(dir / "node_modules", options));
  dir.write("node_modules/pkg/again.js", "x");
  EXPECT_TRUE(rec2.wait_path(dir / "node_modules/pkg/again.js", NoticeKind::Create));
}

TEST(Notifier, UnwatchStopsNoticesAndTwoNotifiersShareFolders) {
  TempDir dir;
  Recorder a, b;
  auto na = make(a);
  auto nb = make(b);
  ASSERT_FALSE(na->watch(dir.path()));
  ASSERT_FALSE(nb->watch(dir.path()));
  EXPECT_TRUE(na->watch(dir / "missing").has_value());
  EXPECT_TRUE(na->unwatch(dir / "never").has_value());
  ASSERT_FALSE(na->unwatch(dir.path()));
  dir.write("f1", "x");
  // Seeing f1 through b proves that the change was delivered, which gives its absence from a some
  // meaning.
  ASSERT_TRUE(b.wait_path(dir / "f1", NoticeKind::Create));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(a.any_path_containing("f1"));
  nb.reset();
  // The folder can be watched again after an unwatch, and destroying the other notifier must not
  // disturb this one.
  ASSERT_FALSE(na->watch(dir.path()));
  dir.write("f2", "x");
  EXPECT_TRUE(a.wait_path(dir / "f2", NoticeKind::Create));
}

TEST(Notifier, AHandlerMayDestroyItsOwnNotifier) {
  TempDir dir;
  std::unique_ptr<Notifier> n;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string error;
  n = Notifier::create(
      [&](std::vector<NotifierEvent>) {
        std::lock_guard lock(mutex);
        // Runs inside the notifier's own callback, so the destructor must not wait for that
        // callback to return. The lines after it still use the captures, so the callable must stay
        // alive until it finishes.
        n.reset();
        done = true;
        cv.notify_all();
      },
      &error);
  ASSERT_TRUE(n);
  ASSERT_FALSE(n->watch(dir.path()));
  dir.write("f", "x");
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return done; }));
  EXPECT_FALSE(n);
}

TEST(Notifier, RemovedRootIsReported) {
  TempDir dir;
  std::string root = dir.mkdir("root");
  Recorder rec;
  auto n = make(rec);
  ASSERT_FALSE(n->watch(root));
  std::filesystem::remove_all(root);
  EXPECT_TRUE(rec.wait_path(root, NoticeKind::Remove));
}

// Static thread-local storage is copied into the stack of every thread of the
// process when it starts (about thirty in the program), so one large
// thread_local buffer costs its size thirty times over.
TEST(Notifier, LeavesTheProgramsThreadLocalStorageSmall) {
  std::string error;
  // Creating a notifier ensures that its code is used by this program.
  ASSERT_TRUE(Notifier::create([](std::vector<NotifierEvent>) {}, &error)) << error;
  size_t tls = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // p_memsz includes zero-initialised data, which takes no room in the executable, so an
        // empty thread_local buffer counts too. Without a TLS segment the size stays 0.
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<size_t*>(out) = info->dlpi_phdr[i].p_memsz;
        // A nonzero result ends the iteration, so shared libraries are not counted.
        return 1;  // the first entry is the program itself
      },
      &tls);
  EXPECT_LT(tls, 16u * 1024);
}

}  // namespace
}  // namespace tavik::fs

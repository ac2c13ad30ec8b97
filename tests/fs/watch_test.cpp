/*
 * Checks how changed paths are reduced to folders, how a path is compared with a root, and how a
 * watch registry turns real file system activity into "fs/changed" events. A registry test hands
 * watch_roots a window label with that window's full set of roots, changes files, and reads the
 * events FakeApp recorded. File notices arrive asynchronously, so the tests poll or sleep before
 * they judge. The watch must be in place before the change it should see, and old events must be
 * cleared before new ones are counted.
 */
#include "fs/dirs_from_change_paths.h"
#include "fs/find.h"
#include "fs/temp_dir.h"
#include "fs/watch.h"
#include "git/tracker.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavik::fs {
namespace {

using tavik::testing::FakeApp;
using tavik::testing::SentEvent;
using tavik::testing::TempDir;
using namespace std::chrono_literals;

TEST(DirsFromChangePaths, Table) {
  using V = std::vector<std::string>;
  struct Case {
    V paths;
    V dirs;
  };
  const Case cases[] = {
      {{"R/a/b/c.txt", "R/a/b/d.txt", "R/a/e.txt"}, {"R/a/b", "R/a"}},
      {{"R/node_modules/x.js", "R/.git/index", "R/x/.DS_Store", ".DS_Store"}, {}},
      {{"R/x/.DS_Store.bak", "R/.gitignore", "R/node_modules2/y"}, {"R/x", "R", "R/node_modules2"}},
      {{"R/sub/"}, {"R"}},  // one trailing "/" goes
      {{"/top", "/", "plain"}, {"/"}},
      {{"R/a", "R/b", "R/a"}, {"R"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dirs_from_change_paths(c.paths), c.dirs) << ::testing::PrintToString(c.paths);
}

TEST(PathAtOrBelow, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool below;
  };
  // A shared text prefix is not enough: /w/app2/x starts with /w/app but lies outside it. Trailing
  // and doubled slashes make no difference, and a relative path is not below an absolute root.
  const Case cases[] = {
      {"/w/app/x", "/w/app", true},  {"/w/app", "/w/app", true},   {"/w/app2/x", "/w/app", false},
      {"/w/app/x", "/w/app/", true}, {"/w//app/x", "/w/app", true}, {"/x", "/", true},
      {"w/app", "/w/app", false},    {"/w", "/w/app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_at_or_below(c.path, c.root), c.below) << c.path << " in " << c.root;
}

// Gives each test its own app and registry. The registry is not managed by the app here; a test
// that goes through commands has to add it.
class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(std::make_shared<FileFindIndex>());
    app.manage(std::make_shared<GitTracker>());
  }
  // The test body's TempDir is already destroyed at this point, so the registry is still running
  // while the folders are removed.
  void TearDown() override { registry->stop(); }

  // Returns copies of what has been recorded since the last clear. Later events do not show up in
  // an earlier result, so call it again to see them.
  std::vector<SentEvent> changes() {
    std::vector<SentEvent> out;
    for (auto& e : app.events())
      if (e.name == "fs/changed") out.push_back(e);
    return out;
  }
  // Waits for a change event naming the root; false on time-out.
  bool wait_change(const std::string& root, SentEvent* out, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The scan starts from the oldest event each time, so one left from an earlier step matches
      // at once. Clear the events first when a new one is wanted.
      for (auto& e : changes())
        if (e.payload["root"] == root) {
          *out = e;
          return true;
        }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Lets pending notices arrive, then answers whether any change came.
  bool quiet(std::chrono::milliseconds wait = 300ms) {
    // Absence cannot be polled for, so the full time is spent. An event recorded before the call
    // also makes the answer false.
    std::this_thread::sleep_for(wait);
    return changes().empty();
  }

  FakeApp app;
  std::shared_ptr<FsWatchRegistry> registry = std::make_shared<FsWatchRegistry>();
};

TEST_F(Watcher, ChangeNamesItsFolderAndDropsTheFileList) {
  TempDir dir;
  std::string root = dir.mkdir("proj");
  dir.write("proj/src/old.txt");
  auto index = app.state<FileFindIndex>();
  // This search fills the index for the root, which gives the later has_ready check something to
  // see dropped.
  ASSERT_EQ(fs_find(*index, {root}, "old", 10, false).size(), 1u);
  registry->watch_roots(app, "main", {root});
  EXPECT_EQ(registry->watched_roots(), std::vector<std::string>{root});
  ASSERT_TRUE(quiet()) << "watching a folder that exists sends nothing";

  dir.write("proj/src/new.txt", "x");
  SentEvent e;
  ASSERT_TRUE(wait_change(root, &e));
  EXPECT_EQ(e.target, "*");
  EXPECT_EQ(e.payload.dump(), Json({{"root", root}, {"dirs", {root + "/src"}}}).dump());  // no "stale" key
  EXPECT_FALSE(index->has_ready(root));
  EXPECT_EQ(fs_find(*index, {root}, "new", 10, false).size(), 1u);  // the next search walks again

  // Touching a file is one notice, so one event.
  app.clear_events();
  // Null times set both stamps to now without opening or writing the file, which could add notices
  // of their own.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/src/old.txt").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(wait_change(root, &e));
  // wait_change returns at the first event, so a second one needs time to show up before the
  // count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(changes().size(), 1u);

  // The same wanted set again starts nothing and sends nothing.
  app.clear_events();
  registry->watch_roots(app, "main", {root, root});
  EXPECT_TRUE(quiet(100ms));
}

TEST_F(Watcher, IgnoredChangesSendNothing) {
  TempDir dir;
  std::string root = dir.mkdir("proj");
  // These folders are made before the watch starts, because creating proj/x under it would be a
  // change that counts.
  dir.mkdir("proj/node_modules/pkg");
  dir.mkdir("proj/.git");
  dir.mkdir("proj/x");
  registry->watch_roots(app, "main", {root});
  dir.write("proj/node_modules/pkg/x.js", "1");
  dir.write("proj/.git/index", "1");
  dir.write("proj/x/.DS_Store", "1");
  // The folder "new" does not exist yet, so this also covers a folder created inside an ignored
  // one.
  dir.write("proj/node_modules/new/y.js", "1");
  EXPECT_TRUE(quiet(400ms));
}

TEST_F(Watcher, UnwatchableRootIsStaleOnceUntilDroppedAndAskedAgain) {
  TempDir dir;
  std::string missing = dir / "missing";
  registry->watch_roots(app, "main", {missing});
  // There is no wait here: the stale event must already be recorded when watch_roots returns.
  auto events = changes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), Json({{"root", missing}, {"dirs", {missing}}, {"stale", true}}).dump());
  EXPECT_EQ(registry->unwatchable_roots(), std::vector<std::string>{missing});

  registry->watch_roots(app, "main", {missing});
  EXPECT_EQ(changes().size(), 1u);
  // An empty set drops the root and also clears its unwatchable mark, so the next request tries it
  // afresh.
  registry->watch_roots(app, "main", {});
  EXPECT_TRUE(registry->unwatchable_roots().empty());
  dir.mkdir("missing");
  registry->watch_roots(app, "main", {missing});  // tried again, and now it works
  // Still the first event only: neither dropping the root nor watching it successfully sends one.
  EXPECT_EQ(changes().size(), 1u);
  EXPECT_EQ(registry->watched_roots(), std::vector<std::string>{missing});
}

TEST_F(Watcher, ADeletedRootIsWatchedAgainOnceItIsBackAndReportedStale) {
  TempDir dir;
  std::string root = dir.mkdir("proj");
  registry->watch_roots(app, "main", {root});
  ASSERT_EQ(registry->watched_roots(), std::vector<std::string>{root});
  std::filesystem::remove_all(root);
  SentEvent e;
  // Waits until the deletion has been noticed before the folder is made again.
  ASSERT_TRUE(wait_change(root, &e));
  // Made again, as a checkout or a build's clean step does.
  dir.mkdir("proj");
  // wait_change would stop at the event already recorded for the deletion, so this looks through
  // them all for one with a "stale" key.
  auto stale_for_root = [&] {
    for (auto& c : changes())
      if (c.payload["root"] == root && c.payload.contains("stale")) return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!stale_for_root() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stale_for_root());
  EXPECT_EQ(registry->watched_roots(), std::vector<std::string>{root});

  // Without this, wait_change would return an earlier event for the root instead of the one for
  // new.txt.
  app.clear_events();
  dir.write("proj/new.txt", "x");
  ASSERT_TRUE(wait_change(root, &e));
  EXPECT_EQ(e.payload.dump(), Json({{"root", root}, {"dirs", {root}}}).dump());
}

TEST_F(Watcher, DroppedRootIsNoLongerWatched) {
  TempDir dir;
  std::string a = dir.mkdir("a"), b = dir.mkdir("b");
  registry->watch_roots(app, "main", {a, b});
  registry->watch_roots(app, "main", {b});
  dir.write("a/f", "x");
  dir.write("b/f", "x");
  SentEvent e;
  // An event for b shows that notices are flowing, so silence about a is not mere slowness. The
  // sleep then gives a late one for a time to appear.
  ASSERT_TRUE(wait_change(b, &e));
  std::this_thread::sleep_for(100ms);
  for (auto& c : changes()) EXPECT_NE(c.payload["root"], a);
}

TEST_F(Watcher, WindowsDoNotUnwatchEachOther) {
  TempDir dir;
  std::string a = dir.mkdir("a"), b = dir.mkdir("b");
  registry->watch_roots(app, "main", {a});
  registry->watch_roots(app, "detach-1", {b});
  // The watched set is the union over windows: "main" asking for a alone must not drop b, which
  // "detach-1" still wants. Only forgetting that window removes b.
  registry->watch_roots(app, "main", {a});
  EXPECT_EQ(registry->watched_roots(), (std::vector<std::string>{a, b}));
  registry->forget_window(app, "detach-1");
  EXPECT_EQ(registry->watched_roots(), std::vector<std::string>{a});
}

TEST_F(Watcher, NestedRootsEachGetAnEvent) {
  TempDir dir;
  std::string outer = dir.mkdir("o"), inner = dir.mkdir("o/i");
  registry->watch_roots(app, "main", {outer, inner});
  dir.write("o/i/f.txt", "x");
  // One write gives one event per root. The roots differ, but both events name the inner folder,
  // where the file changed.
  SentEvent eo, ei;
  ASSERT_TRUE(wait_change(outer, &eo));
  ASSERT_TRUE(wait_change(inner, &ei));
  EXPECT_EQ(eo.payload["dirs"], Json::array({inner}));
  EXPECT_EQ(ei.payload["dirs"], Json::array({inner}));
}

TEST_F(Watcher, LostNoticesMakeEveryWatchedRootStale) {
  TempDir dir;
  std::string a = dir.mkdir("a"), b = dir.mkdir("b"), missing = dir / "missing";
  registry->watch_roots(app, "main", {a, b, missing});
  // Removes the stale event already sent for the missing root, which the last check would
  // otherwise find.
  app.clear_events();

  // Another notifier whose handler holds the shared thread, so the kernel
  // queue overflows while it waits.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false, holding = false;
  std::string error;
  auto blocker = Notifier::create(
      [&](std::vector<NotifierEvent>) {
        std::unique_lock lock(mutex);
        holding = true;
        cv.notify_all();
        // The time limit lets the handler go on even if release is never set.
        cv.wait_for(lock, 10s, [&] { return release; });
      },
      &error);
  ASSERT_TRUE(blocker) << error;
  std::string busy = dir.mkdir("busy");
  ASSERT_FALSE(blocker->watch(busy));
  // Creating the file causes the notice that brings the handler to its wait. The second file is
  // there for the alternating writes below.
  int f1 = ::open((busy + "/1").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  int f2 = ::open((busy + "/2").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  {
    // The flood may start only once the handler is holding the thread; before that, the queue
    // could be drained as fast as it fills.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return holding; }));
  }
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  // This value stays in use if the limit file cannot be opened.
  int limit = 16384;
  limit_file >> limit;
  // inotify merges an event with the last queued one when the two are identical, so writes to a
  // single file would not fill the queue. Alternating files keeps the entries apart, and a limit
  // of 16384 means 17384 writes, enough to overflow.
  for (int i = 0; i < limit + 1000; ++i) ASSERT_EQ(::write(i % 2 ? f1 : f2, "x", 1), 1);  // no two alike in a row
  ::close(f1);
  ::close(f2);
  {
    std::lock_guard lock(mutex);
    release = true;
    cv.notify_all();
  }
  SentEvent ea, eb;
  // Nothing in a or b was touched, so these events can come only from the overflow.
  ASSERT_TRUE(wait_change(a, &ea));
  ASSERT_TRUE(wait_change(b, &eb));
  EXPECT_EQ(ea.payload.dump(), Json({{"root", a}, {"dirs", {a}}, {"stale", true}}).dump());
  EXPECT_EQ(eb.payload["stale"], true);
  for (auto& c : changes()) EXPECT_NE(c.payload["root"], missing);
  blocker.reset();
}

TEST_F(Watcher, CommandsAnswerThroughTheDispatcher) {
  app.manage(registry);
  TempDir dir;
  dir.write("r/main.rs");
  auto w = tavik::testing::call(app, "watch_roots", Json{{"roots", {dir / "r"}}});
  EXPECT_FALSE(w.error);
  EXPECT_TRUE(w.value.is_null());
  // The root is given with a trailing slash but comes back without it, and a null limit is
  // accepted.
  auto found = tavik::testing::call(app, "fs_find", Json{{"roots", {dir / "r/"}}, {"query", "main"}, {"limit", nullptr}});
  ASSERT_FALSE(found.error) << *found.error;
  EXPECT_EQ(found.value.dump(),
            Json::array({Json{{"path", dir / "r/main.rs"}, {"root", dir / "r"}, {"relPath", "main.rs"}, {"score", 163}}}).dump());
  auto bad = tavik::testing::call(app, "fs_find", Json{{"roots", Json::array()}, {"query", ""}, {"limit", -1}});
  EXPECT_EQ(bad.error, "invalid args `limit` for command `fs_find`: invalid value: integer `-1`, expected usize");
}

}  // namespace
}  // namespace tavik::fs

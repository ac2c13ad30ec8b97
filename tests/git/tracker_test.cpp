/*
 * Covers the path rules that decide how much to recompute, then GitTracker itself with real
 * repositories, watches and threads. A test subscribes a Recorder, waits for the first computed
 * state, changes the repository through files or git commands, and waits until the latest delivery
 * shows the change. The Recorder's shared state carries results from the repository thread to the
 * test thread under one mutex. Tracking lasts as long as the subscription handles, so tests end it
 * by dropping them, and the teardown then waits for the threads to finish.
 */
#include "git/git_fixture.h"
#include "git/tracker.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace tavik;
using namespace std::chrono_literals;
using tavik::testing::GitTest;

// A path is judged against the tree's own git folder, the common folder and the working tree. The
// same file can therefore mean different things: /w/app/.git/HEAD is Full for the main tree but
// nothing for the linked one, which has its own HEAD.
TEST(ClassifyGitChange, MapsPathsToRefreshLevels) {
  using L = GitRefreshLevel;
  const std::string top = "/w/app", git = "/w/app/.git";
  const std::string linked_top = "/w/app-fix", linked_git = "/w/app/.git/worktrees/app-fix";
  struct Case {
    std::string path, toplevel, git_dir, common_dir;
    std::optional<L> expected;
  };
  // Names must match as whole path parts. Otherwise .gitignore and .github would pass for the .git
  // folder, and builder for the ignored build. Inside the git folder, logs and index.lock cause no
  // refresh, although HEAD and index do.
  const Case cases[] = {
      {"/w/app/.git/HEAD", top, git, git, L::Full},
      {"/w/app/.git/index", top, git, git, L::Full},
      {"/w/app/.git/refs/heads/x", top, git, git, L::Full},
      {"/w/app/.git/packed-refs", top, git, git, L::Full},
      {"/w/app/.git/worktrees/x/HEAD", top, git, git, L::Worktrees},
      {"/w/app/.git/logs/HEAD", top, git, git, std::nullopt},
      {"/w/app/.git/index.lock", top, git, git, std::nullopt},
      {"/w/app/src/main.c", top, git, git, L::Diff},
      {"/w/app/node_modules/x/index.js", top, git, git, std::nullopt},
      {"/w/app/web/.next/cache", top, git, git, std::nullopt},
      {"/w/app/builder/x", top, git, git, L::Diff},
      {"/w/app/.gitignore", top, git, git, L::Diff},
      {"/w/app/.github/workflows/ci.yml", top, git, git, L::Diff},
      {"/w/app/.git", top, git, git, std::nullopt},
      {"/w/other/x", top, git, git, std::nullopt},
      {"/w", top, git, git, std::nullopt},
      // A linked worktree's own HEAD comes first; another worktree's only
      // changes the list.
      {"/w/app/.git/worktrees/app-fix/HEAD", linked_top, linked_git, git, L::Full},
      {"/w/app/.git/worktrees/app-fix/index", linked_top, linked_git, git, L::Full},
      {"/w/app/.git/worktrees/other/HEAD", linked_top, linked_git, git, L::Worktrees},
      {"/w/app/.git/refs/heads/fix", linked_top, linked_git, git, L::Full},
      {"/w/app/.git/HEAD", linked_top, linked_git, git, std::nullopt},
      {"/w/app-fix/lib/a.rs", linked_top, linked_git, git, L::Diff},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_git_change(c.path, c.toplevel, c.git_dir, c.common_dir), c.expected) << c.path;
}

// The folder may stand anywhere in the path, also as its last part, but it must match in full and
// in the same letter case: /Build/x, /distro/x and /.nextjs are ordinary work.
TEST(IgnoredWorkPath, NamesBuildAndDependencyFolders) {
  for (const char* p : {"/dist/a", "/a/build/b", "/.venv", "/x/node_modules", "/target/t", "/.cache/c",
                        "/__pycache__/m.pyc", "/web/.next/x"})
    EXPECT_TRUE(is_ignored_work_path(p)) << p;
  for (const char* p : {"/src/main.c", "/Build/x", "/distro/x", "/.nextjs", ""}) EXPECT_FALSE(is_ignored_work_path(p)) << p;
}

namespace {

// Records what a subscriber receives and on which thread. The record is
// shared with the subscriber: the repository thread may still call a copy
// just after the subscription is gone.
class Recorder {
 public:
  GitSubscriber subscriber() {
    return [state = state_](std::optional<GitInfoDto> info) {
      // The result and the thread id are stored under one lock, so the last entries of the two
      // vectors belong to the same call.
      std::lock_guard lock(state->mutex);
      state->calls.push_back(std::move(info));
      state->threads.push_back(std::this_thread::get_id());
      state->cv.notify_all();
    };
  }
  // Waits until the latest call satisfies `ok`.
  bool wait_for(const std::function<bool(const std::optional<GitInfoDto>&)>& ok,
                std::chrono::milliseconds timeout = 10s) {
    // Only the latest call is looked at, so a condition must describe a state that lasts; one that
    // passes between two calls can be missed. A call made before the wait counts too, and a
    // condition already true returns at once. The condition runs with the mutex held and must not
    // call count() or last(), which lock it again. A timeout gives false.
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return !state_->calls.empty() && ok(state_->calls.back()); });
  }
  bool wait_for_info(const std::function<bool(const GitInfoDto&)>& ok) {
    // A delivery of none, as for a deleted repository, does not satisfy this.
    return wait_for([&](const std::optional<GitInfoDto>& i) { return i && ok(*i); });
  }
  size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->calls.size();
  }
  std::optional<GitInfoDto> last() {
    std::lock_guard lock(state_->mutex);
    // Needs at least one recorded call, so use it after a successful wait or a check of count().
    return state_->calls.back();
  }
  std::thread::id last_thread() {
    std::lock_guard lock(state_->mutex);
    return state_->threads.back();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::optional<GitInfoDto>> calls;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// For conditions that nothing signals, such as a thread ending. The condition is tested before the
// clock, so it gets one try even with no time left.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

class TrackerTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    repo = make_repo("app");
    // Git does not track empty folders, so this one leaves the diff at zero while giving the tests
    // a path below the top.
    sh("mkdir src", repo);
  }
  // A thread still finishing a computation must not see the next test
  // change the environment.
  void TearDown() override {
    // The subscriptions are locals of the test body and are gone by now, so the count can reach
    // zero. An EXPECT lets the base teardown run even when it does not.
    EXPECT_TRUE(eventually([&] { return tracker.running_threads() == 0; }));
    GitTest::TearDown();
  }
  std::string repo;
  GitTracker tracker;
};

TEST_F(TrackerTest, SessionsInOneWorkingTreeShareOneThreadThatEndsWithTheLastSubscription) {
  Recorder first, second;
  auto a = tracker.subscribe(repo, first.subscriber());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->key(), repo);
  ASSERT_TRUE(first.wait_for_info([&](const GitInfoDto& g) { return g.root == repo && g.branch == "main"; }));
  // The first computation runs on the repository thread, not inside subscribe.
  EXPECT_NE(first.last_thread(), std::this_thread::get_id());

  // A new subscriber of a computed repository learns its state at once, on
  // the subscribing thread.
  auto b = tracker.subscribe(repo + "/src", second.subscriber());
  ASSERT_TRUE(b);
  // There is no wait here on purpose: the call must have happened before subscribe returned.
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.last_thread(), std::this_thread::get_id());
  EXPECT_EQ(second.last(), first.last());
  EXPECT_EQ(tracker.tracked_repos(), 1u);
  EXPECT_EQ(tracker.running_threads(), 1u);

  a.reset();
  EXPECT_EQ(tracker.tracked_repos(), 1u);
  EXPECT_EQ(tracker.running_threads(), 1u);
  b.reset();
  // The repository leaves the table at once, but its thread may still be finishing, so the thread
  // count has to be polled.
  EXPECT_EQ(tracker.tracked_repos(), 0u);
  EXPECT_TRUE(eventually([&] { return tracker.running_threads() == 0; }));

  // A folder outside any repository gives no subscription and leaves no entry behind.
  EXPECT_FALSE(tracker.subscribe(dir, first.subscriber()));
  EXPECT_EQ(tracker.tracked_repos(), 0u);
}

TEST_F(TrackerTest, FileAndRefChangesReachTheSubscriber) {
  Recorder rec;
  auto sub = tracker.subscribe(repo, rec.subscriber());
  ASSERT_TRUE(sub);
  // The clean state has to arrive first, so that what follows can only come from the watch.
  ASSERT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.diff == DiffStatDto{}; }));

  write(repo + "/src/new.txt", "a\nb\n");
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.diff == DiffStatDto{2, 0, 1}; }));
  // .gitignore sits beside .git, not in it.
  write(repo + "/.gitignore", "src/new.txt\n");
  // The two lines of new.txt are now ignored and drop out, and the one line of .gitignore, itself
  // untracked, comes in: {2, 0, 1} becomes {1, 0, 1}.
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.diff == DiffStatDto{1, 0, 1}; }));

  sh("git switch -qc x", repo);
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.branch == "x" && g.label == "x"; }));

  // The branch and files of this tree do not change, only the list of worktrees does.
  sh("git worktree add -q ../app-wt", repo);
  EXPECT_TRUE(rec.wait_for_info([&](const GitInfoDto& g) {
    return g.worktrees.size() == 2 && g.worktrees[1].root == dir + "/app-wt";
  }));
}

TEST_F(TrackerTest, ALinkedWorktreeIsTrackedOnItsOwnAndSeesItsCommits) {
  sh("git worktree add -q -b fix ../app-fix", repo);
  Recorder rec;
  auto sub = tracker.subscribe(dir + "/app-fix", rec.subscriber());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.is_worktree && g.label == "app-fix"; }));
  sh("echo more >> a.txt && git commit -qam more", dir + "/app-fix");
  // The base is main, so the line still counts as an addition after it was committed on the other
  // branch.
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.diff == DiffStatDto{1, 0, 1}; }));
}

TEST_F(TrackerTest, IgnoredFoldersCauseNoWorkButTheFileWatcherCanAskForADiff) {
  Recorder rec;
  auto sub = tracker.subscribe(repo, rec.subscriber());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.diff == DiffStatDto{}; }));
  size_t calls = rec.count();

  // Untracked, so it counts once someone asks; the repository's own watch
  // ignores the folder.
  write(repo + "/node_modules/m.js", "x\n");
  tracker.refresh_related_repos(dir + "/elsewhere");
  // This path begins with the same letters as the repository's but is a different folder, so a
  // plain prefix comparison would wrongly call it related.
  tracker.refresh_related_repos(dir + "/app2");
  // A wrong delivery needs time to show itself; checking at once would prove nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.count(), calls);

  // The path ends in a slash and lies beside node_modules, not above it. The diff is still taken
  // over the whole tree, so m.js is found.
  tracker.refresh_diff_under(repo + "/src/");
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.diff == DiffStatDto{1, 0, 1}; }));
}

TEST_F(TrackerTest, UnchangedResultsAreNotSent) {
  Recorder rec;
  auto sub = tracker.subscribe(repo, rec.subscriber());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(rec.wait_for([](const auto& g) { return g.has_value(); }));
  size_t calls = rec.count();
  // Each level may recompute, but an outcome equal to the last one sent must stay unsent.
  for (auto level : {GitRefreshLevel::Diff, GitRefreshLevel::Full, GitRefreshLevel::Worktrees})
    sub->request_refresh(level);
  tracker.refresh_related_repos(dir);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(rec.count(), calls);
}

TEST_F(TrackerTest, ADeletedRepositoryGivesNoneAndARecreatedOneIsSeenAgain) {
  Recorder rec;
  auto sub = tracker.subscribe(repo, rec.subscriber());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(rec.wait_for([](const auto& g) { return g.has_value(); }));
  std::filesystem::remove_all(repo);
  // The subscription outlives the repository: the subscriber is told none, and the same handle is
  // used again below.
  ASSERT_TRUE(rec.wait_for([](const auto& g) { return !g.has_value(); }));

  // Recreated at the same place: any request recomputes in full.
  make_repo("app", "again");
  sub->request_refresh(GitRefreshLevel::Diff);
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.branch == "again"; }));

  // The new folders are watched: a branch switch is seen with no request.
  sh("git switch -qc later", repo);
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.branch == "later"; }));
}

TEST_F(TrackerTest, RequestsQueuedWhileBusyAreAllServed) {
  // git stays real but slow while the marker exists, so requests pile up
  // behind one computation.
  std::string slow = dir + "/slow", real_git = find_on_path("git");
  // The marker is tested at every start of git, so creating or removing it slows or speeds up
  // later calls without touching the script.
  fake_tool("git", "[ -e '" + slow + "' ] && sleep 0.3\nexec '" + real_git + "' \"$@\"\n");
  Recorder rec;
  auto sub = tracker.subscribe(repo, rec.subscriber());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(rec.wait_for([](const auto& g) { return g.has_value(); }));

  write(slow, "");
  sub->request_refresh(GitRefreshLevel::Diff);  // the busy computation
  // Shorter than the 0.3 seconds each git call sleeps, so the first computation is still running
  // when the next requests arrive.
  std::this_thread::sleep_for(100ms);
  // A branch switch (Full, from the watch) and a worktree request arrive
  // together; neither may hide the other.
  sh("'" + real_git + "' switch -qc y && '" + real_git + "' worktree add -q ../other", repo);
  sub->request_refresh(GitRefreshLevel::Worktrees);
  std::this_thread::sleep_for(100ms);
  std::filesystem::remove(slow);
  // The branch needs the full refresh and the second tree the worktree one. If the later request
  // replaced the earlier, one of the two would stay old.
  EXPECT_TRUE(rec.wait_for_info([](const GitInfoDto& g) { return g.branch == "y" && g.worktrees.size() == 2; }));

  // A file edit and a worktree removal together: both the diff and the list.
  write(slow, "");
  sub->request_refresh(GitRefreshLevel::Full);
  std::this_thread::sleep_for(100ms);
  sh("'" + real_git + "' worktree remove ../other", repo);
  write(repo + "/a.txt", "changed\n");
  sub->request_refresh(GitRefreshLevel::Diff);
  sub->request_refresh(GitRefreshLevel::Worktrees);
  std::this_thread::sleep_for(100ms);
  std::filesystem::remove(slow);
  // The three lines of a.txt gave way to one, hence one addition and three deletions.
  EXPECT_TRUE(rec.wait_for_info(
      [](const GitInfoDto& g) { return g.worktrees.size() == 1 && g.diff == DiffStatDto{1, 3, 1}; }));
}

TEST_F(TrackerTest, SubscribersMayBeDroppedWhileTheThreadCallsThem) {
  // Many subscribe/unsubscribe rounds racing the repository thread.
  for (int i = 0; i < 20; ++i) {
    Recorder rec;
    auto a = tracker.subscribe(repo, rec.subscriber());
    ASSERT_TRUE(a);
    // The moved handle now owns the subscription, so resetting the emptied one must not end it.
    // The round then closes without waiting for a result, which lets the drop fall in the middle
    // of a computation or a call.
    auto moved = std::move(*a);
    a.reset();
    EXPECT_EQ(tracker.tracked_repos(), 1u);
  }
  // The count is exact right after the loop, as each handle gives up its place when it is
  // destroyed.
  EXPECT_EQ(tracker.tracked_repos(), 0u);
  EXPECT_TRUE(eventually([&] { return tracker.running_threads() == 0; }));
}

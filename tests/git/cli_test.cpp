/*
 * Tests the git wrapper in two ways: real repositories check the layout and branch answers, and
 * fake git scripts check arguments, environment, exit codes, output size and the number of
 * processes at once. resolve_repo_head is held to the answers of resolve_repo_layout and
 * current_branch for the same folder. Steps inside a test often build on the repository state left
 * by the ones before.
 */
#include "git/cli.h"
#include "git/git_fixture.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace tavik;
using tavik::testing::GitTest;
using tavik::testing::slurp;

namespace {

// The most "start" lines not yet matched by an "end" line at any point.
int peak_overlap(const std::string& log) {
  int now = 0, peak = 0;
  std::istringstream in(log);
  std::string word, pid;
  // The second word is read only to step past it. For start, start, end, start the running count
  // is 1, 2, 1, 2, so the peak is 2.
  while (in >> word >> pid) {
    now += word == "start" ? 1 : -1;
    peak = std::max(peak, now);
  }
  return peak;
}

}  // namespace

TEST_F(GitTest, LayoutOfMainAndLinkedWorktreesAndSubfolders) {
  std::string repo = make_repo("app");
  sh("mkdir -p src/deep && git worktree add -q -b fix ../app-fix", repo);

  // Asked from a subfolder, the answer must still be the top of the work tree.
  auto main = resolve_repo_layout(repo + "/src/deep");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->toplevel, repo);
  EXPECT_EQ(main->git_dir, repo + "/.git");
  EXPECT_EQ(main->common_dir, repo + "/.git");
  EXPECT_FALSE(main->is_linked_worktree);

  auto linked = resolve_repo_layout(dir + "/app-fix");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->toplevel, dir + "/app-fix");
  // A linked worktree keeps its own git dir inside the main repository but shares the common dir.
  // The two paths differ there and are equal in the main worktree.
  EXPECT_EQ(linked->git_dir, repo + "/.git/worktrees/app-fix");
  EXPECT_EQ(linked->common_dir, repo + "/.git");
  EXPECT_TRUE(linked->is_linked_worktree);
}

TEST_F(GitTest, NoLayoutOutsideARepositoryInABareOneOrAMissingFolder) {
  sh("git init -q --bare bare.git && mkdir plain");
  EXPECT_FALSE(resolve_repo_layout(dir + "/plain"));
  // A bare repository has no work tree, so there is no top level to report.
  EXPECT_FALSE(resolve_repo_layout(dir + "/bare.git"));
  EXPECT_FALSE(resolve_repo_layout(dir + "/missing"));
  // "HEAD" is the answer when no branch can be read, even for a folder that does not exist.
  EXPECT_EQ(current_branch(dir + "/plain"), "HEAD");
  EXPECT_EQ(current_branch(dir + "/missing"), "HEAD");
}

TEST_F(GitTest, BranchOfNamedDetachedAndUnbornHeads) {
  std::string repo = make_repo("app", "feature/x");
  EXPECT_EQ(current_branch(repo), "feature/x");

  std::string short_id = sh("git rev-parse --short HEAD", repo);
  // Drops the newline that ends the command's output.
  short_id.pop_back();
  sh("git checkout -q --detach", repo);
  EXPECT_EQ(current_branch(repo), short_id);

  // This repository has no commit yet, so the branch name has to be found without resolving HEAD
  // to one.
  sh("git init -q -b trunk empty");
  EXPECT_EQ(current_branch(dir + "/empty"), "trunk");
  EXPECT_TRUE(resolve_repo_layout(dir + "/empty"));
}

TEST_F(GitTest, OneRunForLayoutAndBranchAnswersAsTheSeparateRuns) {
  std::string repo = make_repo("app", "feature/x");
  sh("mkdir -p src && git worktree add -q -b fix ../app-fix && git init -q -b trunk ../empty && "
     "git init -q --bare ../bare.git && mkdir ../plain",
     repo);
  struct Case {
    std::string setup;  // run in the repository first
    std::string folder;
  };
  // Setups are not undone, so row order matters: a later row still has the tag and branches made
  // above it. The last row points HEAD at a branch that does not exist, in a repository that does
  // have commits.
  const Case cases[] = {
      {"", "app"},
      {"", "app/src"},
      {"", "app-fix"},
      {"", "empty"},
      {"", "bare.git"},
      {"", "plain"},
      {"", "missing"},
      {"git tag feature/x", "app"},  // the branch's short name is ambiguous
      {"git branch heads/feature/x refs/heads/feature/x", "app"},
      {"git checkout -q --detach", "app"},
      {"git update-ref refs/remotes/r/x HEAD && git symbolic-ref HEAD refs/remotes/r/x", "app"},
      {"git symbolic-ref HEAD refs/heads/gone", "app"},
  };
  for (const auto& c : cases) {
    if (!c.setup.empty()) sh(c.setup, repo);
    std::string folder = dir + "/" + c.folder;
    RepoHead head = resolve_repo_head(folder);
    auto layout = resolve_repo_layout(folder);
    EXPECT_EQ(head.layout.has_value(), layout.has_value()) << c.setup << " in " << c.folder;
    // The EXPECT above does not end the test, so this guards against reading an empty layout.
    // Folders without one skip the branch comparison too.
    if (!layout || !head.layout) continue;
    EXPECT_EQ(head.layout->toplevel, layout->toplevel) << c.setup << " in " << c.folder;
    EXPECT_EQ(head.layout->git_dir, layout->git_dir) << c.setup << " in " << c.folder;
    EXPECT_EQ(head.layout->common_dir, layout->common_dir) << c.setup << " in " << c.folder;
    EXPECT_EQ(head.branch, current_branch(folder)) << c.setup << " in " << c.folder;
  }
}

TEST_F(GitTest, LayoutLinesMayEndInCrLfAndARelativeCommonDirJoinsTheFolder) {
  // The script prints top level, git dir, common dir and an empty line. The trailing slashes on
  // the folder below must not end up doubled in the joined common dir.
  fake_tool("git", "printf '/top\\r\\n/gd\\r\\n.git\\r\\n\\n'\n");
  auto layout = resolve_repo_layout(dir + "//");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->toplevel, "/top");
  EXPECT_EQ(layout->git_dir, "/gd");  // cannot be resolved, so kept
  EXPECT_EQ(layout->common_dir, dir + "/.git");
  EXPECT_TRUE(layout->is_linked_worktree);

  // Two lines leave out the common dir, so there is no layout at all.
  fake_tool("git", "printf '/top\\n/gd\\n'\n");
  EXPECT_FALSE(resolve_repo_layout(dir));
}

TEST_F(GitTest, RunnerPassesItsPrefixAndEnvironmentAndChecksTheExitCode) {
  // Each argument is printed with a bar after it, which shows that "a b" stays one argument. The
  // noise on stderr and the read from stdin must leave no trace in the expected text.
  fake_tool("git", "printf '%s|' \"$@\"; printf '%s %s' \"$GIT_OPTIONAL_LOCKS\" \"$GIT_TERMINAL_PROMPT\"\n"
                   "echo noise >&2; read line && echo got-stdin; exit 0\n");
  EXPECT_EQ(run_git(dir, {"log", "a b"}), "--no-pager|log|a b|0 0");
  // Settings travel in the environment, after any of the user's own.
  fake_tool("git", "i=0; while [ $i -lt \"$GIT_CONFIG_COUNT\" ]; do eval \"printf '%s=%s;' \\\"\\$GIT_CONFIG_KEY_$i\\\" "
                   "\\\"\\$GIT_CONFIG_VALUE_$i\\\"\"; i=$((i+1)); done\n");
  ::setenv("GIT_CONFIG_COUNT", "1", 1);
  ::setenv("GIT_CONFIG_KEY_0", "user.name", 1);
  ::setenv("GIT_CONFIG_VALUE_0", "mine", 1);
  // The user's one setting holds index 0, so the runner has to add its own from index 1 and raise
  // the count.
  auto settings = run_git(dir, {"status"});
  ::unsetenv("GIT_CONFIG_COUNT");
  ASSERT_TRUE(settings);
  // rfind at position 0 tests for a prefix, so further settings may follow.
  EXPECT_EQ(settings->rfind("user.name=mine;core.quotePath=false;core.fsmonitor=false;protocol.allow=never;", 0), 0u)
      << *settings;
  EXPECT_NE(settings->find("protocol.ext.allow=never;"), std::string::npos) << *settings;

  fake_tool("git", "echo out; exit 1\n");
  EXPECT_FALSE(run_git(dir, {"x"}));
  // Exit code 1 fails by default and passes only when the caller lists it. The missing folder
  // below fails even so, which keeps a failed start apart from an accepted exit code.
  EXPECT_EQ(run_git(dir, {"x"}, {0, 1}), "out\n");
  EXPECT_FALSE(run_git(dir + "/missing", {"x"}, {0, 1}));

  ::setenv("PATH", tools.c_str(), 1);
  // PATH now holds only the tools folder, so removing the fake leaves no git to find.
  std::remove((tools + "/git").c_str());
  EXPECT_FALSE(run_git(dir, {"x"}));
}

TEST_F(GitTest, OutputIsCutAt8MiBAndACutCharacterBecomesOneReplacement) {
  // 8 MiB less one byte of "a", then a two-byte character across the limit.
  fake_tool("git", "head -c 8388607 /dev/zero | tr '\\000' a; printf '\\303\\251'; head -c 100000 /dev/zero\n");
  auto out = run_git(dir, {"x"});
  ASSERT_TRUE(out);
  // 8 MiB is 8388608 bytes, so only the first byte of the two-byte character fits. That half
  // becomes a three-byte U+FFFD, and the zeros after it are dropped.
  EXPECT_EQ(out->size(), 8388607u + 3u);
  EXPECT_EQ(out->substr(8388607), "\xEF\xBF\xBD");
  EXPECT_EQ(out->find_first_not_of('a'), 8388607u);
}

TEST_F(GitTest, AtMostFourGitProcessesRunAtOnce) {
  std::string log = dir + "/overlap.log";
  // The sleep keeps each process alive long enough for the ten callers to overlap.
  fake_tool("git", "echo start $$ >> '" + log + "'; sleep 0.3; echo end $$ >> '" + log + "'\n");
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i) callers.emplace_back([&] { EXPECT_TRUE(run_git(dir, {"x"})); });
  for (auto& t : callers) t.join();
  std::string text = slurp(log);
  // Exactly four is expected: more would break the limit, and fewer would mean the runs were held
  // back needlessly.
  EXPECT_EQ(peak_overlap(text), 4) << text;
}

TEST_F(GitTest, CanonicalizeResolvesLinksOrKeepsTheText) {
  sh("mkdir real && ln -s real link");
  // The path goes through the link, back up to the folder and through the link again, ending at
  // real.
  EXPECT_EQ(canonicalize_or_keep(dir + "/link/../link/."), dir + "/real");
  EXPECT_EQ(canonicalize_or_keep(dir + "/nope/x"), dir + "/nope/x");
}

/*
 * Tests the git layer from two sides: the porcelain parser, the path helper and the JSON writer
 * get literal input, while collect_git_info runs against real repositories that shell commands set
 * up below the fixture's folder. Each repository test first brings branches, configuration and
 * files into a state, then collects, since the result describes the repository at that moment.
 * Many checks compare whole records, so a wrong field in the worktree list or the diff fails them
 * as well as a wrong branch.
 */
#include "git/git_fixture.h"
#include "git/tracker.h"

#include <gtest/gtest.h>

using namespace tavik;
using tavik::testing::GitTest;

// A blank line closes a record. A detached HEAD is cut to seven characters (0123456789abcdef gives
// 0123456), and only a refs/heads/ prefix is taken off a branch, so other/y stays whole and a bare
// refs/heads/ leaves an empty name. The second argument marks the current tree by its path. The
// last record has no path and gives no entry, nor do the surplus blank lines.
TEST(WorktreePorcelain, ParsesRecordsInGitsOrder) {
  std::string out =
      "worktree C:/a\nHEAD 0123456789abcdef\ndetached\n\n"
      "worktree C:/b\nHEAD fedcba9876543210\nbranch refs/heads/x\nlocked reason\n\n"
      "worktree C:/c\nHEAD 1111111111\nbranch refs/heads/\n\n"
      "worktree C:/d\nHEAD 2222222222\nbranch other/y\nprunable gone\n\n"
      "HEAD 3333333\nbranch refs/heads/no-path\n\n\n\n";
  auto list = parse_worktree_porcelain(out, "C:/b");
  std::vector<WorktreeDto> expected = {
      {"C:/a", "0123456", true, false},
      {"C:/b", "x", false, true},
      {"C:/c", "", false, false},
      {"C:/d", "other/y", false, false},
  };
  EXPECT_EQ(list, expected);

  // A bare first record is skipped but still counts as the main one.
  list = parse_worktree_porcelain("worktree /src/app.git\nbare\n\nworktree /w\nHEAD 1\nbranch refs/heads/w\n", "/w");
  // The input has no closing blank line, so the end of the text must finish the last record too.
  EXPECT_EQ(list, (std::vector<WorktreeDto>{{"/w", "w", false, true}}));
}

// Trailing slashes go first, so /a/b// gives b, but a lone slash stays itself. A backslash
// separates nothing: a Windows path written with them comes back whole.
TEST(PathBasename, TakesTheLastSlashSeparatedPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:/work/app/", "app"}, {"/", "/"}, {"app", "app"}, {"/a/b//", "b"}, {"C:\\work\\app", "C:\\work\\app"}, {"", ""},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(path_basename(in), out) << in;
}

TEST(GitInfoJson, WritesTheKeysInTheRecordsOrder) {
  GitInfoDto g{"/w/app", "app", "main", false, "main", "origin/main", {3, -1, 2}, {{"/w/app", "main", true, true}}};
  // Comparing the dumped text, not Json values, pins the order of the keys as well. A negative
  // count is written as it stands.
  EXPECT_EQ(Json(g).dump(),
            R"({"root":"/w/app","repoName":"app","branch":"main","isWorktree":false,"label":"main",)"
            R"("base":"origin/main","diff":{"additions":3,"deletions":-1,"files":2},)"
            R"("worktrees":[{"root":"/w/app","branch":"main","isMain":true,"isCurrent":true}]})");
  EXPECT_EQ(git_info_json(std::nullopt).dump(), "null");
  EXPECT_EQ(clone_git_info(g), g);
}

TEST_F(GitTest, BaseComesFromConfigKeysOfTheCurrentBranchFirst) {
  struct Case {
    std::string branch;
    std::string config;  // git config commands run in the repository
    std::string expected;
  };
  // The order of the keys decides, not the order in which they were set: tavik-base, then base,
  // then vuvuBase. Key names match in any letter case, but the branch name must match exactly. A
  // key such as branch.feature.sub.base belongs to the branch feature.sub and must not be picked
  // up for feature. Trailing blanks in a value are kept.
  const Case cases[] = {
      {"feature", "git config branch.feature.tavik-base origin/dev && git config branch.feature.base main", "origin/dev"},
      {"feature", "git config branch.feature.base main && git config branch.feature.tavik-base origin/dev", "origin/dev"},
      {"feature", "git config branch.feature.base release", "release"},
      {"feature", "git config branch.feature.vuvuBase v1 && git config branch.feature.base b1", "b1"},
      {"feature", "git config branch.feature.vuvuBase v1", "v1"},
      {"feature", "git config branch.feature.TAVIK-BASE t1", "t1"},
      {"feature", "git config branch.feature.base 'dev  '", "dev  "},
      {"feature", "git config branch.other.base x", "main"},
      {"feature", "git config branch.feature.sub.base x", "main"},
      {"feature", "git config branch.feature.basement x", "main"},
      {"Feature", "git config branch.Feature.base up", "up"},
      {"Feature", "git config branch.feature.base low", "main"},
      // A key without a value is passed over; of a value on several lines
      // only the first counts.
      {"feature", "printf '[branch \"feature\"]\\n\\tbase\\n' >> .git/config", "main"},
      {"feature", "git config branch.feature.base \"$(printf 'dev\\nnext')\"", "dev"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new repository for every case keeps one case's keys out of the next.
    std::string repo = make_repo("r" + std::to_string(n++));
    sh("git switch -qc '" + c.branch + "' && " + c.config, repo);
    auto info = collect_git_info(repo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->base, c.expected) << c.config;
  }
}

TEST_F(GitTest, BaseFallsBackToOriginHeadThenMainThenMasterThenHead) {
  std::string origin_src = make_repo("src", "trunk");
  // Cloning from the bare repository records its default branch as origin/HEAD, which is where
  // origin/trunk comes from.
  sh("git clone -q --bare src origin.git && git clone -q origin.git clone");
  std::string clone = dir + "/clone";
  sh("git switch -qc feature", clone);
  EXPECT_EQ(collect_git_info(clone)->base, "origin/trunk");

  // Without a branch main, the work is still counted against master (or,
  // lacking both, HEAD), a committed line and an untracked file.
  std::string with_master = make_repo("m", "master");
  sh("git switch -qc feature && echo four >> a.txt && git commit -qam four && echo u > u.txt", with_master);
  auto from_master = collect_git_info(with_master);
  EXPECT_EQ(from_master->base, "master");
  // One committed line in a.txt and one untracked line in u.txt: two additions in two files.
  EXPECT_EQ(from_master->diff, (DiffStatDto{2, 0, 2}));

  std::string with_both = make_repo("b", "master");
  sh("git branch main && git switch -qc feature", with_both);
  EXPECT_EQ(collect_git_info(with_both)->base, "main");

  // The name trunk is no fallback of its own, so the tree is compared with its own HEAD and a
  // clean one counts nothing.
  std::string neither = make_repo("n", "trunk");
  auto info = collect_git_info(neither);
  EXPECT_EQ(info->base, "HEAD");
  EXPECT_EQ(info->diff, (DiffStatDto{0, 0, 0}));
}

TEST_F(GitTest, InformationOfMainAndLinkedWorktrees) {
  std::string repo = make_repo("app");
  sh("git worktree add -q -b fix ../app-fix && mkdir src && echo new > src/n.txt", repo);
  std::vector<WorktreeDto> trees = {{repo, "main", true, true}, {dir + "/app-fix", "fix", false, false}};

  // From a folder below the top, whatever diff.relative says, the whole
  // tree counts: the change to a.txt above it too.
  sh("git config diff.relative true && echo four >> a.txt", repo);
  auto main = collect_git_info(repo + "/src");
  ASSERT_TRUE(main);
  EXPECT_EQ(*main, (GitInfoDto{repo, "app", "main", false, "main", "main", {2, 0, 2}, trees}));

  // The list and its order are the same from either tree; only the current mark moves.
  trees[0].is_current = false;
  trees[1].is_current = true;
  auto linked = collect_git_info(dir + "/app-fix");
  ASSERT_TRUE(linked);
  // The repository name still comes from the main tree, while the label is the linked folder's
  // name.
  EXPECT_EQ(*linked, (GitInfoDto{dir + "/app-fix", "app", "fix", true, "app-fix", "main", {0, 0, 0}, trees}));

  EXPECT_FALSE(collect_git_info(dir));
}

TEST_F(GitTest, RepositoryNameOfABareMainRepositoryComesFromTheCommonDir) {
  make_repo("src");
  sh("git clone -q --bare src app.git && git -C app.git worktree add -q ../wt -b w");
  auto info = collect_git_info(dir + "/wt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->repo_name, "app.git");
  // The bare repository is missing from the list, yet the linked tree does not take over its main
  // mark.
  EXPECT_EQ(info->worktrees, (std::vector<WorktreeDto>{{dir + "/wt", "w", false, true}}));
  EXPECT_TRUE(info->is_worktree);
  EXPECT_EQ(info->label, "wt");
}

TEST_F(GitTest, DetachedAndUnbornRepositories) {
  std::string repo = make_repo("app");
  std::string id = sh("git rev-parse HEAD", repo);
  sh("git checkout -q --detach", repo);
  auto info = collect_git_info(repo);
  ASSERT_TRUE(info);
  // Detached, the first seven characters of the commit id serve as branch, label and list entry
  // alike.
  EXPECT_EQ(info->branch, id.substr(0, 7));
  EXPECT_EQ(info->label, info->branch);
  EXPECT_EQ(info->worktrees, (std::vector<WorktreeDto>{{repo, id.substr(0, 7), true, true}}));

  sh("git init -q -b trunk empty && echo x > empty/u.txt");
  info = collect_git_info(dir + "/empty");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "trunk");
  EXPECT_EQ(info->base, "HEAD");
  // HEAD names no commit here, but the untracked line must still be counted.
  EXPECT_EQ(info->diff, (DiffStatDto{1, 0, 1}));
  EXPECT_EQ(info->repo_name, "empty");
}

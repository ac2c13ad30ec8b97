#include "git/diff_stat.h"
#include "git/git_fixture.h"
#include "git/tracker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace tavik;
using namespace std::string_literals;
using tavik::testing::GitTest;

namespace tavik {
void PrintTo(const DiffStatDto& d, std::ostream* os) {
  *os << "{+" << d.additions << " -" << d.deletions << " in " << d.files << "}";
}
}  // namespace tavik

TEST(ParseNumstat, ReadsRecordsRenamesAndMalformedFields) {
  using Entries = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    std::string output;
    Entries expected;
  };
  const Case cases[] = {
      {"3\t1\tsrc/a.c\0"s, {{3, 1}}},
      {"-\t-\tlogo.png\0"s, {{0, 0}}},
      {"-\t4\tx\0"s, {{0, 0}}},
      // A rename leaves the path empty and names both paths next.
      {"5\t2\t\0old.c\0new.c\0" "1\t0\tz\0"s, {{5, 2}, {1, 0}}},
      {"+7\tx7\tf\0"s, {{7, 0}}},
      {"\t\tf\0"s, {{0, 0}}},
      {"99999999999999999999\t1\tf\0"s, {{0, 1}}},
      {"-3\t+-1\tf\0"s, {{-3, 0}}},
      // Pieces without two tabs are skipped.
      {"no tabs\0" "1\tonly one\0" "\0" "2\t2\tok"s, {{2, 2}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numstat(c.output), c.expected) << c.output;
}

class DiffStatTest : public GitTest {
 protected:
  // main: a.txt and b.txt; feature branches off and commits one line; main
  // moves on afterwards, which must not count.
  void SetUp() override {
    GitTest::SetUp();
    repo = make_history("app");
  }
  std::string make_history(const std::string& name) {
    std::string path = make_repo(name);
    write(path + "/b.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
    sh("git add b.txt && git commit -qm b && git switch -qc feature", path);
    write(path + "/a.txt", "one\ntwo\nthree\nfour\n");
    sh("git commit -qam four && git switch -q main", path);
    write(path + "/z.txt", "z\n");
    sh("git add z.txt && git commit -qm z && git switch -q feature", path);
    return path;
  }
  std::string repo;
};

TEST_F(DiffStatTest, CountsWorkSinceTheMergeBaseWithRenamesAndStagedChanges) {
  EXPECT_EQ(compute_diff_stat(repo, "main"), (DiffStatDto{1, 0, 1}));

  // A staged rename with an edit counts once; a staged and an unstaged edit
  // both count.
  sh("git mv b.txt c.txt && echo 11 >> c.txt && git add c.txt && sed -i 1d a.txt", repo);
  EXPECT_EQ(compute_diff_stat(repo, "main"), (DiffStatDto{2, 1, 2}));

  // HEAD as base: only the uncommitted work.
  EXPECT_EQ(compute_diff_stat(repo, "HEAD"), (DiffStatDto{1, 1, 2}));
  // A base that does not exist: the diff fails too and nothing is tracked.
  EXPECT_EQ(compute_diff_stat(repo, "no-such-branch"), (DiffStatDto{0, 0, 0}));
}

TEST_F(DiffStatTest, ABaseThatLooksLikeAnOptionIsNeverReadAsOne) {
  std::string target = dir + "/written";
  auto stat = compute_diff_stat(repo, "--output=" + target);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(stat, (DiffStatDto{0, 0, 0}));
}

TEST_F(DiffStatTest, ABranchNamedLikeAFileStillDiffs) {
  sh("git branch a.txt main", repo);
  EXPECT_EQ(compute_diff_stat(repo, "a.txt"), (DiffStatDto{1, 0, 1}));
}

// However the base names its commit, the numbers are those of git's merge
// base (the first, when there are several) diffed against the working tree,
// or of a diff against the base itself when it has none.
TEST_F(DiffStatTest, EveryKindOfBaseCountsAsItsMergeBaseDiffedStepByStep) {
  struct Case {
    const char* what;
    const char* setup;  // empty or ending in "&&"; ends on feature, which then gets uncommitted work
    const char* base;
  };
  const Case cases[] = {
      {"a branch", "", "main"},
      {"an annotated tag", "git tag -am t v1 main &&", "v1"},
      {"HEAD", "", "HEAD"},
      {"a relative name", "", "main~1"},
      {"two merge bases",
       "git merge -q --no-edit main && git switch -qc other main && git merge -q --no-edit feature~1 && "
       "echo o >> b.txt && git commit -qam o && git switch -q feature &&",
       "other"},
      {"no merge base", "git switch -q --orphan lone && echo l > l.txt && git add l.txt && git commit -qm l && "
                        "git switch -q feature &&",
       "lone"},
      {"a tree", "", "main^{tree}"},
      {"a range", "", "main..feature"},
      {"the parents of a merge",
       "git switch -qc m main && git merge -q --no-edit feature && git switch -q feature &&", "m^@"},
      {"a file's blob", "", "main:b.txt"},
      {"nothing", "", "no-such"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string repo = make_history("case" + std::to_string(n++));
    sh(std::string(c.setup) + " true", repo);
    sh("echo more >> a.txt && git mv b.txt c.txt && sed -i 1d c.txt", repo);
    std::string step_by_step = sh(std::string("B='") + c.base + "'; mb=$(git merge-base HEAD \"$B\" 2>/dev/null); "
                                  "git diff --numstat -M -z \"${mb:-$B}\" -- 2>/dev/null; true",
                                  repo);
    DiffStatDto expected;
    for (auto [a, d] : parse_numstat(step_by_step)) expected = expected + DiffStatDto{a, d, 1};
    EXPECT_EQ(compute_diff_stat(repo, c.base), expected);
  }
}

TEST_F(DiffStatTest, UntrackedFilesCountTheirLinesUpTo1MiB) {
  sh("git switch -q main", repo);
  write(repo + "/two.txt", "x\ny\n");
  write(repo + "/empty.txt", "");
  // Exactly 1 MiB is still measured: 131072 lines of 8 bytes.
  std::string mib;
  for (int i = 0; i < 131072; ++i) mib += "1234567\n";
  write(repo + "/exact.txt", mib);
  write(repo + "/over.txt", mib + "x");
  write(repo + "/sub/deep.txt", "d\n");
  EXPECT_EQ(compute_diff_stat(repo, "HEAD"), (DiffStatDto{2 + 131072 + 1, 0, 5}));
}

// The lines of untracked files are counted without running git per file; the
// numbers must be git's own for every kind of content and setting.
TEST_F(GitTest, UntrackedLinesMatchGitsOwnNumstat) {
  struct Case {
    const char* what;
    std::string setup;  // shell, run in a fresh repository without commits
    int64_t fixed = -1;  // lines where our own rules, not git's, decide
  };
  const std::string a7999 = "head -c 7999 /dev/zero | tr '\\0' a";
  const Case cases[] = {
      {"text", "printf 'one\\ntwo\\n' > f"},
      {"no final newline", "printf 'one\\ntwo' > f"},
      {"CRLF", "printf 'one\\r\\ntwo\\r\\n' > f"},
      {"lone CRs", "printf 'a\\rb\\rc' > f"},
      {"empty", ": > f"},
      {"only newlines", "printf '\\n\\n\\n' > f"},
      {"NUL first", "printf '\\000abc\\n' > f"},
      {"NUL at byte 7999", "{ " + a7999 + "; printf '\\000\\n'; } > f"},
      {"NUL at byte 8000", "{ " + a7999 + "; printf 'a\\000\\n'; } > f"},
      {"not UTF-8", "printf 'caf\\351\\n\\377\\n' > f"},
      {"exactly 1 MiB", "yes 1234567 | head -c 1048576 > f"},
      {"over 1 MiB", "yes 1234567 | head -c 1048577 > f", 0},
      {"link to text", "printf 'x\\ny\\n' > ../outside && ln -s ../outside f", 0},
      {"dangling link", "ln -s /nowhere f", 0},
      {"named -", "printf 'x\\ny\\n' > ./-"},
      {"in a folder", "mkdir -p a/b && printf 'x\\ny\\nz\\n' > a/b/f"},
      {"marked binary", "echo '*.bin -diff' > .git/info/attributes && printf 'x\\ny\\n' > f.bin"},
      {"mixed attributes",
       "echo '*.bin binary' > .git/info/attributes && printf 'x\\n' > a.bin && printf 'x\\ny\\n' > b.txt && "
       "printf 'x\\ny\\nz\\n' > c.bin && printf 'w' > d.txt"},
      {"eol attribute", "echo '* text eol=crlf' > .git/info/attributes && printf 'x\\ny\\n' > f"},
      {"autocrlf", "git config core.autocrlf true && printf 'x\\r\\ny\\r\\n' > f"},
      {"UTF-16 working tree", "echo '* working-tree-encoding=UTF-16' > .git/info/attributes && "
                              "printf '\\377\\376x\\000\\n\\000y\\000\\n\\000' > f"},
      {"over the big-file threshold", "git config core.bigFileThreshold 10 && printf '0123456789\\nx\\n' > f"},
      {"under the big-file threshold", "git config core.bigFileThreshold 1k && printf 'x\\ny\\n' > f"},
      {"threshold in hex", "git config core.bigFileThreshold 0x10 && printf '0123456789abcdef\\nx\\n' > f"},
      {"threshold with a capital unit", "git config core.bigFileThreshold 1K && printf 'x\\ny\\n' > f"},
      {"threshold set twice, the last counts",
       "git config core.bigFileThreshold 1k && git config --add core.bigFileThreshold 10 && "
       "printf '0123456789\\nx\\n' > f"},
      {"attributes in a committed file",
       "mkdir s && echo '*.txt -diff' > s/.gitattributes && git add s/.gitattributes && printf 'x\\n' > s/f.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string repo = dir + "/case" + std::to_string(n++);
    sh("git init -q '" + repo + "'");
    sh(c.setup, repo);
    int64_t expected = 0;
    size_t listed = 0;
    std::string names = sh("git ls-files --others --exclude-standard -z", repo);
    for (size_t start = 0, end; (end = names.find('\0', start)) != std::string::npos; start = end + 1) {
      std::string name = names.substr(start, end - start);
      ++listed;
      if (c.fixed >= 0) continue;
      std::string out = sh("git diff --no-index --numstat -z -- /dev/null '" + name + "'; test $? -le 1", repo);
      for (auto [added, deleted] : parse_numstat(out)) expected += added;
    }
    if (c.fixed >= 0) expected = c.fixed;
    ASSERT_GT(listed, 0u) << c.what;
    EXPECT_EQ(compute_diff_stat(repo, "HEAD"), (DiffStatDto{expected, 0, static_cast<int64_t>(listed)})) << c.what;
  }
}

// Wherever an attribute file lies, the binary file's lines count as git
// counts them (none, but for an attribute file only in the index, which git
// does not read for untracked files), whether the diff is asked for alone
// or with the rest of the information, from the main or a linked working
// tree.
TEST_F(GitTest, AttributesFromEveryPlaceGitReadsThemAreHonoured) {
  struct Case {
    const char* what;
    std::string setup;  // shell, run in a fresh repository with one commit
    std::string worktree = "";  // a linked working tree to measure from, made first
  };
  const Case cases[] = {
      {"no attributes anywhere", "printf 'x\\ny\\n' > f.bin"},
      {"untracked file at the top", "echo '*.bin -diff' > .gitattributes && printf 'x\\ny\\n' > f.bin"},
      {"in a folder on the way down",
       "mkdir -p a/b && echo '*.bin -diff' > a/.gitattributes && printf 'x\\ny\\n' > a/b/f.bin"},
      {"only in the index", "echo '*.bin -diff' > .gitattributes && git add .gitattributes && rm .gitattributes && "
                            "printf 'x\\ny\\n' > f.bin"},
      {"info folder", "echo '*.bin -diff' > .git/info/attributes && printf 'x\\ny\\n' > f.bin"},
      {"the user's file", "mkdir -p ~/.config/git && echo '*.bin -diff' > ~/.config/git/attributes && "
                          "printf 'x\\ny\\n' > f.bin"},
      {"core.attributesFile from the home folder",
       "echo '*.bin -diff' > ~/attrs && git config core.attributesFile '~/attrs' && printf 'x\\ny\\n' > f.bin"},
      {"core.attributesFile absolute",
       "echo '*.bin -diff' > ~/attrs && git config core.attributesFile \"$HOME/attrs\" && printf 'x\\ny\\n' > f.bin"},
      {"core.attributesFile relative",
       "echo '*.bin -diff' > attrs && git config core.attributesFile attrs && printf 'x\\ny\\n' > f.bin"},
      {"info folder of the main tree, seen from a linked one",
       "echo '*.bin -diff' > .git/info/attributes && printf 'x\\ny\\n' > ../linked/f.bin", "linked"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string repo = make_repo("case" + std::to_string(n++));
    std::string measured = repo;
    if (!c.worktree.empty()) {
      measured = dir + "/" + c.worktree;
      sh("rm -rf '" + measured + "' && git worktree add -q -b w" + std::to_string(n) + " '" + measured + "'", repo);
    }
    sh(c.setup, repo);
    int64_t expected = 0;
    size_t listed = 0;
    std::string names = sh("git ls-files --others --exclude-standard -z", measured);
    for (size_t start = 0, end; (end = names.find('\0', start)) != std::string::npos; start = end + 1) {
      ++listed;
      std::string out = sh("git diff --no-index --numstat -z -- /dev/null '" + names.substr(start, end - start) +
                               "'; test $? -le 1",
                           measured);
      for (auto [added, deleted] : parse_numstat(out)) expected += added;
    }
    DiffStatDto want{expected, 0, static_cast<int64_t>(listed)};
    EXPECT_EQ(compute_diff_stat(measured, "HEAD"), want) << c.what;
    auto info = collect_git_info(measured);
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(info->diff, want) << c.what;
    sh("rm -rf ~/.config ~/attrs");
  }
}

// Every kind of work, measured from both entry points, against git's own
// figures: the tracked files' numstat since the merge base (or against the
// base itself when there is none), plus the lines git counts for each
// untracked file it lists, of which the first 200 count and only regular
// files up to 1 MiB are read.
class FiguresTest : public GitTest {
 protected:
  DiffStatDto gits_own(const std::string& tree, const std::string& base) {
    DiffStatDto want;
    std::string tracked = sh("B='" + base + "'; mb=$(git merge-base HEAD \"$B\" 2>/dev/null); "
                             "git diff --numstat -M -z \"${mb:-$B}\" -- 2>/dev/null; true",
                             tree);
    for (auto [a, d] : parse_numstat(tracked)) want = want + DiffStatDto{a, d, 1};
    std::string names = sh("git ls-files --others --exclude-standard -z --full-name :/", tree);
    std::string top = sh("git rev-parse --show-toplevel", tree);
    top.pop_back();
    size_t listed = 0;
    for (size_t start = 0, end; listed < 200 && (end = names.find('\0', start)) != std::string::npos;
         start = end + 1) {
      std::string name = names.substr(start, end - start);
      ++listed;
      struct stat st;
      if (::lstat((top + "/" + name).c_str(), &st) != 0) continue;
      ++want.files;
      if (!S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
      std::string out = sh("git diff --no-index --numstat -z -- /dev/null '" + name + "'; test $? -le 1", top);
      for (auto [added, deleted] : parse_numstat(out)) want.additions += added;
    }
    return want;
  }
};

TEST_F(FiguresTest, EveryKindOfWorkCountsAsGitsOwnNumstat) {
  // main holds one file of each kind; feature branches off and commits a
  // line, then main moves on, which must not count.
  std::string fixture = make_repo("fixture");
  sh("printf 'one\\ntwo' > nonl.txt && printf 'a\\r\\nb\\r\\n' > crlf.txt && printf 'x\\000y\\n' > bin.dat && "
     ": > empty.txt && ln -s a.txt link && printf 'echo\\n' > run.sh && mkdir -p sub/deep && "
     "printf '1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n' > sub/deep/long.txt && yes 1234567 | head -c 1048576 > mib.txt && "
     "git add -A && git commit -qm kinds && git switch -qc feature && echo four >> a.txt && git commit -qam four && "
     "git switch -q main && echo m > m.txt && git add m.txt && git commit -qm m && git switch -q feature",
     fixture);
  struct Case {
    const char* what;
    std::string setup;     // shell, run in a copy of the fixture
    std::string from = "";  // the folder measured, from the copy's top ("../x" for a linked tree)
  };
  const Case cases[] = {
      {"nothing uncommitted", "true"},
      {"staged and unstaged edits of one file", "echo s >> a.txt && git add a.txt && sed -i 1d a.txt"},
      {"a final newline added and an unfinished line", "echo >> nonl.txt && printf 'z' >> sub/deep/long.txt"},
      {"CRLF lines", "printf 'c\\r\\n' >> crlf.txt && printf 'x\\r\\n' > a.txt"},
      {"binary made text and text binary", "printf 'text\\n' > bin.dat && printf 'p\\000q\\n' > nonl.txt"},
      {"emptied and filled", ": > a.txt && printf 'x\\ny\\n' > empty.txt"},
      {"a link pointed elsewhere", "ln -sfn nonl.txt link"},
      {"a link replaced by a file", "rm link && printf 'f\\ng\\n' > link"},
      {"a mode change only", "chmod +x run.sh"},
      {"deleted, staged and unstaged", "git rm -q crlf.txt && rm nonl.txt"},
      {"a staged rename with an edit", "git mv sub/deep/long.txt moved.txt && echo 9 >> moved.txt"},
      {"a rename not yet staged", "mv sub/deep/long.txt renamed.txt"},
      {"a file made a folder", "rm a.txt && mkdir a.txt && echo i > a.txt/inner"},
      {"a new file staged, another intended", "printf 'n\\n' > new.txt && git add new.txt && "
                                              "printf 'i\\nj\\n' > intent.txt && git add -N intent.txt"},
      {"the 1 MiB file grown", "echo more >> mib.txt"},
      {"committed and uncommitted work", "echo c >> a.txt && git commit -qam c && echo d >> a.txt"},
      {"untracked files of every kind",
       "printf 'x\\ny' > u-nonl && printf 'a\\r\\n' > u-crlf && printf '\\000\\n' > u-bin && : > u-empty && "
       "ln -s a.txt u-link && ln -s /nowhere u-dangling && yes 1234567 | head -c 1048576 > u-mib && "
       "{ cat u-mib; echo; } > u-over-mib"},
      {"untracked in ignored and nested folders",
       "printf 'ignored/\\n*.log\\n' > .gitignore && mkdir -p ignored/in nested/deeper && echo i > ignored/in/f && "
       "echo l > x.log && echo k > nested/deeper/y.log && printf '1\\n2\\n' > nested/deeper/f && echo n > nested/g && "
       "git init -q inner && echo r > inner/r"},
      {"a detached head", "git checkout -q --detach && echo x >> a.txt && echo u > u.txt"},
      {"an unborn branch", "git switch -q --orphan fresh && echo n > n.txt"},
      {"a linked worktree", "git worktree add -q ../linked -b lw && cd ../linked && echo x >> a.txt && echo u > u",
       "../linked"},
      {"from a folder below the top", "echo x >> a.txt && echo u > sub/u", "sub/deep"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string repo = dir + "/case" + std::to_string(n++);
    sh("rm -rf ../linked && cp -a '" + fixture + "' '" + repo + "'", dir);
    sh(c.setup, repo);
    std::string from = repo + (c.from.empty() ? "" : "/" + c.from);
    std::string top = sh("git rev-parse --show-toplevel", from);
    top.pop_back();
    DiffStatDto want = gits_own(from, "main");
    EXPECT_EQ(compute_diff_stat(top, "main"), want);
    auto info = collect_git_info(from);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->base, "main");
    EXPECT_EQ(info->diff, want);
  }
}

TEST_F(DiffStatTest, LinksFifosAndNestedRepositoriesAreCountedWithoutLines) {
  sh("git switch -q main && ln -s a.txt link && ln -s /nowhere dangling && mkfifo pipe && "
     "git init -q nested && echo n > nested/f",
     repo);
  // git lists the links and the nested repository (as a folder), not the
  // FIFO; none of them is read.
  EXPECT_EQ(compute_diff_stat(repo, "HEAD"), (DiffStatDto{0, 0, 3}));
}

TEST_F(DiffStatTest, OnlyTheFirst200UntrackedFilesInGitsOrderAreMeasured) {
  // File fN holds N lines; git lists f1, f10, f100, f101, ...
  sh("git switch -q main && mkdir many && "
     "awk 'BEGIN { for (i = 1; i <= 250; i++) { f = \"many/f\" i; for (j = 0; j < i; j++) print j > f; close(f) } }'",
     repo);
  std::string names = sh("git ls-files --others -z | head -z -n 200 | tr '\\0' '\\n'", repo);
  int64_t lines = 0;
  for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1)
    lines += std::stoll(names.substr(at + 6, end - at - 6));  // after "many/f"
  EXPECT_EQ(compute_diff_stat(repo, "HEAD"), (DiffStatDto{lines, 0, 200}));
  auto info = collect_git_info(repo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->diff, (DiffStatDto{lines, 0, 200}));
}

TEST_F(DiffStatTest, RepositoryConfigCannotMakeTheDiffsRunPrograms) {
  // Each helper would leave a marker when run.
  std::string marker = dir + "/ran";
  std::string helper = dir + "/helper.sh";
  write(helper, "#!/bin/sh\ntouch '" + marker + "'\ncat \"$1\" 2>/dev/null\n");
  ::chmod(helper.c_str(), 0755);
  sh("git config core.fsmonitor '" + helper + "' && git config diff.external '" + helper +
         "' && git config diff.conv.textconv '" + helper + "' && echo '*.txt diff=conv' > .gitattributes",
     repo);
  write(repo + "/a.txt", "changed\n");
  // The fixture can fail: plain git runs the fsmonitor hook here.
  sh("git diff --numstat HEAD >/dev/null", repo);
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);

  auto stat = compute_diff_stat(repo, "main");
  auto info = collect_git_info(repo);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(stat, (DiffStatDto{1 + 1, 3, 2}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->diff, stat);
}

TEST_F(DiffStatTest, FilterDriversARepositoryDefinesNeverRun) {
  // Each case crafts the repository so that plain git would run the helper
  // while measuring; $H is the helper, $M the marker it leaves.
  struct Case {
    const char* name;
    const char* setup;
    const char* plain_git;  // shows the fixture can fail
  };
  const Case cases[] = {
      {"clean filter", "git config filter.evil.clean \"$H\" && echo '*.txt filter=evil' > .gitattributes",
       "git diff --no-ext-diff --no-textconv --numstat main"},
      {"process filter",
       "git config filter.evil.process \"$H\" && git config filter.evil.required true && "
       "echo '*.txt filter=evil' > .gitattributes",
       "git diff --no-ext-diff --no-textconv --numstat main; true"},
      {"driver name holding = and dots",
       "git config 'filter.a=b.c.clean' \"$H\" && echo '*.txt filter=a=b.c' > .gitattributes",
       "git diff --no-ext-diff --no-textconv --numstat main"},
      {"driver from an included file",
       "printf '[filter \"evil\"]\\n\\tclean = %s\\n' \"$H\" > ../inc && git config include.path ../../inc && "
       "echo '*.txt filter=evil' > .gitattributes",
       "git diff --no-ext-diff --no-textconv --numstat main"},
      {"untracked file through --no-index",
       "git config filter.evil.clean \"$H\" && echo '*.new filter=evil' > .gitattributes && echo x > u.new && "
       "git add .gitattributes && git commit -qm attrs",
       "git diff --no-index --no-ext-diff --no-textconv --numstat /dev/null u.new; true"},
      {"filter in a changed submodule",
       "git init -q ../sub && cd ../sub && echo s > s.txt && git add s.txt && git commit -qm s && cd ../app && "
       "git -c protocol.file.allow=always submodule -q add ../sub sub && git commit -qm sub && cd sub && "
       "git config filter.evil.clean \"$H\" && echo '*.txt filter=evil' > .gitattributes && echo t > s.txt",
       "git diff --no-ext-diff --no-textconv --numstat main"},
  };
  std::string marker = dir + "/ran";
  std::string helper = dir + "/helper.sh";
  write(helper, "#!/bin/sh\ntouch '" + marker + "'\ncat\n");
  ::chmod(helper.c_str(), 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "/app");
    std::filesystem::remove_all(dir + "/sub");
    repo = make_repo("app");
    std::string env = "H='" + helper + "' M='" + marker + "'; ";
    sh(env + c.setup, repo);
    write(repo + "/a.txt", "changed\n");
    sh(env + c.plain_git + " >/dev/null", repo);
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    compute_diff_stat(repo, "main");
    ASSERT_TRUE(collect_git_info(repo));
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
  }
}

TEST_F(DiffStatTest, ThePartialCloneFetchOfAMissingObjectNeverRunsTheRemotesCommand) {
  // The base's copy of a.txt is left out of the clone; measuring against it
  // would fetch through the remote, here a command.
  sh("git config uploadpack.allowFilter true && git switch -q main", repo);
  sh("git clone -q --no-local --filter=blob:none --no-checkout 'file://" + repo + "' clone", dir);
  std::string clone = dir + "/clone";
  sh("git checkout -q feature", clone);
  std::string marker = dir + "/ran";
  sh("git config remote.origin.url 'ext::sh -c touch% " + marker + "' && git config protocol.ext.allow always", clone);
  write(clone + "/a.txt", "changed\n");
  sh("git diff --numstat main >/dev/null 2>&1; true", clone);
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);

  compute_diff_stat(clone, "origin/main");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

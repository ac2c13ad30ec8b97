#include "fs/find.h"
#include "fs/temp_dir.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>

namespace tavik::fs {
namespace {

using tavik::testing::TempDir;
namespace stdfs = std::filesystem;

TEST(FuzzyScore, Table) {
  struct Case {
    const char* query;
    const char* rel;
    std::optional<int32_t> score;
  };
  const Case cases[] = {
      {"main", "src/main.rs", 159},
      {"main.rs", "src/main.rs", 392},  // the file name equals the query
      {"  MAIN ", "src/main.rs", 159},  // trimmed and lower-cased
      {"sm", "src/main.rs", 19},
      {"abc", "abc", 260},
      {"fb", "foo_bar", 35},
      {"fb", "fooBar", 36},            // camel-case hump
      {"readme", "README.md", 227},    // no hump inside a word of capitals
      {"x.txt", "\xC3\xA9/x.txt", 321},  // length counts UTF-8 bytes
      {"e", "abc/def/ghi.txt", -14},   // scores can be negative
      {"x", "abc", std::nullopt},
      {"ba", "ab", std::nullopt},      // in order only
  };
  for (const auto& c : cases) {
    auto m = fuzzy_score(c.query, "/r", c.rel);
    ASSERT_EQ(m.has_value(), c.score.has_value()) << c.query << " in " << c.rel;
    if (!m) continue;
    EXPECT_EQ(m->score, *c.score) << c.query << " in " << c.rel;
    EXPECT_EQ(m->path, std::string("/r/") + c.rel);
    EXPECT_EQ(m->root, "/r");
    EXPECT_EQ(m->rel_path, c.rel);
  }
  // Long paths cost at most 80.
  std::string deep = std::string(200, 'a') + "/zz";
  EXPECT_EQ(fuzzy_score("zz", "/r", deep)->score, 21 + 19 + 200 - 80);
}

TEST(RootKeys, NormaliseAndJoin) {
  struct Case {
    const char* root;
    const char* key;
  };
  const Case cases[] = {
      {"/p/", "/p"}, {"/p", "/p"}, {"/p///", "/p"}, {"/", "/"}, {"//", ""}, {"", ""},
      {"/caf\x65\xCC\x81/", "/caf\xC3\xA9"},  // NFC
      {"C:\\p\\", "C:\\p\\"},              // backslashes stay
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_root(c.root), c.key) << c.root;
  EXPECT_EQ(join_root_path("/", "a/b"), "/a/b");
  EXPECT_EQ(join_root_path("/p", "a"), "/p/a");
  EXPECT_EQ(join_root_path("/p", ""), "/p");
}

TEST(WalkRoot, PrunesIgnoredFolderNamesAndHiddenFiles) {
  TempDir dir;
  std::string root = dir.mkdir("dist");  // a root named like a pruned folder is still walked
  for (auto n : {".git", "dist", "venv", "Pods", "build", ".next", ".venv", "target", ".turbo", ".cache", ".gradle",
                 "coverage", "__pycache__", "DerivedData", "node_modules"})
    dir.write(std::string("dist/sub/") + n + "/inside.txt");
  dir.write("dist/src/build");  // a file of that name is listed
  dir.write("dist/src/.env");
  dir.write("dist/Build/x");    // names compare case-sensitively
  dir.write("dist/.gitignore", "*.log\n");
  dir.write("dist/debug.log");
  stdfs::create_symlink(root + "/src/build", root + "/link");  // links are not files
  ::mkfifo((root + "/fifo").c_str(), 0600);

  auto index = walk_root(root, false);
  std::set<std::string> got(index.paths.begin(), index.paths.end());
  EXPECT_EQ(got, (std::set<std::string>{"src/build", "Build/x"}));
  auto hidden = walk_root(root, true);
  std::set<std::string> with_hidden(hidden.paths.begin(), hidden.paths.end());
  EXPECT_EQ(with_hidden, (std::set<std::string>{"src/build", "Build/x", "src/.env", ".gitignore"}));
}

TEST(WalkRoot, StopsAtAboutAHundredThousandFiles) {
  TempDir dir;
  for (int d = 0; d < 120; ++d) {
    std::string sub = dir.mkdir("d" + std::to_string(d));
    for (int f = 0; f < 1000; ++f) {
      std::string p = sub + "/f" + std::to_string(f);
      int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ::close(fd);
    }
  }
  auto index = walk_root(dir.path(), false);
  EXPECT_GE(index.paths.size(), kMaxIndexedFiles);
  EXPECT_LE(index.paths.size(), kMaxIndexedFiles + 12);  // each worker may add one past the bound
  EXPECT_EQ(index.paths.size(), index.lowered.size());
}

std::vector<std::string> rels(const std::vector<FileMatch>& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r.rel_path);
  return out;
}

TEST(FsFind, LimitsMergeOrderAndRoots) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write("a/f" + std::to_string(i) + ".txt");
  FileFindIndex index;
  std::string a = dir / "a";
  EXPECT_EQ(fs_find(index, {a}, "f", 0, false).size(), 1u);
  EXPECT_EQ(fs_find(index, {a}, "f", 500, false).size(), 200u);
  EXPECT_EQ(fs_find(index, {a}, "f", std::nullopt, false).size(), 50u);
  EXPECT_EQ(fs_find(index, {a}, "   ", std::nullopt, false).size(), 50u);

  dir.write("b/zeta.txt");
  dir.write("b/alpha.txt");
  dir.write("c/beta.txt");
  // An empty query: each root's first entries, merged by relPath.
  auto rows = fs_find(index, {dir / "b", dir / "c"}, "", 10, false);
  EXPECT_EQ(rels(rows), (std::vector<std::string>{"alpha.txt", "beta.txt", "zeta.txt"}));
  for (auto& r : rows) EXPECT_EQ(r.score, 0);

  // The same root twice, and in two spellings of one key, answers twice.
  auto twice = fs_find(index, {dir / "b", dir / "b/"}, "zeta", 10, false);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].root, dir / "b");
  EXPECT_EQ(twice[1].root, dir / "b");
  EXPECT_EQ(twice[0].path, dir / "b/zeta.txt");

  // Missing roots, files and empty keys contribute nothing.
  EXPECT_TRUE(fs_find(index, {dir / "missing", dir / "b/zeta.txt", "//", ""}, "", 10, false).empty());

  // Ties go by relPath, then root.
  dir.write("d/same.txt");
  dir.write("e/same.txt");
  auto ties = fs_find(index, {dir / "e", dir / "d"}, "same", 10, false);
  ASSERT_EQ(ties.size(), 2u);
  EXPECT_EQ(ties[0].root, dir / "d");
  EXPECT_EQ(ties[1].root, dir / "e");
}

TEST(FsFind, ListIsCachedUntilDroppedWhateverTheHiddenChoice) {
  TempDir dir;
  dir.write("r/one.txt");
  dir.write("r/.secret");
  FileFindIndex index;
  std::string r = dir / "r";
  EXPECT_EQ(rels(fs_find(index, {r}, "", 10, false)), (std::vector<std::string>{"one.txt"}));
  dir.write("r/two.txt");
  EXPECT_EQ(rels(fs_find(index, {r + "/"}, "", 10, true)), (std::vector<std::string>{"one.txt"}));
  index.drop_root(r + "/");  // dropped by any spelling of the key
  EXPECT_FALSE(index.has_ready(r));
  EXPECT_EQ(rels(fs_find(index, {r}, "", 10, true)), (std::vector<std::string>{".secret", "one.txt", "two.txt"}));
}

TEST(FsFind, ConcurrentSearchesShareOneWalk) {
  TempDir dir;
  for (int i = 0; i < 2000; ++i) dir.write("r/d" + std::to_string(i % 20) + "/f" + std::to_string(i));
  FileFindIndex index;
  std::vector<std::future<std::shared_ptr<const RootFileIndex>>> searches;
  for (int i = 0; i < 8; ++i)
    searches.push_back(std::async(std::launch::async, [&] { return index.get_or_build(dir / "r", false); }));
  std::set<const RootFileIndex*> lists;
  for (auto& s : searches) {
    ASSERT_EQ(s.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    lists.insert(s.get().get());
  }
  EXPECT_EQ(lists.size(), 1u);
  EXPECT_EQ((*lists.begin())->paths.size(), 2000u);
}

// A query typed a key at a time scores only what the one before matched:
// each answer must equal a fresh index's, through backspaces, a query that
// is no extension, non-ASCII names and a list dropped between keys.
TEST(FsFind, NarrowedSearchesAnswerAsFreshOnes) {
  TempDir dir;
  for (int i = 0; i < 400; ++i)
    dir.write("r/pkg" + std::to_string(i % 7) + "/mod" + std::to_string(i % 13) + "/compName" + std::to_string(i) +
              (i % 2 ? ".ts" : ".md"));
  dir.write("r/ÃtÃ©/cafÃ©.txt");
  const std::string r = dir / "r";
  FileFindIndex typed;
  const char* steps[] = {"c", "cm", "cmp", "cmpn", "cmpn1", "cmpn", "cmpn12", "  CMPN12 ", "x", "Ã©",
                         "Ã©t", "ÃTÃ", "p3", "p3m1", "", "p3m1c"};
  for (const char* q : steps) {
    if (std::string(q) == "p3m1") {
      dir.write("r/pkg3/mod1/cNew.ts");
      typed.drop_root(r);
    }
    FileFindIndex fresh;
    auto got = fs_find(typed, {r}, q, 200, false);
    auto want = fs_find(fresh, {r}, q, 200, false);
    // A blank query answers entries in walk order, which differs between walks.
    if (*q == '\0') EXPECT_EQ(got.size(), want.size());
    else EXPECT_EQ(rels(got), rels(want)) << q;
  }
}

TEST(FsFind, DecomposedNamesAnswerInNfc) {
  TempDir dir;
  const std::string nfd = "caf\x65\xCC\x81";
  const std::string nfc_name = "caf\xC3\xA9";
  dir.write("r/" + nfd + "/" + nfd + ".txt");
  dir.mkdir(nfd + "-root");
  dir.write(nfd + "-root/inner.txt");
  FileFindIndex index;
  auto rows = fs_find(index, {dir / "r"}, "caf", 10, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rel_path, nfc_name + "/" + nfc_name + ".txt");
  // An NFC root that is NFD on disk is found and walked.
  auto in_root = fs_find(index, {dir / (nfc_name + "-root")}, "inner", 10, false);
  ASSERT_EQ(in_root.size(), 1u);
  EXPECT_EQ(in_root[0].path, dir / (nfc_name + "-root/inner.txt"));
}

}  // namespace
}  // namespace tavik::fs

/*
 * Checks glob matching on its own, then ignore rules and traversal by building small trees in
 * temporary folders and comparing what the walker hands over with an expected set. An ignored path
 * is one that never reaches the visitor, so most tests assert on absence from the set that the
 * walk helper collects. The rule table is also put to git where git is installed, which tests the
 * expectations as well as the code. Two tests change environment variables of the whole process
 * and put them back, so nothing else in the process may depend on those variables meanwhile.
 */
#include "fs/ignore.h"
#include "fs/temp_dir.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace tavik::fs {
namespace {

using tavik::testing::TempDir;
namespace stdfs = std::filesystem;

// Every path the walker hands over, relative to the root.
std::set<std::string> walk(const std::string& root, WalkOptions options = {}) {
  // The visitor can run on several walker threads at once, so each insert takes the mutex.
  std::set<std::string> seen;
  std::mutex mutex;
  walk_parallel(root, options, [&](const WalkEntry& e) {
    // The root itself arrives at depth 0 and has no relative path: substr would start one past its
    // end and throw. With root "/t/repo", the entry "/t/repo/a/b" gives substr(8), which is "a/b".
    // The root must therefore be passed without a trailing slash.
    if (e.depth > 0) {
      std::lock_guard lock(mutex);
      seen.insert(e.path.substr(root.size() + 1));
    }
    return WalkState::Continue;
  });
  return seen;
}

TEST(Wildmatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.c", "a.c", true},          {"*.c", "d/a.c", false},        {"a?c", "abc", true},
      {"a?c", "a/c", false},         {"**/x", "x", true},            {"**/x", "a/b/x", true},
      {"a/**", "a/b/c", true},       {"a/**", "a", false},           {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},   {"a/**/b", "a/xb", false},      {"a**b", "axxb", true},
      {"a**b", "a/b", false},        {"[a-c]x", "bx", true},         {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},       {"[]]", "]", true},             {"[a-]", "-", true},
      {"[[:digit:]]", "7", true},    {"[[:digit:]]", "x", false},    {"[[:bogus:]]", "x", false},
      {"\\*", "*", true},            {"\\*", "a", false},            {"[\\]]", "]", true},
      {"[a", "[a", false},           {"abc\\", "abc", false},        {"*", "", true},
      {"x[/]y", "x/y", false},       {"**", "a/b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildmatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Each case: ignore files to write, the path to ask about, whether it is a
// folder, and whether it is ignored. git itself checks the expectation.
struct IgnoreCase {
  // Maps an ignore file's path, relative to the repository root, to its content, so one case can
  // combine rules from nested folders.
  std::map<std::string, std::string> files;
  std::string path;
  bool is_dir;
  bool ignored;
};

TEST(IgnoreRules, AgreeWithGitCheckIgnore) {
  // An empty result leaves out the comparison with git; the walker is still checked.
  const std::string git = find_on_path("git");
  const IgnoreCase cases[] = {
      {{{".gitignore", "*.log\n"}}, "a.log", false, true},
      {{{".gitignore", "*.log\n"}}, "dir/b.log", false, true},
      {{{".gitignore", "*.log\n"}}, "a.logx", false, false},
      {{{".gitignore", "/top.txt\n"}}, "top.txt", false, true},
      {{{".gitignore", "/top.txt\n"}}, "sub/top.txt", false, false},
      {{{".gitignore", "out/\n"}}, "out", true, true},
      {{{".gitignore", "out/\n"}}, "out", false, false},
      {{{".gitignore", "out/\n"}}, "sub/out", true, true},
      {{{".gitignore", "doc/*.txt\n"}}, "doc/a.txt", false, true},
      {{{".gitignore", "doc/*.txt\n"}}, "doc/sub/a.txt", false, false},
      {{{".gitignore", "**/cache\n"}}, "x/y/cache", false, true},
      {{{".gitignore", "logs/**\n"}}, "logs/x/y", false, true},
      {{{".gitignore", "a/**/b\n"}}, "a/x/y/b", false, true},
      {{{".gitignore", "a/**/b\n"}}, "a/b", false, true},
      {{{".gitignore", "a/**/b\n"}}, "a/xb", false, false},
      {{{".gitignore", "*.log\n!keep.log\n"}}, "keep.log", false, false},
      {{{".gitignore", "*.log\n!keep.log\n"}}, "other.log", false, true},
      {{{".gitignore", "!keep.log\n*.log\n"}}, "keep.log", false, true},  // the last match wins
      {{{".gitignore", "file[0-9].txt\n"}}, "file1.txt", false, true},
      {{{".gitignore", "file[!0-9].txt\n"}}, "file1.txt", false, false},
      {{{".gitignore", "[[:upper:]]*.md\n"}}, "README.md", false, true},
      {{{".gitignore", "[[:upper:]]*.md\n"}}, "readme.md", false, false},
      {{{".gitignore", "\\#hash\n"}}, "#hash", false, true},
      {{{".gitignore", "#hash\n"}}, "#hash", false, false},  // a comment
      {{{".gitignore", "\\!bang\n"}}, "!bang", false, true},
      {{{".gitignore", "trail\\ \n"}}, "trail ", false, true},
      {{{".gitignore", "space   \n"}}, "space", false, true},
      {{{".gitignore", "crlf\r\n"}}, "crlf", false, true},
      {{{".gitignore", "q?.c\n"}}, "qab.c", false, false},
      {{{".gitignore", "sub/\n!sub/keep\n"}}, "sub/keep", false, true},  // no re-including below an ignored folder
      {{{".gitignore", "*\n!*/\n!*.c\n"}}, "d/a.c", false, false},
      {{{".gitignore", "*\n!*/\n!*.c\n"}}, "d/a.h", false, true},
      {{{".gitignore", "*.tmp\n"}, {"sub/.gitignore", "!x.tmp\n"}}, "sub/x.tmp", false, false},
      {{{".gitignore", "*.tmp\n"}, {"sub/.gitignore", "!x.tmp\n"}}, "x.tmp", false, true},
      {{{"sub/.gitignore", "/only-here\n"}}, "sub/only-here", false, true},
      {{{"sub/.gitignore", "/only-here\n"}}, "only-here", false, false},
      {{{"sub/.gitignore", "deep/*.o\n"}}, "sub/deep/x.o", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string root = dir.mkdir("repo");
    for (auto& [name, text] : c.files) dir.write("repo/" + name, text);
    // A pattern ending in a slash applies to folders only, so the kind of the path matters: "out/"
    // ignores "out" as a folder but not as a file. The file written inside is what brings the
    // folder into being.
    if (c.is_dir) {
      dir.write("repo/" + c.path + "/inside", "x");
    } else {
      dir.write("repo/" + c.path, "x");
    }
    std::string label;
    for (auto& [name, text] : c.files) label += name + "=[" + text + "] ";
    label += c.path;

    // This walk comes before git init, so the .gitignore files have to take effect without a .git
    // folder. A path below an ignored folder also counts as ignored, because the walker never gets
    // to it.
    std::set<std::string> seen = walk(root);
    EXPECT_EQ(seen.count(c.path) == 0, c.ignored) << label;

    if (!git.empty()) {
      ProcessOptions o;
      // Emptying core.excludesFile keeps the user's own global rules out of the answer, and
      // --no-index makes git judge by the rules alone, whether or not a path is tracked. Exit code
      // 0 means ignored, 1 means not ignored.
      o.argv = {git, "-c", "core.excludesFile=/dev/null", "check-ignore", "--no-index", "-q", c.path};
      o.cwd = root;
      std::string error;
      // check-ignore needs a repository, so init has to run before it.
      ProcessOptions init;
      init.argv = {git, "init", "-q", root};
      run_process(init, &error);
      auto r = run_process(o, &error);
      ASSERT_TRUE(r) << error;
      EXPECT_EQ(r->exit_code == 0, c.ignored) << "git disagrees with the table: " << label;
    }
  }
}

// The walk starts at w, which holds no ignore file, so every rule that applies must be picked up
// from above it or from the global file. Each source hides one name of its own, so a name that
// shows up in the result tells which source was missed.
TEST(IgnoreRules, DotIgnoreExcludeGlobalAndParentFiles) {
  TempDir dir;
  std::string top = dir.mkdir("top");
  // This file lies above the folder that holds .git, and the walker is expected to honour it all
  // the same.
  dir.write("top/.gitignore", "from-parent\n");
  dir.mkdir("top/repo/.git/info");
  dir.write("top/repo/.git/info/exclude", "from-exclude\n");
  dir.write("config/git/ignore", "from-global\n");
  dir.write("top/repo/.ignore", "from-dot-ignore\n");
  dir.write("top/repo/.gitignore", "!from-dot-ignore\n");  // .ignore wins in its own folder
  for (auto n : {"from-parent", "from-exclude", "from-global", "from-dot-ignore", "kept"}) dir.write(std::string("top/repo/w/") + n);

  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because a later setenv may invalidate the pointer getenv returned;
  // afterwards old_xdg serves only to tell set from unset.
  std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  auto seen = walk(dir / "top/repo/w");
  EXPECT_EQ(seen, (std::set<std::string>{"kept"}));

  // With ignore files switched off all five names come back, which proves that the rules hid the
  // other four above.
  WalkOptions none;
  none.ignore_files = false;
  EXPECT_EQ(walk(dir / "top/repo/w", none).size(), 5u);
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(IgnoreRules, GlobalFileComesFromGitConfig) {
  TempDir dir;
  // The capital in the section name, the tab, the quotes and the "~" each need handling: section
  // names are case-insensitive in git, and "~" stands for HOME.
  dir.write("home/.gitconfig", "[user]\n  name = x\n[Core]\n\texcludesFile = \"~/my-ignores\"\n");
  const char* old_home = std::getenv("HOME");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved_home = old_home ? old_home : "", saved_xdg = old_xdg ? old_xdg : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
  EXPECT_EQ(global_excludes_file(), dir / "home/my-ignores");
  ::unlink((dir / "home/.gitconfig").c_str());
  // With no setting to read, the answer falls back to the XDG location. Nothing was created there,
  // so the function returns a path without requiring the file to exist.
  EXPECT_EQ(global_excludes_file(), dir / "xdg/git/ignore");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Walker, HiddenLinksPruningAndQuit) {
  TempDir dir;
  dir.write("a/b/c.txt");
  dir.write(".hidden/x");
  dir.write("skip/me");
  stdfs::create_directory_symlink(dir / "a", dir / "link");
  WalkOptions options;
  // Refusing entry also keeps the folder itself out of the visitor's results: "skip" is missing
  // from the expected set, not just "skip/me".
  options.enter_dir = [](const WalkEntry& e) { return e.name != "skip"; };
  // The link is listed as an entry but not followed, so there is no "link/b".
  EXPECT_EQ(walk(dir.path(), options), (std::set<std::string>{"a", "a/b", "a/b/c.txt", "link"}));
  options.hidden = true;
  EXPECT_EQ(walk(dir.path(), options), (std::set<std::string>{".hidden", ".hidden/x", "a", "a/b", "a/b/c.txt", "link"}));

  for (int i = 0; i < 200; ++i) dir.write("many/f" + std::to_string(i));
  // Atomic because walker threads count concurrently. Visits 1 to 9 continue; the tenth and every
  // later one answer Quit, so a worker already busy with an entry also stops.
  std::atomic<int> visits{0};
  walk_parallel(dir.path(), {}, [&](const WalkEntry&) {
    return ++visits >= 10 ? WalkState::Quit : WalkState::Continue;
  });
  EXPECT_LT(visits.load(), 40);  // each worker stops at its next entry
}

TEST(Walker, IgnoreFilesThatAreFifosDevicesOrHugeNeitherBlockNorReadWithoutEnd) {
  TempDir dir;
  std::string fifo = dir / ".gitignore";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.write("dev/keep.txt");
  stdfs::create_symlink("/dev/zero", dir / "dev/.ignore");
  dir.write("huge/keep.txt");
  // The rule would hide keep.txt if it were read. The expected set still contains keep.txt, so an
  // oversized ignore file is passed over as a whole rather than read up to some limit.
  dir.write("huge/.gitignore", "keep.txt\n");
  stdfs::resize_file(dir / "huge/.gitignore", 64ull << 30);  // sparse: costs no disk
  dir.write("a.txt");
  // Run on another thread so that a walk that hangs can be noticed after 20 seconds.
  auto walked = std::async(std::launch::async, [&] { return walk(dir.path()); });
  bool done = walked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // On failure the assertion below returns, and destroying a future from std::async waits for its
  // task, so a reader stuck on the FIFO would hang the test program. O_NONBLOCK makes this open
  // fail at once if nobody is reading.
  if (!done) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
  ASSERT_TRUE(done);
  EXPECT_EQ(walked.get(), (std::set<std::string>{"a.txt", "dev", "dev/keep.txt", "huge", "huge/keep.txt"}));
}

TEST(Walker, AnExceptionOnAWalkerThreadEndsTheWalkAndReachesTheCaller) {
  TempDir dir;
  for (int i = 0; i < 50; ++i) dir.write("d" + std::to_string(i) + "/f");
  dir.write("d7/boom");
  WalkOptions options;
  options.threads = 4;
  // The directory iterator holds a descriptor of its own while counting, but it does so in both
  // counts, so the comparison is unaffected.
  auto open_fds = [] { return std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()); };
  const auto fds = open_fds();
  EXPECT_THROW(walk_parallel(dir.path(), options,
                             [](const WalkEntry& e) {
                               // An exception that escapes a thread's function ends the process,
                               // so the walker has to catch this one on its worker and rethrow it
                               // from walk_parallel.
                               if (e.name == "boom") throw std::runtime_error("boom");
                               return WalkState::Continue;
                             }),
               std::runtime_error);
  // The folder being read when the visitor threw is closed too.
  EXPECT_EQ(open_fds(), fds);
}

}  // namespace
}  // namespace tavik::fs

/*
 * Exercises the folder listing, reading, saving and creating functions against real files in a
 * fresh temporary folder per test, so permissions, links, inodes and raw name bytes come from the
 * file system itself. Most tests call the functions directly; the last ones go through a fake
 * app's command dispatcher to check the argument handling, the JSON shape of answers and the
 * thread they come from. Saving and creating report success as an empty optional, hence
 * EXPECT_FALSE on a call that must work, and failure as its message. Tests that need other
 * privileges, or that end the use of private temporary folders, fork, so their effects stay in the
 * child.
 */
#include "fs/commands.h"
#include "fs/temp_dir.h"
#include "platform/file_io.h"
#include "support/fake_app.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace tavik::fs {
namespace {

using tavik::testing::slurp;
using tavik::testing::TempDir;
namespace stdfs = std::filesystem;

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(NaturalCompare, Table) {
  struct Case {
    const char* left;
    const char* right;
    int sign;
  };
  // Digit runs compare by value, not by character: "a7" sorts before "a08" because 7 < 8, while
  // "a007" and "a7" tie because leading zeros don't count. Letters compare in lower case, and a
  // string that is a prefix of another comes first.
  const Case cases[] = {
      {"a7", "a08", -1},    {"a08", "a10", -1},   {"a007", "a7", 0},  {"a9", "a09", 0},
      {"A", "a", 0},        {"a", "B", -1},       {".x", "0", -1},    {"9", "a", -1},
      {"_y", "a", -1},      {"a", "ab", -1},      {"", "", 0},        {"ab", "a", 1},
      {"x2y", "x10", -1},   {"file10b", "file10a", 1},
      {"a1b", "a01c", -1},  // equal runs: the walk goes on after them
      {"ÉTÉ", "été", 0},    // full lower-case mapping beyond ASCII
      // A final capital sigma lowers to final sigma (U+03C2), which sorts
      // before the medial form (U+03C3).
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", 0},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3", -1},
  };
  for (const auto& c : cases) {
    // Just the sign of the result matters, so it is reduced to -1, 0 or 1 before comparing: a
    // result of 7 gives 1 - 0 = 1.
    int r = natural_compare(c.left, c.right);
    int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.sign) << c.left << " vs " << c.right;
    // Swapping the arguments must flip the sign and leave a tie at 0; a sort using an order
    // without this property has undefined results.
    int back = natural_compare(c.right, c.left);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.right << " vs " << c.left;
  }
}

TEST(FsList, FoldersFirstThenNaturalOrderWithHiddenRule) {
  TempDir dir;
  for (auto n : {"b", "A", "a10", "a9", "_y", ".x"}) dir.write(n);
  dir.mkdir("z");
  dir.mkdir(".git");
  // Hidden folders still count as folders, so ".git" precedes "z" and both precede the file ".x".
  // "a9" comes before "a10" because 9 < 10, where a plain byte comparison would reverse them.
  EXPECT_EQ(names(fs_list(dir.path(), true)), (std::vector<std::string>{".git", "z", ".x", "_y", "A", "a9", "a10", "b"}));
  EXPECT_EQ(names(fs_list(dir.path(), false)), (std::vector<std::string>{"z", "_y", "A", "a9", "a10", "b"}));
}

TEST(FsList, UnlistableFoldersAnswerNothing) {
  TempDir dir;
  std::string file = dir.write("file", "x");
  EXPECT_TRUE(fs_list(file, true).empty());
  EXPECT_TRUE(fs_list(dir / "missing", true).empty());
  // Root can list a folder whatever its mode, so the check holds for other users only. The mode is
  // restored afterwards so that the folder can be entered and removed again.
  if (::geteuid() != 0) {
    std::string locked = dir.mkdir("locked");
    dir.write("locked/inside");
    ::chmod(locked.c_str(), 0);
    EXPECT_TRUE(fs_list(locked, true).empty());
    ::chmod(locked.c_str(), 0755);
  }
}

TEST(FsList, LinksAndPaths) {
  TempDir dir;
  dir.mkdir("real");
  stdfs::create_directory_symlink(dir / "real", dir / "link");
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  dir.write("plain");
  auto entries = fs_list(dir.path() + "/", true);  // no doubled separator
  // An assertion rather than an expectation, as the loop below indexes four entries.
  ASSERT_EQ(entries.size(), 4u);
  struct Want {
    const char* name;
    bool is_dir, is_symlink;
  };
  // A link to a folder is both a folder and a link, and so sorts among the folders. A dangling
  // link has no target to be a folder, so it sorts with the files.
  const Want want[] = {{"link", true, true}, {"real", true, false}, {"dangling", false, true}, {"plain", false, false}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].path, dir / want[i].name);
    EXPECT_EQ(entries[i].is_dir, want[i].is_dir) << want[i].name;
    EXPECT_EQ(entries[i].is_symlink, want[i].is_symlink) << want[i].name;
  }
}

TEST(FsList, NamesShownInNfcStillOpen) {
  TempDir dir;
  const std::string nfd = "caf\x65\xCC\x81";  // "café" with a combining acute
  const std::string nfc_name = "caf\xC3\xA9";
  dir.mkdir(nfd);
  dir.write(nfd + "/" + nfd + ".txt", "decomposed");
  // The byte 0xFF occurs nowhere in valid UTF-8, so the listed name carries U+FFFD (EF BF BD) in
  // its place.
  dir.write("bad\xFF.txt", "not utf-8");

  auto top = fs_list(dir.path(), true);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].name, nfc_name);
  EXPECT_TRUE(top[0].is_dir);
  EXPECT_EQ(top[1].name, "bad\xEF\xBF\xBD.txt");

  auto inner = fs_list(top[0].path, true);  // the NFC folder path lists the NFD folder
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].path, dir / (nfc_name + "/" + nfc_name + ".txt"));
  std::string error;
  auto r = fs_read(inner[0].path, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->text, "decomposed");
  // The listed path holds the replacement character, which is not in the name on disk; reading has
  // to find the entry whose shown form matches.
  auto bad = fs_read(top[1].path, &error);
  ASSERT_TRUE(bad) << error;
  EXPECT_EQ(bad->text, "not utf-8");

  // Saving through the shown path replaces the file on disk, not a twin.
  EXPECT_FALSE(fs_write(inner[0].path, "saved"));
  EXPECT_EQ(slurp(dir / (nfd + "/" + nfd + ".txt")), "saved");
  EXPECT_EQ(fs_list(top[0].path, true).size(), 1u);
  // Creating the same name in the other form is creating an existing file.
  EXPECT_EQ(fs_create(inner[0].path), os_error(EEXIST));
  // A new file below the NFD folder lands in it.
  EXPECT_FALSE(fs_create(dir / (nfc_name + "/new.txt")));
  // The check uses the decomposed bytes, so a second folder made under the composed name would not
  // satisfy it.
  EXPECT_TRUE(stdfs::exists(dir / (nfd + "/new.txt")));
}

TEST(FsRead, SizeAndBinaryBoundaries) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string data;
    std::string text;
    bool truncated, binary;
    bool lossy = false;
  };
  // The sizes sit on both sides of two boundaries. A file of exactly kReadLimit bytes is not
  // truncated and one byte more is. A NUL at index kBinaryProbe - 1 makes the file binary, while
  // one at index kBinaryProbe is ordinary text.
  std::string limit(kReadLimit, 'a');
  std::string with_nul_late = std::string(kBinaryProbe, 'x') + '\0' + "tail";
  // This is kReadLimit + 1 bytes, so the limit keeps C3 and drops A9. The lone C3 becomes the
  // three bytes of U+FFFD, making the text kReadLimit + 2 bytes long, yet the file isn't lossy:
  // the cut damaged the character, not the file.
  std::string cut = std::string(kReadLimit - 1, 'b') + "\xC3\xA9";  // é straddles the limit
  // A binary file answers with empty text. In "invalid-then-cut" the leading FF shifts everything
  // by one, so the é lies wholly past the limit and leaves no replacement; lossy comes from the FF
  // alone. The literal "a\xFF" "b" is split because the hex escape would otherwise take in the b.
  const Case cases[] = {
      {"empty", "", "", false, false},
      {"exact", limit, limit, false, false},
      {"one-over", limit + "z", limit, true, false},
      {"far-over", limit + std::string(100000, 'z'), limit, true, false},
      {"nul-first", std::string("\0abc", 4), "", false, true},
      {"nul-last-probed", std::string(kBinaryProbe - 1, 'x') + '\0', "", false, true},
      {"nul-after-probe", with_nul_late, with_nul_late, false, false},
      {"invalid", "a\xFF" "b", "a\xEF\xBF\xBD" "b", false, false, true},
      {"latin-1", "caf\xE9\n", "caf\xEF\xBF\xBD\n", false, false, true},
      {"bom", "\xEF\xBB\xBFone\r\n", "\xEF\xBB\xBFone\r\n", false, false},
      {"cut-char", cut, std::string(kReadLimit - 1, 'b') + "\xEF\xBF\xBD", true, false},
      {"invalid-then-cut", "\xFF" + cut, "\xEF\xBF\xBD" + std::string(kReadLimit - 1, 'b'), true, false, true},
  };
  for (const auto& c : cases) {
    std::string error;
    auto r = fs_read(dir.write(c.name, c.data), &error);
    ASSERT_TRUE(r) << c.name << ": " << error;
    // Size first, then equality inside EXPECT_TRUE, so that a failure doesn't print the whole text
    // of the long cases.
    EXPECT_EQ(r->text.size(), c.text.size()) << c.name;
    EXPECT_TRUE(r->text == c.text) << c.name;
    EXPECT_EQ(r->truncated, c.truncated) << c.name;
    EXPECT_EQ(r->binary, c.binary) << c.name;
    EXPECT_EQ(r->lossy, c.lossy) << c.name;
  }
}

TEST(FsRead, ErrorsAndFifo) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(fs_read(dir / "missing", &error));
  EXPECT_EQ(error, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs_read(dir.path(), &error));
  EXPECT_EQ(error, "Is a directory (os error 21)");

  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the read runs on its own
  // thread where a hang can be timed.
  auto pending = std::async(std::launch::async, [&] {
    std::string e;
    bool ok = fs_read(fifo, &e).has_value();
    return std::make_pair(ok, e);
  });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The future's destructor waits for its thread, so without a writer here the failing test
    // would itself hang.
    std::ofstream unblock(fifo);  // let the stuck read finish before failing
    FAIL() << "reading a FIFO hung";
  }
  auto [ok, text] = pending.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "not a regular file");
}

TEST(FsWrite, ReplacesWholeFileThroughRename) {
  TempDir dir;
  std::string path = dir.write("f.txt", "old content that is longer");
  ::chmod(path.c_str(), 0600);
  struct stat before;
  ::stat(path.c_str(), &before);
  EXPECT_FALSE(fs_write(path, "new\r\nline"));
  EXPECT_EQ(slurp(path), "new\r\nline");
  struct stat after;
  ::stat(path.c_str(), &after);
  // The differing inode shows that the content was put in place by a rename and not written into
  // the old file.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's place
  // The new file has to take over the old one's mode, or a private file would change its
  // permissions on saving.
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // Nothing but the file is left behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);

  EXPECT_FALSE(fs_write(dir / "created.txt", "x"));
  EXPECT_EQ(slurp(dir / "created.txt"), "x");
  // A missing parent folder is an error and isn't created along the way.
  EXPECT_EQ(fs_write(dir / "missing/f.txt", "x"), "No such file or directory (os error 2)");
  EXPECT_FALSE(stdfs::exists(dir / "missing"));
}

TEST(FsWrite, WritesThroughLinksAndRefusesSpecialFiles) {
  TempDir dir;
  std::string target = dir.write("target.txt", "a");
  stdfs::create_symlink(target, dir / "link.txt");
  EXPECT_FALSE(fs_write(dir / "link.txt", "through"));
  // A rename onto the link's own name would turn it into a regular file, so the save has to go to
  // the link's target.
  EXPECT_TRUE(stdfs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(slurp(target), "through");

  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(fs_write(fifo, "x"), "not a regular file");
  EXPECT_EQ(fs_write(dir.path(), "x"), os_error(EISDIR));
}

// Runs `work` as a user that may not add files to `dir` (root bypasses
// folder permissions, so it is done as nobody); answers work's exit code.
int as_user_without_folder_write(const std::string& dir, const std::function<int()>& work) {
  ::chmod(dir.c_str(), 0555);
  // Dropping privileges can't be undone in the process, so it happens in a child and the test
  // keeps its own.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Code 90 reports that the switch failed, apart from the codes of the work itself.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(dir.c_str(), 0755);
  // A child ended by a signal has no exit code and counts as 99.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A folder still being filled when the program removes its folders at the
// end is neither left behind nor made again by its writer; none is made after.
TEST(PrivateTempDirs, NoneOutlivesTheRemovalAtTheEnd) {
  TempDir tmp;
  // The removal is final for the process that calls it, so a child makes the call and later tests
  // can still create such folders.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    std::atomic<bool> filling{false};
    std::optional<std::string> made;
    std::thread writer([&] {
      made = private_temp_dir(
          "tavik-ending",
          [&](const std::string& folder) -> std::optional<std::string> {
            // Set from inside the fill callback, when the folder already exists, so the removal
            // below can't start too early.
            filling = true;
            // Keeps the callback busy while the removal runs; the file is then written into a
            // folder that may be gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::ofstream(folder + "/resource.sh") << "true\n";
            return std::nullopt;
          },
          nullptr);
    });
    while (!filling) std::this_thread::yield();
    remove_private_temp_dirs();
    writer.join();
    // The writer has been joined, so its result can be read without a lock. The child exits with 0
    // only if the first folder was made and this later request was refused.
    const bool later = private_temp_dir("tavik-ending", nullptr).has_value();
    ::_exit(made && !later ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The message is evaluated only when the check fails, which means there is an entry for the
  // iterator to point at.
  EXPECT_TRUE(stdfs::is_empty(tmp.path())) << "left: " << stdfs::directory_iterator(tmp.path())->path();
}

TEST(FsWrite, SavesInPlaceWhereNoTemporaryFileCanBeMade) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string locked = dir.mkdir("locked");
  std::string path = dir.write("locked/f.txt", "old content, longer than the new");
  std::string readonly = dir.write("locked/ro.txt", "keep");
  // As root, the work runs as user 65534, who can write a 0644 file only as its owner. The
  // read-only file needs no such change, since its mode denies writing to a plain user either way.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ::chmod(path.c_str(), 0644);
  ::chmod(readonly.c_str(), 0444);
  struct stat before;
  ::stat(path.c_str(), &before);
  int code = as_user_without_folder_write(locked, [&] {
    // The exit code tells which step failed: 1 if the writable file could not be saved, 2 if
    // saving the read-only one reported no error.
    if (fs_write(path, "new")) return 1;
    if (!fs_write(readonly, "lost")) return 2;  // neither a temp file nor the file itself
    return 0;
  });
  EXPECT_EQ(code, 0);
  // The new text is shorter than the old, so leftover bytes would show if the file weren't
  // truncated.
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(slurp(readonly), "keep");
  struct stat after;
  ::stat(path.c_str(), &after);
  // The same inode means the file was rewritten in place, the reverse of the usual save by rename.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(locked), stdfs::directory_iterator()), 2);
}

// Records the thread its answer comes from.
class ThreadResponder : public Responder {
 public:
  void resolve(Json) override { finish(); }
  void reject(std::string) override { finish(); }
  std::thread::id wait() {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before sleeping, so an answer that came before this
    // call isn't missed.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    return thread_;
  }

 private:
  // Success and failure both end here, as only the answering thread matters. The id is stored
  // under the same lock as the flag, so a waiter that sees the flag also sees the id.
  void finish() {
    std::lock_guard lock(mutex_);
    thread_ = std::this_thread::get_id();
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread::id thread_;
};

TEST(FsCommands, ReadsAndSavesOffTheMainThread) {
  tavik::testing::FakeApp app;
  TempDir dir;
  std::string path = dir.write("x.txt", "hello");
  for (auto [name, body] : {std::pair{"fs_read", Json{{"path", path}}}, std::pair{"fs_write", Json{{"path", path}, {"text", "y"}}}}) {
    auto responder = std::make_shared<ThreadResponder>();
    ASSERT_TRUE(invoke_handler(app, Request{name, body, nullptr, responder}));
    EXPECT_NE(responder->wait(), std::this_thread::get_id()) << name;
  }
  // The write has answered by now, so its text must already be on disk.
  EXPECT_EQ(slurp(path), "y");
}

TEST(FsCreate, NewEmptyFileOnly) {
  TempDir dir;
  EXPECT_FALSE(fs_create(dir / "new"));
  EXPECT_TRUE(stdfs::is_regular_file(dir / "new"));
  EXPECT_EQ(stdfs::file_size(dir / "new"), 0u);

  std::string existing = dir.write("existing", "keep me");
  EXPECT_EQ(fs_create(existing), "File exists (os error 17)");
  EXPECT_EQ(slurp(existing), "keep me");
  // A folder also occupies the name, so creating a file there fails as it does for an existing
  // file.
  EXPECT_EQ(fs_create(dir.path()), "File exists (os error 17)");
  EXPECT_EQ(fs_create(dir / "no/such"), "No such file or directory (os error 2)");
  EXPECT_FALSE(stdfs::exists(dir / "no"));
}

TEST(FsCommands, AnswersThroughTheDispatcher) {
  tavik::testing::FakeApp app;
  TempDir dir;
  dir.write("x.txt", "hello");
  dir.write(".hidden");
  // A null showHidden counts as false: ".hidden" is left out of the answer.
  auto list = tavik::testing::call(app, "fs_list", Json{{"path", dir.path()}, {"showHidden", nullptr}});
  ASSERT_FALSE(list.error);
  EXPECT_EQ(list.value.dump(),
            Json::array({Json{{"name", "x.txt"}, {"path", dir / "x.txt"}, {"isDir", false}, {"isSymlink", false}}}).dump());

  auto read = tavik::testing::call(app, "fs_read", Json{{"path", dir / "x.txt"}});
  // Comparing the dumped text checks the key order too, and that "lossy" is absent unless true, as
  // it is for the Latin-1 file below.
  EXPECT_EQ(read.value.dump(), R"({"text":"hello","truncated":false,"binary":false})");
  dir.write("latin.txt", "caf\xE9");
  EXPECT_EQ(tavik::testing::call(app, "fs_read", Json{{"path", dir / "latin.txt"}}).value.dump(),
            "{\"text\":\"caf\xEF\xBF\xBD\",\"truncated\":false,\"binary\":false,\"lossy\":true}");
  auto missing = tavik::testing::call(app, "fs_read", Json::object());
  EXPECT_EQ(missing.error, "invalid args `path` for command `fs_read`: command fs_read missing required key path");
  auto write = tavik::testing::call(app, "fs_write", Json{{"path", dir / "y.txt"}, {"text", "é"}});
  EXPECT_TRUE(write.value.is_null());
  EXPECT_FALSE(write.error);
  // The write above created y.txt, so creating it again has to fail.
  auto create = tavik::testing::call(app, "fs_create", Json{{"path", dir / "y.txt"}});
  EXPECT_EQ(create.error, "File exists (os error 17)");
}

}  // namespace
}  // namespace tavik::fs

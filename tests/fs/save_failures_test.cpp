// Saves that fail keep the file on disk byte for byte, whatever the reason:
// each case runs on a small file system of its own (a tmpfs, or an ext2/ext4
// image on a loop device), mounted here, so these cases need root and are
// skipped where mounting is refused. The save itself runs as nobody where a
// permission is what refuses it, since root bypasses permissions.
#include "core/os_error.h"
#include "fs/commands.h"
#include "fs/temp_dir.h"
#include "platform/process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavik::fs {
namespace {

using tavik::testing::slurp;
using tavik::testing::TempDir;
namespace stdfs = std::filesystem;

constexpr uid_t kNobody = 65534;

// A text of about `kib` KiB whose lines say where they stand.
std::string text_of(const std::string& word, size_t kib) {
  std::string s;
  for (size_t i = 0; s.size() < kib * 1024; ++i) s += word + " line " + std::to_string(i) + "\n";
  return s;
}

// A file system of its own under a temporary folder, unmounted at the end.
class SmallFs {
 public:
  SmallFs() { ::chmod(tmp_.path().c_str(), 0755); }
  ~SmallFs() {
    if (mounted_ && ::umount2(dir().c_str(), 0) != 0) ::umount2(dir().c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  std::string dir() const { return tmp_ / "fs"; }
  std::string operator/(const std::string& rel) const { return dir() + "/" + rel; }

  // Empty once mounted, else why not.
  std::string mount_tmpfs(const std::string& options) {
    stdfs::create_directory(dir());
    if (::mount("tavik-test", dir().c_str(), "tmpfs", 0, ("mode=0755," + options).c_str()) != 0)
      return "mounting a tmpfs was refused: " + os_error_text(errno);
    mounted_ = true;
    return {};
  }

  // An image of `kib` KiB in 1 KiB blocks with no blocks kept for root.
  std::string mount_image(const std::string& type, size_t kib) {
    stdfs::create_directory(dir());
    const std::string image = tmp_ / "image";
    if (auto why = run({"mke2fs", "-q", "-F", "-t", type, "-b", "1024", "-m", "0", image, std::to_string(kib)}))
      return "making an " + type + " image failed: " + *why;
    if (auto why = run({"mount", "-o", "loop", image, dir()})) return "mounting an " + type + " image was refused: " + *why;
    mounted_ = true;
    return {};
  }

  std::string remount_read_only() {
    if (::mount(nullptr, dir().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return "remounting read-only was refused: " + os_error_text(errno);
    return {};
  }

 private:
  static std::optional<std::string> run(const std::vector<std::string>& argv) {
    std::string error;
    auto r = run_process({.argv = argv}, &error);
    if (!r) return error;
    if (r->exit_code != 0) return r->err.empty() ? "exit code " + std::to_string(r->exit_code) : r->err;
    return std::nullopt;
  }

  TempDir tmp_;
  bool mounted_ = false;
};

// Fills the file system but for about `free_kib` KiB.
void leave_free(const std::string& dir, size_t free_kib) {
  const std::string fill = dir + "/fill";
  int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << os_error_text(errno);
  const std::string chunk(64 * 1024, 'f');
  off_t size = 0;
  for (;;) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    size += n;
  }
  ::fsync(fd);
  const off_t keep = size - static_cast<off_t>(free_kib * 1024);
  ASSERT_GT(keep, 0) << "the file system had less than " << free_kib << " KiB free";
  ASSERT_EQ(::ftruncate(fd, keep), 0);
  ::fsync(fd);
  ::close(fd);
}

// Makes empty files until no inode is left.
void use_up_inodes(const std::string& dir) {
  for (int i = 0;; ++i) {
    const std::string p = dir + "/inode-" + std::to_string(i);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << os_error_text(errno);
      return;
    }
    ::close(fd);
  }
}

// From here on the kernel answers EDQUOT to every new file and every space
// reservation, as it does to a user past their quota. (A real quota needs
// quota support built into the kernel, which the machines tests run on may lack.)
bool answer_quota_reached() {
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EDQUOT),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

struct Save {
  std::string path;              // what the editor saves to
  std::string expect_unchanged;  // the file whose bytes must stay; `path` when empty
  bool as_nobody = false;        // a permission refuses it, which root would bypass
  bool quota_reached = false;
};

struct Case {
  const char* name;
  // Makes the file at its old content and the reason the save fails;
  // answers why the case cannot run here, else empty.
  std::function<std::string(SmallFs&, Save&, const std::string& old)> arrange;
  int error;  // the save's failure, as the editor is told it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string write_file(const std::string& path, const std::string& data, uid_t owner = 0) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error_text(errno);
  auto done = [&](std::string err) {
    ::close(fd);
    return err;
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) return done("writing the old content: " + os_error_text(errno));
    off += static_cast<size_t>(n);
  }
  if (owner && ::fchown(fd, owner, owner) != 0) return done(os_error_text(errno));
  return done({});
}

std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : stdfs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

// The old text in notes.txt, owned by `owner`, with 200 KiB left beside it.
std::string old_file_nearly_full(SmallFs& fs, Save& save, const std::string& old, uid_t owner = 0) {
  save.path = fs / "notes.txt";
  auto err = write_file(save.path, old, owner);
  leave_free(fs.dir(), 200);
  return err;
}

const Case kCases[] = {
    {"disk_full",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=2m"); !why.empty()) return why;
       return old_file_nearly_full(fs, save, old);
     },
     ENOSPC},
    // The new text does not fit beside the old one, yet would nearly fit in its
    // place: a rewrite in place ran out of space midway.
    {"no_inode_left",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=2m,nr_inodes=64"); !why.empty()) return why;
       auto err = old_file_nearly_full(fs, save, old);
       use_up_inodes(fs.dir());
       return err;
     },
     ENOSPC},
    {"quota_reached",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=2m"); !why.empty()) return why;
       save.quota_reached = true;
       return old_file_nearly_full(fs, save, old);
     },
     EDQUOT},
    {"read_only_mount",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=2m"); !why.empty()) return why;
       save.path = fs / "notes.txt";
       if (auto err = write_file(save.path, old); !err.empty()) return err;
       return fs.remount_read_only();
     },
     EROFS},
    {"immutable_file",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_image("ext4", 4096); !why.empty()) return why;
       save.path = fs / "notes.txt";
       if (auto err = write_file(save.path, old); !err.empty()) return err;
       int fd = ::open(save.path.c_str(), O_RDONLY | O_CLOEXEC);
       int flags = 0;
       bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
       const int e = errno;
       if (fd >= 0) ::close(fd);
       return set ? std::string() : "making the file immutable was refused: " + os_error_text(e);
     },
     EPERM},
    // Saved where it stands, the longer text does not fit: the space is asked
    // for first and the file is left alone.
    {"folder_without_write_permission_disk_nearly_full",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=2m"); !why.empty()) return why;
       save.as_nobody = true;
       return old_file_nearly_full(fs, save, old, kNobody);
     },
     ENOSPC},
    // ext2 cannot reserve space ahead: the old bytes go back once the write fails.
    {"folder_without_write_permission_no_reservation",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_image("ext2", 2048); !why.empty()) return why;
       save.as_nobody = true;
       return old_file_nearly_full(fs, save, old, kNobody);
     },
     ENOSPC},
    {"replaced_by_a_folder",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=4m"); !why.empty()) return why;
       save.path = fs / "notes.txt";
       stdfs::create_directory(save.path);
       save.expect_unchanged = save.path + "/inside.txt";
       return write_file(save.expect_unchanged, old);
     },
     EISDIR},
    {"replaced_by_a_link_to_a_folder",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=4m"); !why.empty()) return why;
       save.path = fs / "notes.txt";
       stdfs::create_directory(fs / "elsewhere");
       stdfs::create_directory_symlink(fs / "elsewhere", save.path);
       save.expect_unchanged = fs / "elsewhere/inside.txt";
       return write_file(save.expect_unchanged, old);
     },
     EISDIR},
    {"replaced_by_a_link_to_a_file_it_may_not_write",
     [](SmallFs& fs, Save& save, const std::string& old) {
       if (auto why = fs.mount_tmpfs("size=4m"); !why.empty()) return why;
       stdfs::create_directory(fs / "theirs");
       ::chmod((fs / "theirs").c_str(), 0755);
       save.path = fs / "notes.txt";
       save.as_nobody = true;
       save.expect_unchanged = fs / "theirs/notes.txt";
       stdfs::create_symlink(save.expect_unchanged, save.path);
       return write_file(save.expect_unchanged, old);
     },
     EACCES},
};

class SaveFailure : public ::testing::TestWithParam<Case> {};

TEST_P(SaveFailure, KeepsTheOldBytes) {
  const Case& c = GetParam();
  const std::string old = text_of("old", 600), text = text_of("new", 980);
  SmallFs fs;
  Save save;
  const std::string why = c.arrange(fs, save, old);
  if (::testing::Test::HasFatalFailure()) return;
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string kept = save.expect_unchanged.empty() ? save.path : save.expect_unchanged;
  const std::string folder = stdfs::path(kept).parent_path().string();
  if (save.as_nobody) ::chmod(folder.c_str(), 0555);
  if (save.as_nobody && ::getuid() != 0) GTEST_SKIP() << "nobody's save needs root to become nobody";

  // The save runs in a child that may become nobody; its answer comes back through a pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (save.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(90);
    if (save.quota_reached && !answer_quota_reached()) ::_exit(91);
    auto err = fs_write(save.path, text);
    if (err) (void)!::write(pipe_fds[1], err->data(), err->size());
    ::_exit(err ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 90) << "could not become nobody";
  if (WEXITSTATUS(status) == 91) GTEST_SKIP() << "the kernel refused the quota filter";

  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save was reported as done";
  EXPECT_EQ(answer, os_error_text(c.error));
  const std::string now = slurp(kept);
  EXPECT_TRUE(now == old) << "the file now holds " << now.size() << " bytes of " << old.size()
                          << (now.compare(0, 3, "new") == 0 ? ", starting with the new text" : "");
  EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(OnSmallFileSystems, SaveFailure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::fs

#include "core/os_error.h"
#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace tavik {

FileRead read_regular_file(const std::string& path, size_t limit, bool allow_truncated) {
  FileRead r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Error;
    r.error = os_error_text(errno);
    return r;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : "not a regular file";
    ::close(fd);
    return r;
  }
  ::fcntl(fd, F_SETFL, 0);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = os_error_text(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    r.data.append(buf, static_cast<size_t>(n));
    if (r.data.size() > limit) {
      ::close(fd);
      if (!allow_truncated) {
        r.status = ReadStatus::TooLarge;
        r.data.clear();
        return r;
      }
      r.data.resize(limit);
      r.status = ReadStatus::Ok;
      return r;
    }
  }
  ::close(fd);
  r.status = ReadStatus::Ok;
  return r;
}

std::optional<std::string> write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) return std::string("nothing written");
    off += static_cast<size_t>(n);
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> atomic_write(const std::string& path, std::string_view data, int* temp_errno) {
  std::string tmpl = path + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (temp_errno) *temp_errno = e;
    return os_error_text(e);
  }
  // Keep the mode of the file we replace; new files get the usual 0644.
  struct stat st;
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::fchmod(fd, mode);
  if (auto err = write_all(fd, data)) {
    ::close(fd);
    ::unlink(name.data());
    return err;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = os_error_text(errno);
    ::unlink(name.data());
    return err;
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    std::string err = os_error_text(errno);
    ::unlink(name.data());
    return err;
  }
  return std::nullopt;
}

// Only a folder that refuses new files is a reason to write in place: a full
// disk, no inode left or a quota reached would fail the same way midway.
bool folder_refuses_new_files(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::optional<std::string> read_all_at_start(int fd, size_t size, std::string* out) {
  out->resize(size);
  size_t off = 0;
  while (off < size) {
    const ssize_t n = ::pread(fd, out->data() + off, size - off, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    if (n == 0) break;
    off += static_cast<size_t>(n);
  }
  out->resize(off);
  return std::nullopt;
}

std::optional<std::string> replace_from_start(int fd, std::string_view data) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return os_error_text(errno);
  if (auto err = write_all(fd, data)) return err;
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return os_error_text(errno);
  if (::fsync(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

// Rewrites the file where it stands and never leaves it part new, part old:
// the space a longer text needs is reserved first, and the old bytes are kept
// until the new ones are on disk, to be put back should a write still fail.
std::optional<std::string> write_in_place(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return os_error_text(errno);
  auto done = [fd](std::optional<std::string> err) {
    if (::close(fd) != 0 && !err) err = os_error_text(errno);
    return err;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return done(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return done(std::string("not a regular file"));
  std::string old;
  if (auto err = read_all_at_start(fd, static_cast<size_t>(st.st_size), &old)) return done(err);
  if (data.size() > old.size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0) {
    const int e = errno;
    // A file system that cannot reserve leaves it to the old bytes kept.
    if (e != EOPNOTSUPP && e != ENOSYS) {
      struct stat now;
      // Give back what a reservation cut short took past the end.
      if (::fstat(fd, &now) == 0 && now.st_blocks > st.st_blocks) {
        [[maybe_unused]] int ignored = ::ftruncate(fd, static_cast<off_t>(old.size()));
      }
      return done(os_error_text(e));
    }
  }
  auto err = replace_from_start(fd, data);
  if (err && replace_from_start(fd, old)) *err += "; the file could not be put back as it was";
  return done(err);
}

}  // namespace

std::optional<std::string> write_file_atomic(const std::string& path, std::string_view data) {
  return atomic_write(path, data, nullptr);
}

std::optional<std::string> write_file_replacing(const std::string& path, std::string_view data) {
  int temp_errno = 0;
  auto err = atomic_write(path, data, &temp_errno);
  if (!err || !folder_refuses_new_files(temp_errno)) return err;
  // A writable file in a folder we may not add to: rewrite it where it is.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err;
  return write_in_place(path, data);
}

std::optional<std::string> make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

namespace {
std::mutex g_temp_mutex;
std::vector<std::string>* g_temp_dirs = nullptr;
// Set once the folders are removed at the end: a folder made after that
// would outlive the program.
bool g_temp_closed = false;
}  // namespace

void remove_private_temp_dirs() {
  std::lock_guard lock(g_temp_mutex);
  g_temp_closed = true;
  if (!g_temp_dirs) return;
  for (const auto& d : *g_temp_dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  g_temp_dirs->clear();
}

std::optional<std::string> private_temp_dir(const std::string& prefix, std::string* error) {
  return private_temp_dir(prefix, nullptr, error);
}

std::optional<std::string> private_temp_dir(const std::string& prefix, const TempDirFill& fill, std::string* error) {
  // Made, filled and recorded under the lock the removal at the end takes, so
  // the removal never runs between them and a folder being filled is not
  // made again by its writer once removed.
  std::lock_guard lock(g_temp_mutex);
  if (g_temp_closed) {
    if (error) *error = "the program is ending";
    return std::nullopt;
  }
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    if (error) *error = os_error_text(errno);
    return std::nullopt;
  }
  struct stat st;
  if (::lstat(name.data(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    if (error) *error = "temporary folder is not private";
    return std::nullopt;
  }
  if (fill) {
    if (auto err = fill(name.data())) {
      std::error_code ec;
      std::filesystem::remove_all(name.data(), ec);
      if (error) *error = *err;
      return std::nullopt;
    }
  }
  if (!g_temp_dirs) {
    g_temp_dirs = new std::vector<std::string>();
    std::atexit(remove_private_temp_dirs);
  }
  g_temp_dirs->push_back(name.data());
  return std::string(name.data());
}

}  // namespace tavik

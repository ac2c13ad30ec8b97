/*
 * Lists, reads, writes and creates files for paths given in their shown form. Each command first
 * sends its path through resolve_path, which finds the raw name on disk, and then works on that
 * entry. Listing orders its entries with the comparison that natural_compare uses, on keys
 * prepared once. Failures come back as error text, except in fs_list, which answers an empty list.
 */
#include "fs/commands.h"

#include "core/os_error.h"
#include "core/utf8.h"
#include "fs/unicode.h"
#include "platform/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace tavik::fs {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// lstat looks at the entry itself, so a link whose target is gone still exists here. An entry that
// cannot be examined counts as missing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The raw name of the entry in `dir` that is shown as `shown`, if any.
std::optional<std::string> find_shown(const std::string& dir, const std::string& shown) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    // When two raw names are shown alike, the first one the folder yields wins.
    if (nfc(e->d_name) == shown) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Compares the digit runs at i and j by value and leaves both indexes behind their runs. No number
// is built, so long runs cannot overflow: leading zeros are skipped, then the longer run is
// larger, then the first differing digit decides. For 08 and 10 that leaves "8" against "10", one
// digit against two, so -1.
int compare_digits(const std::u32string& a, size_t& i, const std::u32string& b, size_t& j) {
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  size_t ai = i, bj = j;
  while (i < a.size() && digit(a[i])) ++i;
  while (j < b.size() && digit(b[j])) ++j;
  while (ai < i && a[ai] == U'0') ++ai;
  while (bj < j && b[bj] == U'0') ++bj;
  size_t alen = i - ai, blen = j - bj;
  if (alen != blen) return alen < blen ? -1 : 1;
  for (; ai < i; ++ai, ++bj)
    if (a[ai] != b[bj]) return a[ai] < b[bj] ? -1 : 1;
  return 0;
}

// natural_compare over names already lower-cased and decoded.
int compare_lowered(const std::u32string& a, const std::u32string& b) {
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size() && j >= b.size()) return 0;
    if (j >= b.size()) return 1;
    if (i >= a.size()) return -1;
    if (digit(a[i]) && digit(b[j])) {
      // Equal runs go on with the text behind them; both indexes have moved by at least one digit,
      // so the loop still ends.
      if (int c = compare_digits(a, i, b, j)) return c;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
}

}  // namespace

std::string os_error(int err) { return os_error_text(err); }

// Zero does not mean the same name: "A7" and "a07" compare equal.
int natural_compare(std::string_view left, std::string_view right) {
  return compare_lowered(code_points(lower(left)), code_points(lower(right)));
}

std::string resolve_path(const std::string& path) {
  // The common case costs one lstat, and an empty path returns here, so the calls to back() below
  // have a character to look at.
  if (path.empty() || exists(path)) return path;
  std::string out = path[0] == '/' ? "/" : "";
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string::npos ? path.size() : slash;
    std::string_view comp(path.data() + pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    std::string candidate = join(out, comp);
    // The exact spelling is preferred; the folder is only searched when that is missing.
    if (exists(candidate)) {
      out = std::move(candidate);
      continue;
    }
    if (auto raw = find_shown(out, nfc(comp))) {
      out = join(out, *raw);
      continue;
    }
    // Nothing on disk answers to it: the rest stays as given.
    out = std::move(candidate);
    // Below a missing component there is nothing to search. With only /a on disk, "/a/new/b" stops
    // at "new" and gets "b" appended unchanged.
    if (pos < path.size()) out = join(out, std::string_view(path).substr(pos));
    return out;
  }
  // The loop drops slashes, and a trailing one matters to the system: it asks for a folder and
  // follows a link.
  if (path.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::vector<DirEntry> fs_list(const std::string& path, bool show_hidden) {
  std::vector<DirEntry> entries;
  DIR* d = ::opendir(resolve_path(path).c_str());
  if (!d) return entries;
  int dfd = ::dirfd(d);
  std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  while (dirent* e = ::readdir(d)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    DirEntry entry;
    entry.name = nfc(raw);
    if (!show_hidden && !entry.name.empty() && entry.name[0] == '.') continue;
    struct stat st;
    // Both lookups use the raw name relative to the open folder, as the NFC name might not open.
    // The first sees the link, the second its target, so a dangling link is a symlink and not a
    // folder.
    entry.is_symlink = ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    entry.is_dir = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    // Built from the path as given, not the resolved one; resolve_path finds the raw entry again
    // when this path comes back.
    entry.path = nfc(prefix + std::string(raw));
    entries.push_back(std::move(entry));
  }
  ::closedir(d);

  // Lower-casing and decoding happen once per entry here, not in every comparison. Indexes are
  // sorted instead of entries so that keys and entries stay matched.
  std::vector<std::u32string> keys;
  keys.reserve(entries.size());
  for (auto& e : entries) keys.push_back(code_points(lower(e.name)));
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Folders come first, then natural order. Names that compare equal, such as a7 and a07, stay in
  // the order the folder gave them.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return compare_lowered(keys[a], keys[b]) < 0;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  return sorted;
}

std::optional<FileReadResult> fs_read(const std::string& path, std::string* error) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(resolve_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = os_error(errno);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = os_error(errno);
    ::close(fd);
    return std::nullopt;
  }
  // Checked on the open descriptor, so the answer is about the very file that will be read, even
  // if the path changes meanwhile.
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? os_error(EISDIR) : "not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The one byte over the limit tells a full file from a cut one: exactly 2097152 bytes give n
  // equal to kReadLimit and no truncation, one more sets truncated.
  std::string buf(kReadLimit + 1, '\0');
  size_t n = 0;
  // A read may return less than asked, so it repeats until the buffer is full or the file ends.
  while (n < buf.size()) {
    ssize_t got = ::read(fd, buf.data() + n, buf.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = os_error(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  FileReadResult result;
  // A NUL near the start marks the file as binary, and its text stays empty. Later NULs are not
  // looked for.
  if (std::memchr(buf.data(), '\0', std::min(n, kBinaryProbe))) {
    result.binary = true;
    return result;
  }
  std::string_view bytes(buf.data(), std::min(n, kReadLimit));
  result.text = utf8::lossy(bytes);
  result.truncated = n > kReadLimit;
  // A character cut by the limit is not the file's fault.
  result.lossy = !utf8::valid(result.truncated ? bytes.substr(0, utf8::complete_prefix(bytes)) : bytes);
  return result;
}

// Answers nothing on success and the error text otherwise.
std::optional<std::string> fs_write(const std::string& path, std::string_view text) {
  std::string target = resolve_path(path);
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the content the link points at, not the link.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
    if (real) target = real.get();
  }
  // A target that does not exist fails the stat and passes, so saving can create a new file.
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? os_error(EISDIR) : std::string("not a regular file");
  }
  return write_file_replacing(target, text);
}

std::optional<std::string> fs_create(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so an existing file is never opened or
  // emptied. As resolve_path has already turned another normalisation of the name into the one on
  // disk, that case fails with EEXIST too.
  int fd = ::open(resolve_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return os_error(errno);
  ::close(fd);
  return std::nullopt;
}

}  // namespace tavik::fs

// The bodies of the file commands: list a folder in natural order, read a
// text file for the editor, save it, create an empty file. No state, no lock.
//
// Names are shown in NFC, but the disk may hold another form of the same
// name (macOS copies keep NFD) or bytes that are not UTF-8 at all. Every path
// these bodies answer therefore opens the entry it names: a path that does
// not exist as given is resolved folder by folder against the names on disk
// as they are shown (`resolve_path`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fs {

struct DirEntry {
  std::string name;  // NFC
  std::string path;  // the listed folder as given, "/", the name; NFC
  bool is_dir = false;      // links followed
  bool is_symlink = false;  // the entry itself
};

struct FileReadResult {
  std::string text;
  bool truncated = false;
  bool binary = false;
  // Not UTF-8: invalid sequences in `text` were replaced, so writing it back
  // would change bytes the user never touched.
  bool lossy = false;
};

inline constexpr size_t kReadLimit = 2u << 20;  // bytes of text answered
inline constexpr size_t kBinaryProbe = 8192;    // bytes searched for a NUL

// Never fails: a folder that cannot be listed answers no entries.
std::vector<DirEntry> fs_list(const std::string& path, bool show_hidden);

// Answers the error text when the file cannot be opened or read; anything
// but a regular file is refused at once (a FIFO would never end).
std::optional<FileReadResult> fs_read(const std::string& path, std::string* error);

// Replaces the whole file through a temporary file and a rename, so a failed
// write never leaves it half written; a link is written through to its target.
std::optional<std::string> fs_write(const std::string& path, std::string_view text);

// Creates a new empty file; fails when the name exists, in any normalisation.
std::optional<std::string> fs_create(const std::string& path);

// Orders names lower-cased, runs of ASCII digits by their value: a7 < a08 < a10.
// Answers <0, 0 or >0.
int natural_compare(std::string_view left, std::string_view right);

// The path of the existing entry that `path` names when every component is
// compared as shown (NFC of the lossy name); `path` itself when it exists or
// when nothing matches. A missing last component (a file to be created)
// keeps its spelling below the resolved folder.
std::string resolve_path(const std::string& path);

// An operating-system error as answered to the page: "text (os error N)".
std::string os_error(int err);

}  // namespace tavik::fs

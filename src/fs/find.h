// Go to File: every root's file list is walked once and cached until the
// file watcher reports a change below the root; searches score the list with
// an in-order fuzzy match that favours word starts, unbroken runs and the
// file name.
#pragma once

#include "fs/inotify.h"  // is_ignored_dir_name: the folders the walk never enters

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fs {

inline constexpr size_t kMaxIndexedFiles = 100000;

// One root's files, relative to it, "/"-separated, NFC, in walk order.
struct RootFileIndex {
  std::vector<std::string> paths;
  std::vector<std::string> lowered;  // each path lower-cased, kept for scoring
  std::vector<uint8_t> ascii;        // whether path and lowered form are plain ASCII
};

// The entries (indexes into a list) that matched a query.
using EntryMatches = std::vector<uint32_t>;

struct FileMatch {
  std::string path;      // root and relative path joined
  std::string root;      // the root key
  std::string rel_path;  // the index entry
  int32_t score = 0;
};

// The process-wide cache of file lists, one per root key. A root is walked
// at most once however many searches ask for it at the same time: the first
// marks it as building and walks without the lock, the others wait.
class FileFindIndex {
 public:
  FileFindIndex() = default;

  // The list of the key, walking the root when there is none. The hidden
  // choice of the search that walks decides what the list holds.
  std::shared_ptr<const RootFileIndex> get_or_build(const std::string& key, bool include_hidden);

  // Drops the root's ready list so the next search walks again; a list still
  // being built stays.
  void drop_root(const std::string& root);

  bool has_ready(const std::string& key);

  // The entries of the key's `list` that matched the last query searched in
  // it, when `query` (lowered and trimmed) extends that one: every entry
  // matching `query` is among them. Null otherwise.
  std::shared_ptr<const EntryMatches> narrowed(const std::string& key, const std::shared_ptr<const RootFileIndex>& list,
                                               const std::string& query);
  void remember(const std::string& key, const std::shared_ptr<const RootFileIndex>& list, std::string query,
                EntryMatches matches);

 private:
  struct LastSearch {
    std::weak_ptr<const RootFileIndex> list;
    std::string query;
    std::shared_ptr<const EntryMatches> matches;
  };
  std::mutex mutex_;
  std::condition_variable built_;
  std::map<std::string, std::shared_ptr<const RootFileIndex>> slots_;  // null: building
  std::map<std::string, LastSearch> last_;
};

// NFC, and trailing "/" removed unless the text is "/" itself.
std::string normalize_root(std::string_view root);
std::string join_root_path(std::string_view root, std::string_view rel);

// The files below the root as the index keeps them, at most about 100,000.
RootFileIndex walk_root(const std::string& key, bool include_hidden);

std::optional<FileMatch> fuzzy_score(std::string_view query, std::string_view root_key, std::string_view rel);
// The best `limit` matches of the list, scoring only the entries in `among`
// when given; every matching entry goes into `matched` when given.
std::vector<FileMatch> rank_index_matches(std::string_view root_key, std::string_view query,
                                          const RootFileIndex& index, size_t limit,
                                          const EntryMatches* among = nullptr, EntryMatches* matched = nullptr);

// The search of the command: limit none gives 50, else it is kept in 1..200.
std::vector<FileMatch> fs_find(FileFindIndex& index, const std::vector<std::string>& roots, std::string_view query,
                               std::optional<uint64_t> limit, bool include_hidden);

}  // namespace tavik::fs

/*
 * Answers fuzzy file searches over several root folders. fs_find normalises each root, gets its
 * file list from FileFindIndex, which calls walk_root when there is none, then ranks the entries
 * and merges the rows of the roots. A list does not change once it is published, so threads share
 * it freely, while the slots and the last search of each root sit behind one mutex that is not
 * held during walks or scoring. The matches of a query are remembered as indexes into one
 * particular list, so that a longer query has fewer entries to score.
 */
#include "fs/find.h"

#include "fs/commands.h"
#include "fs/ignore.h"
#include "fs/unicode.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tavik::fs {
namespace {

bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool boundary_char(char32_t c) { return c == '-' || c == '.' || c == '/' || c == '_'; }

// The greedy in-order match over character sequences: `c` lower-cased, `rel`
// as stored (for camel-case humps), `q` the lowered query.
template <class C, class R>
std::optional<int64_t> match_score(const C* c, size_t n, const R* rel, size_t rel_n, const std::u32string& q) {
  // Becomes the index just after the last "/", so hits from there on lie in the file name. Without
  // a slash it stays 0 and the whole path is the name.
  size_t f = 0;
  for (size_t k = n; k > 0; --k)
    if (c[k - 1] == '/') {
      f = k;
      break;
    }
  // For the query "ab" and the path "src/ab" the hits are at 4 and 5: 9 + 12 = 21 for a word start
  // in the name, then 1 + 4 + 12 + 2 = 19, and 200 for the equal name, 240 in total.
  size_t i = 0;
  int64_t run = 0, score = 0;
  std::optional<size_t> prev;
  for (char32_t qc : q) {
    size_t start = i;
    if constexpr (sizeof(C) == 1) {
      // ASCII on both sides: the byte search of the C library.
      const void* at = i < n ? std::memchr(c + i, static_cast<int>(qc), n - i) : nullptr;
      if (!at) return std::nullopt;
      i = static_cast<size_t>(static_cast<const C*>(at) - c);
    } else {
      while (i < n && static_cast<char32_t>(c[i]) != qc) ++i;
    }
    if (i >= n) return std::nullopt;
    // A gap ends the run, so the 4 points for each preceding neighbour start again from nothing.
    if (i > start) run = 0;
    // Lower-casing can change the number of characters, so i may lie past the end of rel; the
    // bound check keeps the read inside.
    bool hump = i > 0 && i < rel_n && rel[i - 1] >= 'a' && rel[i - 1] <= 'z' && rel[i] >= 'A' && rel[i] <= 'Z';
    bool word_start = i == 0 || boundary_char(static_cast<char32_t>(c[i - 1])) || hump;
    int64_t add = (word_start ? 9 : 1) + 4 * run;
    if (i >= f) add += 12;
    if (prev && *prev + 1 == i) add += 2;
    score += add;
    prev = i;
    ++run;
    ++i;
  }
  // The file name: equal to the query, or beginning with it.
  size_t name_len = n - f;
  // Tested apart from the hits, because the greedy search may have spent them on a folder: "main"
  // takes "mai" from the folder in "mail/main.c", yet the name still earns its 80.
  bool starts = name_len >= q.size();
  for (size_t k = 0; starts && k < q.size(); ++k) starts = static_cast<char32_t>(c[f + k]) == q[k];
  if (starts) score += name_len == q.size() ? 200 : 80;
  return score;
}

std::optional<int32_t> score_entry(const std::u32string& q, bool q_ascii, std::string_view rel, std::string_view low,
                                   bool entry_ascii) {
  std::optional<int64_t> s;
  if (q_ascii && entry_ascii) {
    // In plain ASCII a byte is a character, so nothing needs decoding. The query must be ASCII
    // too, since match_score hands its characters to memchr, which compares single bytes.
    s = match_score(reinterpret_cast<const unsigned char*>(low.data()), low.size(),
                    reinterpret_cast<const unsigned char*>(rel.data()), rel.size(), q);
  } else {
    auto c = code_points(low);
    auto r = code_points(rel);
    s = match_score(c.data(), c.size(), r.data(), r.size(), q);
  }
  if (!s) return std::nullopt;
  // One point goes for each byte of the path, up to 80, so the shorter of two equal matches ranks
  // higher; the 240 of "src/ab" becomes 234.
  return static_cast<int32_t>(*s - static_cast<int64_t>(std::min<size_t>(rel.size(), 80)));
}

FileMatch make_match(std::string_view root_key, std::string_view rel, int32_t score) {
  return FileMatch{join_root_path(root_key, rel), std::string(root_key), std::string(rel), score};
}

}  // namespace

std::string normalize_root(std::string_view root) {
  std::string key = nfc(root);
  // "/a//" becomes "/a", while "//" is emptied altogether and fs_find then passes over it.
  if (key.size() > 1 && key.back() == '/') {
    while (!key.empty() && key.back() == '/') key.pop_back();
  }
  return key;
}

std::string join_root_path(std::string_view root, std::string_view rel) {
  if (rel.empty()) return std::string(root);
  std::string out(root);
  // The root "/" already ends with the separator, so "/" and "a" give "/a" and not "//a".
  if (root.empty() || root.back() != '/') out += '/';
  out.append(rel);
  return out;
}

RootFileIndex walk_root(const std::string& key, bool include_hidden) {
  // Each worker fills its own part; the parts are joined once the walk ends,
  // so workers never wait on one another for the list.
  struct Part {
    std::vector<std::string> paths, lowered;
    std::vector<uint8_t> ascii;
  };
  std::mutex parts_mutex;
  // Held by pointer so that a Part stays in place when the vector grows; workers keep writing to
  // theirs without the mutex.
  std::vector<std::unique_ptr<Part>> parts;
  static std::atomic<uint64_t> walks{0};
  const uint64_t walk_id = ++walks;
  // The calling thread works in the walk itself and can live through several walks, so its part
  // pointer may belong to a finished one. Comparing walk ids tells the two apart; ids begin at 1,
  // so the initial 0 matches no walk.
  thread_local uint64_t part_walk = 0;
  thread_local Part* part = nullptr;

  std::atomic<size_t> count{0};
  const std::string root = resolve_path(key);  // the NFC key may name an NFD folder
  // The length of the root with its separator: "/a" gives 3, which turns "/a/b/c" into "b/c", and
  // "/" gives 1.
  const size_t skip = root.empty() || root.back() == '/' ? root.size() : root.size() + 1;
  WalkOptions options;
  options.hidden = include_hidden;
  options.enter_dir = [](const WalkEntry& e) { return !is_ignored_dir_name(e.name); };
  walk_parallel(root, options, [&](const WalkEntry& e) {
    // The test and the later increment are separate steps, so several workers can pass together
    // and the list may end slightly above the limit.
    if (count.load() > kMaxIndexedFiles - 1) return WalkState::Quit;
    if (e.type != EntryType::File || e.path.size() <= skip) return WalkState::Continue;
    std::string rel = nfc(std::string_view(e.path).substr(skip));
    if (rel.empty()) return WalkState::Continue;
    count.fetch_add(1);
    if (part_walk != walk_id) {
      std::lock_guard lock(parts_mutex);
      parts.push_back(std::make_unique<Part>());
      part = parts.back().get();
      part_walk = walk_id;
    }
    std::string low = lower(rel);
    // Both forms must be ASCII, because the byte route of score_entry reads them with the same
    // index.
    part->ascii.push_back(ascii(low) && ascii(rel));
    part->lowered.push_back(std::move(low));
    part->paths.push_back(std::move(rel));
    return WalkState::Continue;
  });
  RootFileIndex index;
  size_t total = 0;
  for (auto& p : parts) total += p->paths.size();
  index.paths.reserve(total);
  index.lowered.reserve(total);
  index.ascii.reserve(total);
  // Each array is filled in the same order of parts, which keeps index i on the same file in all
  // three.
  for (auto& p : parts) {
    std::move(p->paths.begin(), p->paths.end(), std::back_inserter(index.paths));
    std::move(p->lowered.begin(), p->lowered.end(), std::back_inserter(index.lowered));
    index.ascii.insert(index.ascii.end(), p->ascii.begin(), p->ascii.end());
  }
  return index;
}

// The slot has three states: absent means that nobody walks the root, null that a walk is under
// way, and a pointer is the finished list. The thread that adds the null slot is the one that
// walks.
std::shared_ptr<const RootFileIndex> FileFindIndex::get_or_build(const std::string& key, bool include_hidden) {
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Looked up anew after each wake, because a failed walk erases the slot and one of the
      // waiters must then become the builder.
      auto it = slots_.find(key);
      if (it == slots_.end()) {
        slots_.emplace(key, nullptr);
        break;
      }
      if (it->second) return it->second;
      built_.wait(lock);
    }
  }
  std::shared_ptr<const RootFileIndex> list;
  try {
    list = std::make_shared<const RootFileIndex>(walk_root(key, include_hidden));
  } catch (...) {
    // Waiters must not wait for a list that never comes.
    std::lock_guard lock(mutex_);
    slots_.erase(key);
    built_.notify_all();
    throw;
  }
  std::lock_guard lock(mutex_);
  slots_[key] = list;
  built_.notify_all();
  return list;
}

void FileFindIndex::drop_root(const std::string& root) {
  // fs_find files its lists under the normalised key, so the raw text of the root could miss them.
  std::string key = normalize_root(root);
  std::lock_guard lock(mutex_);
  auto it = slots_.find(key);
  // Erasing a null slot would let another search start a second walk of the same root.
  if (it != slots_.end() && it->second) slots_.erase(it);
  last_.erase(key);
}

std::shared_ptr<const EntryMatches> FileFindIndex::narrowed(const std::string& key,
                                                            const std::shared_ptr<const RootFileIndex>& list,
                                                            const std::string& query) {
  std::lock_guard lock(mutex_);
  auto it = last_.find(key);
  // Indexes mean something only in the list they came from, so a rebuilt list gets none. A shared
  // beginning is enough because characters match in order: a path that holds "abc" in order also
  // holds "ab".
  if (it == last_.end() || it->second.list.lock() != list || it->second.query.empty() ||
      !query.starts_with(it->second.query))
    return nullptr;
  return it->second.matches;
}

void FileFindIndex::remember(const std::string& key, const std::shared_ptr<const RootFileIndex>& list,
                             std::string query, EntryMatches matches) {
  auto kept = std::make_shared<const EntryMatches>(std::move(matches));
  std::lock_guard lock(mutex_);
  // The list is held weakly here, so a remembered query does not keep a dropped list in memory.
  last_[key] = LastSearch{list, std::move(query), std::move(kept)};
}

bool FileFindIndex::has_ready(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(key);
  return it != slots_.end() && it->second;
}

std::optional<FileMatch> fuzzy_score(std::string_view query, std::string_view root_key, std::string_view rel) {
  std::string q = lower(trim_white_space(query));
  if (q.empty()) return make_match(root_key, rel, 0);
  std::string low = lower(rel);
  if (low.empty()) return std::nullopt;
  auto s = score_entry(code_points(q), ascii(q), rel, low, ascii(low) && ascii(rel));
  if (!s) return std::nullopt;
  return make_match(root_key, rel, *s);
}

std::vector<FileMatch> rank_index_matches(std::string_view root_key, std::string_view query,
                                          const RootFileIndex& index, size_t limit, const EntryMatches* among,
                                          EntryMatches* matched) {
  std::vector<FileMatch> rows;
  std::string_view trimmed = trim_white_space(query);
  // Without a query the first `limit` entries come back in list order with score 0, and `matched`
  // is left as it was.
  if (trimmed.empty()) {
    for (size_t i = 0; i < index.paths.size() && rows.size() < limit; ++i)
      rows.push_back(make_match(root_key, index.paths[i], 0));
    return rows;
  }
  std::string q = lower(trimmed);
  std::u32string qc = code_points(q);
  bool q_ascii = ascii(q);
  // Score first, build rows only for the matches.
  std::vector<std::pair<int32_t, size_t>> hits;
  auto score = [&](size_t i) {
    if (i >= index.paths.size() || index.lowered[i].empty()) return;
    // An entry without a flag goes the slower code point route, which is right for ASCII as well.
    const bool entry_ascii = i < index.ascii.size() ? index.ascii[i] != 0 : false;
    if (auto s = score_entry(qc, q_ascii, index.paths[i], index.lowered[i], entry_ascii)) hits.emplace_back(*s, i);
  };
  if (among) {
    for (uint32_t i : *among) score(i);
  } else {
    for (size_t i = 0; i < index.paths.size(); ++i) score(i);
  }
  // Copied in list order and not cut to the limit, since an entry too low to show for "a" may be
  // the best one for "ab".
  if (matched) {
    matched->clear();
    matched->reserve(hits.size());
    for (const auto& h : hits) matched->push_back(static_cast<uint32_t>(h.second));
  }
  // Ties go by path, so the rows do not depend on the order in which the workers found the files.
  auto better = [&](const std::pair<int32_t, size_t>& a, const std::pair<int32_t, size_t>& b) {
    if (a.first != b.first) return a.first > b.first;
    return index.paths[a.second] < index.paths[b.second];
  };
  size_t keep = std::min(limit, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(keep), hits.end(), better);
  rows.reserve(keep);
  for (size_t k = 0; k < keep; ++k) rows.push_back(make_match(root_key, index.paths[hits[k].second], hits[k].first));
  return rows;
}

std::vector<FileMatch> fs_find(FileFindIndex& index, const std::vector<std::string>& roots, std::string_view query,
                               std::optional<uint64_t> limit, bool include_hidden) {
  // A limit of 0 becomes 1 and 500 becomes 200.
  size_t lim = limit ? static_cast<size_t>(std::clamp<uint64_t>(*limit, 1, 200)) : 50;
  std::vector<FileMatch> rows;
  for (const auto& root : roots) {
    std::string key = normalize_root(root);
    if (key.empty()) continue;
    struct stat st;
    // Checked before get_or_build, which would otherwise cache an empty list for a folder that
    // cannot be opened.
    if (::stat(resolve_path(key).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto list = index.get_or_build(key, include_hidden);
    // Typing a query a key at a time: each search scores only what the one
    // before it matched.
    const std::string lowered = lower(trim_white_space(query));
    auto among = lowered.empty() ? nullptr : index.narrowed(key, list, lowered);
    EntryMatches matched;
    // Each root may supply up to `lim` rows, as the best ones could come from a single root; the
    // final cut follows the merge.
    auto ranked = rank_index_matches(key, query, *list, lim, among.get(), lowered.empty() ? nullptr : &matched);
    if (!lowered.empty()) index.remember(key, list, lowered, std::move(matched));
    std::move(ranked.begin(), ranked.end(), std::back_inserter(rows));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const FileMatch& a, const FileMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.rel_path != b.rel_path) return a.rel_path < b.rel_path;
    return a.root < b.root;
  });
  if (rows.size() > lim) rows.resize(lim);
  return rows;
}

}  // namespace tavik::fs

/*
 * Walks a folder tree with several threads and leaves out what ignore files exclude.
 * IgnoreRules::parse turns text into patterns, and match tests a path against them through the
 * glob matcher wild. When ignore files are in use, Walk first gathers the rules from outside the
 * root into a chain of Level objects. Workers then take folders from a shared queue, put each
 * folder's own rules in front of the chain and queue the subfolders they find. Levels do not
 * change once linked, so workers read them without a lock, while the queue and the active count
 * are changed under the mutex.
 */
#include "fs/ignore.h"

#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace tavik::fs {
namespace {

// `known` separates a class that does not hold c from a name that is no class; match_class treats
// the second as malformed.
bool posix_class(std::string_view name, unsigned char c, bool* known) {
  *known = true;
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  *known = false;
  return false;
}

// Matches the class starting at p[i] == '[' against c. Answers the index just
// past the class, or npos when the class is malformed (it then never matches).
size_t match_class(std::string_view p, size_t i, unsigned char c, bool* hit) {
  ++i;
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  for (;;) {
    if (i >= p.size()) return std::string_view::npos;
    unsigned char lo = static_cast<unsigned char>(p[i]);
    // Right after the opening or the negation sign "]" is an ordinary member, so "[]a]" holds "]"
    // and "a".
    if (lo == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    if (lo == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      size_t end = p.find(":]", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      bool known;
      if (posix_class(p.substr(i + 2, end - i - 2), c, &known)) found = true;
      if (!known) return std::string_view::npos;
      i = end + 2;
      continue;
    }
    if (lo == '\\') {
      if (++i >= p.size()) return std::string_view::npos;
      lo = static_cast<unsigned char>(p[i]);
    }
    ++i;
    unsigned char hi = lo;
    // A "-" makes a range only with a member on both sides: "[a-c]" covers "b", while in "[a-]" it
    // stands for itself.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      size_t j = i + 1;
      if (p[j] == '\\') {
        if (++j >= p.size()) return std::string_view::npos;
      }
      hi = static_cast<unsigned char>(p[j]);
      i = j + 1;
    }
    // A single character has lo equal to hi. A backward range such as "z-a" holds nothing.
    if (c >= lo && c <= hi) found = true;
  }
  *hit = found != negate;
  return i;
}

// Matches the pattern from pi against the text from ti, and both must be used up. Ordinary
// characters advance within the loop; a star recurses to try the rest of the pattern at one text
// position after another.
bool wild(std::string_view p, size_t pi, std::string_view t, size_t ti) {
  while (pi < p.size()) {
    char c = p[pi];
    if (c == '*') {
      size_t stars = pi;
      while (stars < p.size() && p[stars] == '*') ++stars;
      bool whole = stars - pi >= 2 && (pi == 0 || p[pi - 1] == '/') && (stars == p.size() || p[stars] == '/');
      if (whole) {
        if (stars == p.size()) return true;
        // "**/": zero or more folders.
        size_t rest = stars + 1;
        if (wild(p, rest, t, ti)) return true;
        for (size_t k = ti; k < t.size(); ++k)
          if (t[k] == '/' && wild(p, rest, t, k + 1)) return true;
        return false;
      }
      // Any other run of stars is one star: anything but "/".
      if (stars == p.size()) return t.find('/', ti) == std::string_view::npos;
      for (size_t k = ti; k <= t.size(); ++k) {
        if (wild(p, stars, t, k)) return true;
        if (k < t.size() && t[k] == '/') break;
      }
      return false;
    }
    if (ti >= t.size()) return false;
    if (c == '?') {
      if (t[ti] == '/') return false;
      ++pi;
      ++ti;
      continue;
    }
    if (c == '[') {
      // Holds for negated classes too: "[!a]" does not take a "/".
      if (t[ti] == '/') return false;
      bool hit = false;
      size_t next = match_class(p, pi, static_cast<unsigned char>(t[ti]), &hit);
      if (next == std::string_view::npos || !hit) return false;
      pi = next;
      ++ti;
      continue;
    }
    // Comes after the tests for "*", "?" and "[", so the character behind the backslash goes
    // straight to the plain comparison and "\*" matches a literal star.
    if (c == '\\') {
      if (++pi >= p.size()) return false;  // a lone trailing backslash matches nothing
      c = p[pi];
    }
    if (t[ti] != c) return false;
    ++pi;
    ++ti;
  }
  return ti == t.size();
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Ignore and config files are small: a FIFO would block the walk, a link to
// a device or a huge file would read without end. Such a file counts as empty.
constexpr size_t kMaxRuleFileBytes = 4u << 20;

// A failed read looks like an empty file to the callers, which then simply find no rules or
// settings in it.
std::string read_text(const std::string& path) {
  FileRead r = read_regular_file(path, kMaxRuleFileBytes);
  return r.status == ReadStatus::Ok ? std::move(r.data) : std::string();
}

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// core.excludesFile of one git configuration file, if it sets one.
std::optional<std::string> excludes_file_in(const std::string& config) {
  std::istringstream in(read_text(config));
  std::string line, section;
  // Overwritten by each later setting, so the last one in the file wins.
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string l = trim(line);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    if (l[0] == '[') {
      auto end = l.find(']');
      section = lower_ascii(trim(l.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
      continue;
    }
    if (section != "core") continue;
    auto eq = l.find('=');
    if (eq == std::string::npos || lower_ascii(trim(l.substr(0, eq))) != "excludesfile") continue;
    std::string value = trim(l.substr(eq + 1));
    // The quotes go first, so that a quoted "~/x" is still expanded by the next step.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("~/", 0) == 0) value = home() + value.substr(1);
    found = value;
  }
  return found;
}

// The repository around `dir`: its top folder and the folder that holds info/.
struct Repo {
  std::string top;
  std::string common_dir;
};

std::optional<Repo> find_repo(const std::filesystem::path& dir) {
  // Climbs from `dir` towards the root, so with nested repositories the innermost one is found.
  for (auto d = dir; !d.empty(); d = d.parent_path()) {
    auto dot_git = d / ".git";
    struct stat st;
    if (::stat(dot_git.c_str(), &st) == 0) {
      std::filesystem::path git_dir = dot_git;
      if (S_ISREG(st.st_mode)) {
        std::string text = read_text(dot_git);
        if (text.rfind("gitdir:", 0) != 0) return std::nullopt;
        git_dir = trim(text.substr(7));
        if (git_dir.is_relative()) git_dir = d / git_dir;
      }
      std::string common = trim(read_text(git_dir / "commondir"));
      std::filesystem::path common_dir = git_dir;
      if (!common.empty()) common_dir = std::filesystem::path(common).is_relative() ? git_dir / common : std::filesystem::path(common);
      return Repo{d.string(), common_dir.string()};
    }
    // The parent of the root folder is the root folder itself, so without this the loop would not
    // end.
    if (d == d.root_path()) break;
  }
  return std::nullopt;
}

// One set of rules in force while walking, and where its paths start.
struct Level {
  IgnoreRules rules;
  // Rules of a folder at or below the root: that folder relative to the root.
  std::string base_rel;
  // Rules of a folder above the root: the root relative to that folder.
  std::optional<std::string> root_in_base;
  std::shared_ptr<const Level> next;  // the enclosing rules, tried after these
};

// Asks the nearest rules first and stops at the first answer, a Whitelist included, so "!x" in an
// inner folder overrides "x" in an outer one.
IgnoreMatch check(const Level* level, const std::string& rel, bool is_dir) {
  for (; level; level = level->next.get()) {
    IgnoreMatch m;
    if (level->root_in_base) {
      // Rules from above the root expect paths that start at their own folder: with root_in_base
      // "src", the entry "a.c" is matched as "src/a.c".
      m = level->rules.match(level->root_in_base->empty() ? rel : *level->root_in_base + "/" + rel, is_dir);
    } else if (level->base_rel.empty()) {
      m = level->rules.match(rel, is_dir);
    } else {
      // The opposite case: with base_rel "src", the entry "src/a.c" is matched as "a.c". Such a
      // level is handed only to entries below its folder, so rel is longer than the prefix that is
      // cut.
      m = level->rules.match(std::string_view(rel).substr(level->base_rel.size() + 1), is_dir);
    }
    if (m != IgnoreMatch::None) return m;
  }
  return IgnoreMatch::None;
}

IgnoreRules folder_rules(const std::string& dir) {
  std::string text = read_text(join(dir, ".gitignore"));
  std::string more = read_text(join(dir, ".ignore"));
  // match() tries later lines first, hence the order. The newline keeps the first added pattern
  // from merging with an unfinished last line.
  if (!more.empty()) text += "\n" + more;  // .ignore wins over .gitignore of the same folder
  return IgnoreRules::parse(text);
}

std::shared_ptr<const Level> push(std::shared_ptr<const Level> next, IgnoreRules rules, std::string base_rel,
                                  std::optional<std::string> root_in_base = std::nullopt) {
  // A folder without rules adds no link, which leaves check() fewer levels to ask.
  if (rules.empty()) return next;
  auto l = std::make_shared<Level>();
  l->rules = std::move(rules);
  l->base_rel = std::move(base_rel);
  l->root_in_base = std::move(root_in_base);
  l->next = std::move(next);
  return l;
}

// The rules in force at the root, before its own folder's files.
std::shared_ptr<const Level> outer_rules(const std::string& root) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) return nullptr;
  // A path such as "/a/b/" ends in an empty component; its parent_path() is "/a/b", the same
  // folder without the slash.
  if (abs.has_filename() == false && abs != abs.root_path()) abs = abs.parent_path();
  auto repo = find_repo(abs);
  auto rel_to = [&](const std::filesystem::path& base) {
    std::string r = abs.lexically_relative(base).generic_string();
    // An empty text says that the root is the base itself, and check() then uses the paths
    // unchanged.
    return r == "." ? std::string() : r;
  };
  std::shared_ptr<const Level> chain;
  // The global file and info/exclude do not lie in the folder they apply to, so their anchored
  // patterns start at the top of the repository, or at the root when there is none.
  std::filesystem::path excl_base = repo ? std::filesystem::path(repo->top) : abs;
  std::string global = global_excludes_file();
  // push() puts each new link in front, so what is added first is asked last: the global file
  // yields to info/exclude, and both yield to the ignore files of the parent folders.
  if (!global.empty()) chain = push(chain, IgnoreRules::read(global), {}, rel_to(excl_base));
  if (repo) chain = push(chain, IgnoreRules::read(repo->common_dir + "/info/exclude"), {}, rel_to(excl_base));
  std::vector<std::filesystem::path> parents;
  for (auto d = abs; d != d.root_path() && d.has_parent_path();) {
    d = d.parent_path();
    parents.push_back(d);
    if (d == d.root_path()) break;
  }
  // Farthest first, so the nearest parent's rules are tried first.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it)
    chain = push(chain, folder_rules(it->string()), {}, rel_to(*it));
  return chain;
}

// One folder waiting to be read. `rel` is empty for the root, and `rules` holds what the enclosing
// folders set; visit_dir adds the folder's own rules when it opens it.
struct Work {
  std::string path;
  std::string rel;
  int depth;
  std::shared_ptr<const Level> rules;
};

class Walk {
 public:
  // Both arguments are kept as references and must outlive the Walk.
  Walk(const WalkOptions& options, const std::function<WalkState(const WalkEntry&)>& visitor)
      : options_(options), visitor_(visitor) {}

  void run(const std::string& root) {
    std::shared_ptr<const Level> rules = options_.ignore_files ? outer_rules(root) : nullptr;
    WalkEntry top{root, std::string_view(root), EntryType::Dir, 0};
    // The root is shown to the visitor before any thread starts, and an answer other than Continue
    // ends the walk. Neither the ignore rules nor enter_dir are asked about it.
    if (visitor_(top) != WalkState::Continue) return;
    queue_.push_back(Work{root, {}, 0, std::move(rules)});
    size_t n = options_.threads;
    // hardware_concurrency() may return 0 when the number is unknown; the clamp makes that one
    // worker.
    if (n == 0) n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 12);
    std::vector<std::thread> threads;
    // The calling thread is a worker too, so n workers need n - 1 new threads.
    for (size_t i = 1; i < n; ++i) threads.emplace_back([this] { work(); });
    work();
    for (auto& t : threads) t.join();
    // Thrown only after the joins, because the workers still use this object until they end.
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // An empty queue is not the end while active_ is above 0, since a folder being read may
      // still bring subfolders.
      cv_.wait(lock, [&] { return quit_ || !queue_.empty() || active_ == 0; });
      if (quit_ || (queue_.empty() && active_ == 0)) {
        cv_.notify_all();
        return;
      }
      Work w = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop. Otherwise another worker could see an empty queue
      // with nothing active and leave too early.
      ++active_;
      lock.unlock();
      std::vector<Work> found;
      bool stop = false;
      std::exception_ptr error;
      // An exception must not leave a walker thread: the walk ends and run()
      // throws it to the caller.
      try {
        stop = !visit_dir(w, &found);
      } catch (...) {
        error = std::current_exception();
        stop = true;
      }
      lock.lock();
      --active_;
      // Only the first exception is kept; run() can throw just one.
      if (error && !error_) error_ = error;
      if (stop) quit_ = true;
      // The subfolders must be queued before the lock is released, because active_ has already
      // dropped and a waiting worker would take the walk for finished.
      for (auto& f : found) queue_.push_back(std::move(f));
      // Wake one worker per new folder; everyone only when the walk is over.
      if (quit_ || (queue_.empty() && active_ == 0)) {
        cv_.notify_all();
      } else {
        for (size_t k = 0; k < found.size(); ++k) cv_.notify_one();
      }
    }
  }

  // False when the visitor asked to quit.
  bool visit_dir(const Work& w, std::vector<Work>* found) {
    // Closed however the visit ends: the visitor may throw.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(w.path.c_str()), ::closedir);
    DIR* d = dir.get();
    // A folder that cannot be opened is left out and the walk goes on.
    if (!d) return true;
    auto rules = w.rules;
    // A new chain head for this folder alone; its siblings keep sharing w.rules.
    if (options_.ignore_files) rules = push(rules, folder_rules(w.path), w.rel);
    int dfd = ::dirfd(d);
    bool go_on = true;
    while (dirent* e = ::readdir(d)) {
      // Relaxed order is enough, as the flag only cuts the visit short and guards no other data.
      if (quit_.load(std::memory_order_relaxed)) {
        go_on = false;
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!options_.hidden && name[0] == '.') continue;
      EntryType type = EntryType::Other;
      unsigned char dt = e->d_type;
      // Some file systems do not report a type with the entry. The lookup goes through the open
      // folder and does not follow links.
      if (dt == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        dt = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      // A link keeps the type Symlink even when it leads to a folder, so it is not entered and
      // cannot send the walk in circles.
      if (dt == DT_DIR) type = EntryType::Dir;
      else if (dt == DT_REG) type = EntryType::File;
      else if (dt == DT_LNK) type = EntryType::Symlink;
      std::string rel = w.rel.empty() ? std::string(name) : w.rel + "/" + std::string(name);
      // An ignored folder is not queued either, so a "!" rule for something inside it has no
      // effect.
      if (rules && check(rules.get(), rel, type == EntryType::Dir) == IgnoreMatch::Ignore) continue;
      WalkEntry entry{join(w.path, name), {}, type, w.depth + 1};
      // The name is a view into entry.path, so it can be set only once the path is in its place.
      entry.name = std::string_view(entry.path).substr(entry.path.size() - name.size());
      // A refused folder is not shown to the visitor at all.
      if (type == EntryType::Dir && options_.enter_dir && !options_.enter_dir(entry)) continue;
      WalkState s = visitor_(entry);
      if (s == WalkState::Quit) {
        go_on = false;
        break;
      }
      if (s == WalkState::Continue && type == EntryType::Dir)
        found->push_back(Work{std::move(entry.path), std::move(rel), w.depth + 1, rules});
    }
    return go_on;
  }

  const WalkOptions& options_;
  const std::function<WalkState(const WalkEntry&)>& visitor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Work> queue_;
  size_t active_ = 0;
  std::atomic<bool> quit_{false};
  std::exception_ptr error_;
};

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) { return wild(pattern, 0, text, 0); }

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing blanks go unless escaped.
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
      size_t backslashes = 0;
      for (size_t k = end - 1; k > 0 && line[k - 1] == '\\'; --k) ++backslashes;
      if (backslashes % 2 == 1) break;
      --end;
    }
    line = line.substr(0, end);
    Pattern p;
    // The marks come off from the outside in: "!/build/" loses "!", then the last "/", then the
    // first, and leaves the glob "build" with all three flags set.
    if (!line.empty() && line[0] == '!') {
      p.negate = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      p.dir_only = true;
      line.remove_suffix(1);
    }
    // The trailing slash is already gone, so "build/" stays unanchored and matches at any depth,
    // while "a/b" is tied to the folder of the rules.
    if (line.find('/') != std::string_view::npos) {
      p.anchored = true;
      if (line[0] == '/') line.remove_prefix(1);
    }
    // Lines such as "/" or "!" leave nothing to match.
    if (line.empty()) continue;
    p.glob = std::string(line);
    rules.patterns_.push_back(std::move(p));
  }
  return rules;
}

IgnoreRules IgnoreRules::read(const std::string& file) { return parse(read_text(file)); }

// Judges the given path only, not the folders above it: with the rule "build/", the file
// "build/a.o" gets None. Callers have to stop at the ignored folder, as visit_dir does.
IgnoreMatch IgnoreRules::match(std::string_view rel_path, bool is_dir) const {
  std::string_view base = rel_path;
  if (auto slash = rel_path.rfind('/'); slash != std::string_view::npos) base = rel_path.substr(slash + 1);
  // Going backwards makes the later line win: "*.log" followed by "!a.log" gives Whitelist for
  // "a.log".
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (wildmatch(it->glob, it->anchored ? rel_path : base)) return it->negate ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

std::string global_excludes_file() {
  std::optional<std::string> found;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset. Without a home folder either, the result stays empty
  // and the per-user places are passed over.
  std::string config_home = xdg && *xdg ? xdg : home().empty() ? "" : home() + "/.config";
  // Later files win, as git reads them.
  std::vector<std::string> configs = {"/etc/gitconfig"};
  if (!config_home.empty()) configs.push_back(config_home + "/git/config");
  if (!home().empty()) configs.push_back(home() + "/.gitconfig");
  for (auto& c : configs)
    if (auto f = excludes_file_in(c)) found = f;
  // An empty setting counts as found too; it gives an empty path, for which outer_rules adds no
  // level.
  if (found) return *found;
  return config_home.empty() ? "" : config_home + "/git/ignore";
}

// Returns once its workers have ended. The visitor and enter_dir may run on several threads at the
// same time, so they must guard what they share, as walk_root does with its counter and its parts.
void walk_parallel(const std::string& root, const WalkOptions& options,
                   const std::function<WalkState(const WalkEntry&)>& visitor) {
  Walk(options, visitor).run(root);
}

}  // namespace tavik::fs

// Ignore rules in gitignore syntax and a parallel directory walker that
// honours them: ".gitignore" and ".ignore" files of every folder walked and of
// the root's parents, the repository's "info/exclude" and the user's global
// excludes file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fs {

// Matches one gitignore pattern against a path with "/" separators: "*" and
// "?" stop at "/", "**" spans folders when it is a whole component, "[...]"
// classes (ranges, "!"/"^" negation, "[:alpha:]" and the other POSIX names)
// and "\" escapes.
bool wildmatch(std::string_view pattern, std::string_view text);

enum class IgnoreMatch { None, Ignore, Whitelist };

// The patterns of one ignore file. Paths given to match() are relative to the
// folder that holds the file.
class IgnoreRules {
 public:
  static IgnoreRules parse(std::string_view text);
  static IgnoreRules read(const std::string& file);  // a missing file has no rules

  // The last pattern that matches decides; None when none does.
  IgnoreMatch match(std::string_view rel_path, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string glob;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path, else the last component
  };
  std::vector<Pattern> patterns_;
};

// The global excludes file: core.excludesFile of the user's git
// configuration, else $XDG_CONFIG_HOME/git/ignore (~/.config/git/ignore).
std::string global_excludes_file();

enum class EntryType { File, Dir, Symlink, Other };

struct WalkEntry {
  std::string path;   // the root as given, "/", the path below it
  std::string_view name;
  EntryType type;
  int depth;          // 0 for the root
};

enum class WalkState { Continue, Skip, Quit };

struct WalkOptions {
  bool hidden = false;  // walk entries whose name begins with "."
  bool ignore_files = true;  // ".gitignore", ".ignore", info/exclude, the global file, the parents' files
  size_t threads = 0;   // 0: one per processor, at most 12
  // Folders for which this answers false are not entered (the root always is).
  std::function<bool(const WalkEntry&)> enter_dir;
};

// Walks the tree below `root` on several threads without following links.
// The visitor runs concurrently; Skip on a folder does not enter it, Quit
// ends the whole walk. Unreadable folders are passed over. An exception from
// the visitor or the walk ends the walk and is thrown from here.
void walk_parallel(const std::string& root, const WalkOptions& options,
                   const std::function<WalkState(const WalkEntry&)>& visitor);

}  // namespace tavik::fs

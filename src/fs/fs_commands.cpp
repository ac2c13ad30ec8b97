// File, file-find and file-watch commands.
#include "core/commands.h"
#include "fs/commands.h"
#include "fs/find.h"
#include "fs/watch.h"

namespace tavik {
namespace {

// A missing "showHidden" counts as false.
Answer fs_list(Invocation& inv) {
  auto path = inv.str("path");
  bool show_hidden = inv.opt_bool("showHidden").value_or(false);
  Json out = Json::array();
  for (auto& e : fs::fs_list(path, show_hidden)) {
    out.push_back(Json{{"name", e.name}, {"path", e.path}, {"isDir", e.is_dir}, {"isSymlink", e.is_symlink}});
  }
  return Answer::ok(std::move(out));
}

Answer fs_read(Invocation& inv) {
  auto path = inv.str("path");
  std::string error;
  auto r = fs::fs_read(path, &error);
  // Without a result the answer carries the text left in `error`.
  if (!r) return Answer::fail(error);
  Json out{{"text", std::move(r->text)}, {"truncated", r->truncated}, {"binary", r->binary}};
  // Sent only when true, so the page must read a missing "lossy" as false.
  if (r->lossy) out["lossy"] = true;
  return Answer::ok(std::move(out));
}

Answer fs_write(Invocation& inv) {
  auto path = inv.str("path");
  auto text = inv.str("text");
  // Here a returned value is the error text and an empty one means success, the reverse of
  // fs_read.
  if (auto e = fs::fs_write(path, text)) return Answer::fail(*e);
  return Answer::ok();
}

Answer fs_create(Invocation& inv) {
  auto path = inv.str("path");
  if (auto e = fs::fs_create(path)) return Answer::fail(*e);
  return Answer::ok();
}

Answer fs_find(Invocation& inv) {
  auto index = inv.service<fs::FileFindIndex>("index");
  auto roots = inv.strings("roots");
  auto query = inv.str("query");
  // Stays optional, so that fs::fs_find can tell a missing limit, which gives 50, from a number,
  // which it clamps.
  auto limit = inv.opt_integer<uint64_t>("limit");
  bool include_hidden = inv.opt_bool("includeHidden").value_or(false);
  Json out = Json::array();
  for (auto& m : fs::fs_find(*index, roots, query, limit, include_hidden)) {
    // The rows belong to the temporary vector of this loop, so their strings can be moved out.
    out.push_back(Json{{"path", std::move(m.path)}, {"root", std::move(m.root)}, {"relPath", std::move(m.rel_path)},
                       {"score", m.score}});
  }
  return Answer::ok(std::move(out));
}

Answer watch_roots(Invocation& inv) {
  auto registry = inv.service<fs::FsWatchRegistry>("registry");
  auto roots = inv.strings("roots");
  // Each window's list replaces only its own; a caller without a window has one list too.
  auto caller = inv.opt_window();
  std::string window = caller ? caller->label() : std::string();
  // The empty label is a key of its own, under which callers without a window share one list.
  registry->watch_roots(inv.app(), window, roots);
  return Answer::ok();
}

// Ties the name of each command to its mode and its handler; a handler without a row here is not
// offered through fs_commands().
constexpr CommandDef kCommands[] = {
    {"fs_list", Mode::Plain, fs_list},
    // Reads and saves (with their fsync and rename) never hold up the window.
    {"fs_read", Mode::Async, fs_read},
    {"fs_write", Mode::Async, fs_write},
    {"fs_create", Mode::Plain, fs_create},
    {"fs_find", Mode::Async, fs_find},
    {"watch_roots", Mode::Async, watch_roots},
};

}  // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const CommandDef> fs_commands() { return kCommands; }

}  // namespace tavik

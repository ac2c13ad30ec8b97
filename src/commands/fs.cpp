// File, file-find, file-watch and language-server commands.
#include "commands.h"
#include "fs/commands.h"

namespace tavik {
namespace {

// A missing or null showHidden means false. The listing call reports no error here, so the answer
// is an array even when it has no entries.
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
  // The text that the read left in `error` becomes the rejection the page sees.
  if (!r) return Answer::fail(error);
  return Answer::ok(Json{{"text", std::move(r->text)}, {"truncated", r->truncated}, {"binary", r->binary}});
}

Answer fs_write(Invocation& inv) {
  auto path = inv.str("path");
  // Both arguments are read before the write, so a bad "text" is rejected with the file untouched.
  auto text = inv.str("text");
  if (auto e = fs::fs_write(path, text)) return Answer::fail(*e);
  return Answer::ok();
}

Answer fs_create(Invocation& inv) {
  auto path = inv.str("path");
  if (auto e = fs::fs_create(path)) return Answer::fail(*e);
  return Answer::ok();
}

// Plain mode means each body finishes its file work before invoke_handler returns.
constexpr CommandDef kCommands[] = {
    {"fs_list", Mode::Plain, fs_list},
    {"fs_read", Mode::Plain, fs_read},
    {"fs_write", Mode::Plain, fs_write},
    {"fs_create", Mode::Plain, fs_create},
};

}  // namespace

std::span<const CommandDef> fs_commands() { return kCommands; }

}  // namespace tavik

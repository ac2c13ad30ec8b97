// Language-server commands: start a server, write it a message, stop it.
#include "core/commands.h"
#include "lsp/registry.h"

namespace tavik {
namespace {

// Answers only after the guardian has reported the start, so a program that cannot be run fails
// here. The window label is kept with the server for stop_window to match; without a calling
// window it is empty.
Answer lsp_start(Invocation& inv) {
  auto registry = inv.service<lsp::LspRegistry>("registry");
  auto command = inv.str("command");
  auto args = inv.opt_strings("args").value_or(std::vector<std::string>{});
  auto cwd = inv.opt_str("cwd");
  auto caller = inv.opt_window();
  std::string window = caller ? caller->label() : std::string();
  std::string error;
  auto id = registry->start(inv.app(), command, args, cwd, &error, window);
  if (!id) return Answer::fail(error);
  return Answer::ok(Json{{"id", *id}});
}

// Success means the message was queued, not that the server read it; a later write failure shows
// as the server's end.
Answer lsp_write(Invocation& inv) {
  auto registry = inv.service<lsp::LspRegistry>("registry");
  auto id = inv.str("id");
  auto message = inv.str("message");
  if (auto e = registry->write(id, message)) return Answer::fail(*e);
  return Answer::ok();
}

// Succeeds for an unknown id too, and returns before the server has ended.
Answer lsp_stop(Invocation& inv) {
  auto registry = inv.service<lsp::LspRegistry>("registry");
  auto id = inv.str("id");
  registry->stop(inv.app(), id);
  return Answer::ok();
}

constexpr CommandDef kCommands[] = {
    {"lsp_start", Mode::Plain, lsp_start},
    {"lsp_write", Mode::Plain, lsp_write},
    {"lsp_stop", Mode::Plain, lsp_stop},
};

}  // namespace

std::span<const CommandDef> lsp_commands() { return kCommands; }

}  // namespace tavik

// The GitHub command-line tool command of the pull-request panes.
#include "core/commands.h"
#include "forge.h"
#include "platform/tasks.h"

namespace tavik {
namespace {

Answer gh_run(Invocation& inv) {
  std::string cwd = inv.str("cwd");
  std::vector<std::string> args = inv.strings("args");
  std::optional<std::string> stdin_text = inv.opt_str("stdin");
  ResponderPtr responder = inv.responder();
  // gh may wait for the network; keep it off the async workers.
  tasks::spawn_blocking([responder, cwd = std::move(cwd), args = std::move(args), stdin_text = std::move(stdin_text)] {
    try {
      std::string error;
      auto result = run_gh(cwd, args, stdin_text, &error);
      if (result) {
        responder->resolve(serialize_gh_run_result(*result));
      } else {
        responder->reject(error);
      }
    } catch (const std::exception& e) {
      responder->reject(std::string("gh_run join: ") + e.what());
    }
  });
  return Answer::later();
}

constexpr CommandDef kCommands[] = {
    {"gh_run", Mode::Async, gh_run},
};

}  // namespace

std::span<const CommandDef> git_commands() { return kCommands; }

}  // namespace tavik

// Agent hook and prerequisite-tool commands.
#include "agent/hooks/status.h"
#include "core/commands.h"
#include "platform/tasks.h"
#include "software.h"

#include <exception>

namespace tavik {
namespace {

// Blocking work goes to the blocking pool so it never ties up an async
// worker; a job that throws answers "<name> join: <what>".
template <class Work>
Answer on_blocking_pool(Invocation& inv, Work work) {
  // The job may run after this call has returned, so it holds its own responder and name and never
  // touches inv.
  ResponderPtr responder = inv.responder();
  std::string name = inv.name();
  tasks::spawn_blocking([responder, name, work = std::move(work)] {
    try {
      Answer a = work();
      if (a.error)
        responder->reject(std::move(*a.error));
      else
        responder->resolve(std::move(a.value));
    } catch (const std::exception& e) {
      responder->reject(name + " join: " + e.what());
    }
  });
  // Tells the caller that no answer is ready yet; the job gives it through the responder.
  return Answer::later();
}

// The job keeps a reference to the app, not to inv, so the app must outlive it. The conversion to
// JSON also runs on the pool.
Answer agent_hooks_status_cmd(Invocation& inv) {
  App& app = inv.app();
  return on_blocking_pool(inv, [&app] { return Answer::ok(to_json(agent_hooks_status(app))); });
}

Answer agent_hooks_install_cmd(Invocation& inv) {
  App& app = inv.app();
  return on_blocking_pool(inv, [&app] {
    // A returned value is the error; an empty one means success, answered without a value.
    if (auto err = agent_hooks_install(app)) return Answer::fail(*err);
    return Answer::ok();
  });
}

Answer agent_hooks_dismiss_cmd(Invocation& inv) {
  return on_blocking_pool(inv, [] {
    agent_hooks_dismiss();
    return Answer::ok();
  });
}

Answer software_status_cmd(Invocation&) { return Answer::ok(software_status()); }

// When software_install returns nothing, the answer is a JSON null, still a success and not an
// error.
Answer software_install_cmd(Invocation& inv) {
  auto command = software_install(inv.str("id"));
  return Answer::ok(command ? *command : Json(nullptr));
}

Answer software_dismiss_cmd(Invocation& inv) {
  software_dismiss(inv.str("id"));
  return Answer::ok();
}

// The Async entries answer later through on_blocking_pool; the Plain ones have their answer ready
// when they return. A handler moved from one kind to the other needs its mode checked too.
constexpr CommandDef kCommands[] = {
    {"agent_hooks_status", Mode::Async, agent_hooks_status_cmd},
    {"agent_hooks_install", Mode::Async, agent_hooks_install_cmd},
    {"agent_hooks_dismiss", Mode::Async, agent_hooks_dismiss_cmd},
    {"software_status", Mode::Plain, software_status_cmd},
    {"software_install", Mode::Plain, software_install_cmd},
    {"software_dismiss", Mode::Plain, software_dismiss_cmd},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const CommandDef> agent_commands() { return kCommands; }

}  // namespace tavik

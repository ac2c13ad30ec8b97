// Terminal session commands: create, attach, report a session again, type,
// resize, hold the output back, close, record a folder, list busy terminals,
// and the refused process stop button.
#include "context.h"
#include "core/commands.h"
#include "core/utf8.h"
#include "pty.h"
#include "sessions/registry.h"

namespace tavik {
namespace {

Answer pty_create_command(Invocation& inv) {
  App& app = inv.app();
  auto registry = inv.service<Registry>("registry");
  auto router = inv.service<ContextRouter>("router");
  auto cols = inv.integer<uint16_t>("cols");
  auto rows = inv.integer<uint16_t>("rows");
  auto cwd = inv.opt_str("cwd");
  PtyCreateResult r = pty_create(app, *registry, *router, cols, rows, cwd);
  if (!r.id) return Answer::fail(r.error);
  // The window that asked holds the shell before any view attaches: a page
  // loaded again, or a window that closes, must not miss a shell it never showed.
  if (WindowPtr window = inv.opt_window()) {
    const std::string label = window->label();
    with_session(*registry, *r.id, [&](Session& s) {
      if (!s.window_label) s.window_label = label;
    });
  }
  return Answer::ok(Json{{"id", *r.id}});
}

Answer pty_attach(Invocation& inv) {
  App& app = inv.app();
  WindowPtr window = inv.window();
  auto registry = inv.service<Registry>("registry");
  std::string id = inv.str("id");
  auto cols = inv.integer<uint16_t>("cols");
  auto rows = inv.integer<uint16_t>("rows");
  ChannelPtr channel = inv.channel("onOutput");
  std::string label = window->label();

  std::optional<std::string> failure;
  SessionContext context;
  // One holding of the lock from the replay to the channel swap: the reader
  // appends and sends under the same lock, so the view gets every piece of
  // output exactly once.
  bool present = with_session(*registry, id, [&](Session& s) {
    s.window_label = label;
    if (s.master) failure = s.master->resize(rows, cols);
    if (failure) return;
    if (!s.replay.empty()) channel->send(Json{{"id", id}, {"chunk", utf8::lossy(s.replay.text())}});
    // A hold of the previous view is not this one's.
    release_session_output(s);
    s.output_channel = std::move(channel);
    context = session_context(s);
  });
  if (!present) return Answer::fail(kUnknownTerminal);
  if (failure) return Answer::fail(*failure);
  emit_pty_context_to(app, label, id, context);

  std::optional<AgentUpdate> agent;
  with_session(*registry, id, [&](Session& s) { agent = current_agent_update(s.agent); });
  if (agent) emit_agent_state(app, label, id, *agent);
  return Answer::ok();
}

// Sends a session's context and agent state again to the caller's window,
// which must be the session's: a window that took in a pane another window
// started (a move, a reloaded page) learns what its header, status bar and
// close questions show without a view of the page's own.
Answer pty_report(Invocation& inv) {
  App& app = inv.app();
  WindowPtr window = inv.window();
  auto registry = inv.service<Registry>("registry");
  std::string id = inv.str("id");
  std::string label = window->label();
  bool here = false;
  SessionContext context;
  std::optional<AgentUpdate> agent;
  bool present = with_session(*registry, id, [&](Session& s) {
    here = s.window_label == label;
    if (!here) return;
    context = session_context(s);
    // An agent that never spoke has nothing to show.
    if (s.agent.hooks_seen || s.agent.state != AgentState::idle() || !s.agent.fields.empty())
      agent = current_agent_update(s.agent);
  });
  if (!present || !here) return Answer::fail(kUnknownTerminal);
  emit_pty_context_to(app, label, id, context);
  if (agent) emit_agent_state(app, label, id, *agent);
  return Answer::ok();
}

Answer pty_write(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  std::string data = inv.str("data");
  if (auto error = write_session_input(app, id, data)) return Answer::fail(*error);
  return Answer::ok();
}

Answer pty_resize(Invocation& inv) {
  auto registry = inv.service<Registry>("registry");
  std::string id = inv.str("id");
  auto cols = inv.integer<uint16_t>("cols");
  auto rows = inv.integer<uint16_t>("rows");
  std::optional<std::string> failure;
  bool present = with_session(*registry, id, [&](Session& s) {
    if (s.master) failure = s.master->resize(rows, cols);
  });
  if (!present) return Answer::fail(kUnknownTerminal);
  if (failure) return Answer::fail(*failure);
  return Answer::ok();
}

// The page-drawn view's flow control: `paused` holds the session's output
// back while the view has too much written and not yet drawn. Only the view
// the output goes to may hold it, so a window that does not show the session
// (a stale view, a pane moved away) neither stops nor starts its reader.
Answer pty_pause(Invocation& inv) {
  WindowPtr window = inv.window();
  auto registry = inv.service<Registry>("registry");
  std::string id = inv.str("id");
  bool paused = inv.boolean("paused");
  const std::string& label = window->label();
  bool present = with_session(*registry, id, [&](Session& s) {
    if (!s.master || !s.output_channel || !s.output_channel->open() || s.native_pane || s.window_label != label)
      return;
    if (paused) s.master->hold_output(true);
    else release_session_output(s);
  });
  if (!present) return Answer::fail(kUnknownTerminal);
  return Answer::ok();
}

Answer pty_close(Invocation& inv) {
  auto registry = inv.service<Registry>("registry");
  std::string id = inv.str("id");
  if (!remove_session(*registry, id)) return Answer::fail(kUnknownTerminal);
  return Answer::ok();
}

Answer pty_set_cwd(Invocation& inv) {
  auto registry = inv.service<Registry>("registry");
  std::string id = inv.str("id");
  std::string cwd = inv.str("cwd");
  if (!with_session(*registry, id, [&](Session& s) { s.recorded_cwd = cwd; })) return Answer::fail(kUnknownTerminal);
  return Answer::ok();
}

Answer list_busy_terminals(Invocation& inv) {
  WindowPtr window = inv.window();
  auto registry = inv.service<Registry>("registry");
  bool all = inv.opt_bool("all").value_or(false);
  std::optional<std::string> filter;
  if (!all) filter = window->label();
  Json out = Json::array();
  for (auto& [id, name] : list_busy_sessions(*registry, filter)) out.push_back(Json{{"id", id}, {"name", name}});
  return Answer::ok(std::move(out));
}

// Stopping a process found by its command line needs a process probe that
// this platform does not have; the arguments are still checked.
Answer process_kill(Invocation& inv) {
  inv.service<Registry>("registry");
  inv.opt_integer<int32_t>("pid");
  inv.opt_str("matchPlayLine");
  inv.opt_str("matchCwd");
  inv.opt_str("observerPtyId");
  std::string signal = inv.opt_str("signal").value_or("term");
  if (signal != "int" && signal != "term" && signal != "kill") return Answer::fail("processKill: unknown signal " + signal);
  return Answer::fail("processKill: process probe unavailable on this OS");
}

constexpr CommandDef kCommands[] = {
    {"pty_create", Mode::Plain, pty_create_command},
    {"pty_attach", Mode::Plain, pty_attach},
    {"pty_report", Mode::Plain, pty_report},
    {"pty_write", Mode::Plain, pty_write},
    {"pty_resize", Mode::Plain, pty_resize},
    {"pty_pause", Mode::Plain, pty_pause},
    {"pty_close", Mode::Plain, pty_close},
    {"pty_set_cwd", Mode::Plain, pty_set_cwd},
    {"list_busy_terminals", Mode::Plain, list_busy_terminals},
    {"process_kill", Mode::Plain, process_kill},
};

}  // namespace

std::span<const CommandDef> pty_commands() { return kCommands; }

}  // namespace tavik

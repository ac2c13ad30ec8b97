#include "pty.h"

#include "agent/agent_socket.h"
#include "core/key_trace.h"
#include "core/startup_trace.h"
#include "core/user_data.h"
#include "core/utf8.h"
#include "platform/process.h"
#include "sessions/registry.h"
#include "version.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace tavik {

namespace {

bool executable_file(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> terminal_program_env() {
  // The engine draws 24-bit colour; programs look for COLORTERM to use it.
  return {{"TERM_PROGRAM", "Tavik"},
          {"TERM_PROGRAM_VERSION", TAVIK_VERSION},
          {"COLORTERM", "truecolor"},
          {"TAVIK_CLI_AGENT_PROTOCOL_VERSION", "1"}};
}

std::string choose_shell() {
  std::string shell;
  if (env_text("SHELL", &shell) && executable_file(shell)) return shell;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && executable_file(pw->pw_shell))
    return pw->pw_shell;
  return "/bin/sh";
}

std::string default_start_folder() {
  std::string home;
  if (env_text("HOME", &home) && !home.empty()) return home;
  return "/";
}

std::string take_decodable(std::string& carry) {
  size_t complete = utf8::complete_prefix(carry);
  std::string text;
  const std::string_view whole(carry.data(), complete);
  if (utf8::valid(whole)) {
    if (complete == carry.size()) {
      text.swap(carry);
      return text;
    }
    // A read mostly ends inside a character: keep its start for the next.
    text.assign(whole);
    carry.erase(0, complete);
    return text;
  }
  text = utf8::lossy(whole);
  carry.erase(0, complete);
  return text;
}

PtyCreateResult pty_create(App& app, Registry& registry, const ContextRouter& router, uint16_t cols, uint16_t rows,
                           const std::optional<std::string>& cwd) {
  PtyCreateResult result;
  std::string id = "t" + std::to_string(registry.session_counter.fetch_add(1) + 1);
  ContextRouter tap_router = router;

  auto pty = Pty::open(rows, cols, &result.error);
  if (!pty) return result;
  const LaunchSetup& setup = registry.launch_setup();

  bool cwd_given = cwd && !cwd->empty();
  std::string start_folder = cwd_given ? *cwd : default_start_folder();

  PtyCommand command;
  command.program = setup.shell;
  if (setup.integration && setup.integration->args) command.args = *setup.integration->args;
  command.env.emplace_back("TERM", "xterm-256color");
  for (auto& kv : terminal_program_env()) command.env.push_back(std::move(kv));
  command.env.emplace_back("TAVIK_SESSION_ID", id);
  if (auto port = agent_socket_port(); port && *port != 0) {
    command.env.emplace_back("TAVIK_AGENT_PORT", std::to_string(*port));
  } else {
    // An inherited port (a Tavik started from a Tavik terminal) would send
    // this session's hooks to the other program.
    command.unset.push_back("TAVIK_AGENT_PORT");
  }
  if (auto token = agent_socket_token(); token && agent_socket_port().value_or(0) != 0)
    command.env.emplace_back("TAVIK_AGENT_TOKEN", *token);
  else
    command.unset.push_back("TAVIK_AGENT_TOKEN");
  if (setup.integration)
    for (const auto& kv : setup.integration->env) command.env.push_back(kv);
  // What the program set for itself (its renderer's threads) is not the shell's.
  for (auto& name : own_environment_variables()) command.unset.push_back(std::move(name));
  command.cwd = start_folder;

  auto spawned = pty->spawn(command, &result.error);
  if (!spawned) return result;
  startup_mark("pty-spawn");

  {
    Session s;
    s.cwd = start_folder;
    s.recorded_cwd = start_folder;
    s.shell_name = file_name(setup.shell);
    s.writer = std::move(spawned->writer);
    s.master = std::move(spawned->master);
    s.killer = std::move(spawned->killer);
    std::lock_guard lock(registry.mutex);
    registry.sessions.insert_or_assign(id, std::move(s));
  }

  if (cwd_given) send_context_msg(router, ContextMsg::cwd(id, start_folder));

  ReaderStart start{&app, OscTap(std::move(tap_router), id), OscParser(), id, std::move(spawned->reader),
                    std::move(spawned->child)};
  try {
    std::thread(pty_reader_loop, std::move(start)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  result.id = std::move(id);
  return result;
}

std::optional<std::string> start_window_shell(App& app, Registry& registry, const ContextRouter& router,
                                              const std::string& window_label) {
  PtyCreateResult r = pty_create(app, registry, router, 80, 24, std::nullopt);
  if (!r.id) {
    std::fprintf(stderr, "[tavik] the first shell did not start: %s\n", r.error.c_str());
    return std::nullopt;
  }
  const bool present = with_session(registry, *r.id, [&](Session& s) { s.window_label = window_label; });
  return present ? r.id : std::nullopt;
}

namespace {

std::mutex g_window_shells_mutex;
std::condition_variable g_window_shells_done;
int g_window_shells_pending = 0;

}  // namespace

void start_window_shell_soon(App& app, std::shared_ptr<Registry> registry, ContextRouter router,
                             std::string window_label, std::function<void(const std::string& id)> started) {
  {
    std::lock_guard lock(g_window_shells_mutex);
    ++g_window_shells_pending;
  }
  auto run = [&app, registry = std::move(registry), router = std::move(router), label = std::move(window_label),
              started = std::move(started)] {
    if (auto id = start_window_shell(app, *registry, router, label); id && started) started(*id);
    {
      std::lock_guard lock(g_window_shells_mutex);
      --g_window_shells_pending;
    }
    g_window_shells_done.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void await_window_shells() {
  std::unique_lock lock(g_window_shells_mutex);
  g_window_shells_done.wait(lock, [] { return g_window_shells_pending == 0; });
}

namespace {

// Sends "agent/state" to the session's window when it has one.
void report_agent_update(App& app, Registry& registry, const std::string& id, const AgentUpdate& update) {
  std::optional<std::string> label;
  with_session(registry, id, [&](Session& s) { label = s.window_label; });
  if (label) emit_agent_state(app, *label, id, update);
}

// Under the Registry lock: text of our own after the session's output, where
// its view or native pane shows it and in the replay. Nothing takes keys there
// any more: the page's view has no inactive cursor, so it hides it; a native
// pane keeps it, drawn as an outline once it is marked ended. True when a
// native pane was fed: its writer is then woken, with the lock let go.
bool show_in_session(App& app, const std::string& id, Session& s, const std::string& text) {
  const std::string note = "\x1b[0m\r\n\x1b[2m" + text + "\x1b[0m\r\n";
  const std::string hidden = note + "\x1b[?25l";
  s.replay.append(hidden);
  if (s.output_channel) s.output_channel->send(Json{{"id", id}, {"chunk", hidden}});
  PaneOutputFeed feed = pane_output_feed();
  if (!s.native_pane || !feed) return false;
  feed(app, id, note);
  return true;
}

void wake_pane_output(const std::string& id) {
  if (PaneOutputIdle wake = pane_output_idle()) wake(id);
}

std::string ended_note(std::optional<uint32_t> code) {
  if (!code) return "[The shell has ended.]";
  if (*code > 128 && *code < 128 + 65)
    return "[The shell has ended: killed by signal " + std::to_string(*code - 128) + " (exit code " +
           std::to_string(*code) + ").]";
  return "[The shell has ended with exit code " + std::to_string(*code) + ".]";
}

const std::string kEndedKeysNote = "[Keys go nowhere: the shell has ended. Close this pane or open a new terminal.]";

}  // namespace

namespace {
std::atomic<size_t> g_running_readers{0};
}

size_t running_readers() { return g_running_readers.load(); }

void pty_reader_loop(ReaderStart start) {
  App& app = *start.app;
  // Shared, so a reader still waiting for its shell never outlives the table.
  std::shared_ptr<Registry> owned = app.state<Registry>();
  if (!owned) registry_of(app);
  Registry& registry = *owned;
  const std::string& id = start.id;
  struct Running {
    Running() { ++g_running_readers; }
    ~Running() { --g_running_readers; }
  } running;
  // Large reads: a flood then costs one pass through the locks and the
  // queue per 64 KiB instead of per line.
  std::vector<char> buffer(64u << 10, 0);
  std::string carry;
  bool first_read_seen = false;

  // What was fed since the pty was last found empty: its taker is woken
  // before the reader waits for more.
  bool fed_since_idle = false;
  const std::function<void()> idle = [&] {
    if (!fed_since_idle) return;
    fed_since_idle = false;
    if (PaneOutputIdle hook = pane_output_idle()) hook(id);
  };

  for (;;) {
    size_t n = start.reader->read(buffer.data(), buffer.size(), idle);
    if (n == 0) break;
    key_trace(id, KeyStage::Read);
    std::string_view bytes(buffer.data(), n);
    if (!first_read_seen) {
      first_read_seen = true;
      startup_mark("shell-output");
    }

    // The agent reacts to output once it has spoken through a hook; the
    // shell's own reports (a command about to run) are not output.
    std::optional<AgentUpdate> update;
    const bool shown = !only_osc_sequences(bytes);
    bool present = with_session(registry, id, [&](Session& s) {
      if (s.agent.hooks_seen && shown) update = apply_agent_event(s.agent, AgentEventCode::Output);
    });
    if (!present) break;
    if (update) report_agent_update(app, registry, id, *update);

    start.tap.feed(start.parser, bytes);
    start.tap.drain([&](const std::string& signal) {
      std::optional<AgentUpdate> changed;
      with_session(registry, id, [&](Session& s) { changed = apply_agent_signal(s.agent, signal); });
      if (changed) report_agent_update(app, registry, id, *changed);
    });

    carry.append(bytes);
    std::string text = take_decodable(carry);
    if (text.empty()) continue;

    PaneOutputFeed feed = pane_output_feed();
    bool fed = false;
    ChannelPtr view;
    present = with_session(registry, id, [&](Session& s) {
      s.replay.append(text);
      if (s.output_channel) {
        s.output_channel->send(Json{{"id", id}, {"chunk", text}});
        view = s.output_channel;
      }
      if (s.native_pane && feed) {
        feed(app, id, text);
        fed = true;
      }
    });
    if (!present) break;
    fed_since_idle = fed_since_idle || fed;
    if (PaneOutputRoom room = pane_output_room(); fed && room) room(id);
    // A page still far from having taken in what it was sent holds the reader
    // back, so a flood waits in the pty rather than on the way to the page.
    // The session going or showing elsewhere lets it go.
    while (view && !view->wait_room(std::chrono::milliseconds(100))) {
      bool same = false;
      if (!with_session(registry, id, [&](Session& s) { same = s.output_channel == view; }) || !same) break;
    }
  }
  idle();

  std::optional<uint32_t> code = start.child->wait();
  // The output may have ended with the shell while a job it left still runs
  // on the terminal: the job goes as it does when the pane is closed.
  start.child->hang_up_jobs();
  std::optional<std::string> label;
  bool requested = false;
  bool native = false, fed = false;
  SessionContext context;
  std::optional<AgentUpdate> agent;
  bool present = with_session(registry, id, [&](Session& s) {
    label = s.window_label;
    // An agent that ran under the shell has gone with it, whatever it said last.
    agent = reset_agent_fields(s.agent);
    // The user ended it (exit, logout, Ctrl+D) or it ended cleanly: its pane closes.
    requested = s.exit_requested || code == 0u;
    if (requested) return;
    // Otherwise the pane stays and says so; nothing runs in it any more.
    s.ended = true;
    s.command.reset();
    s.last_exit = code ? std::optional<int64_t>(*code) : std::nullopt;
    context = session_context(s);
    fed = show_in_session(app, id, s, ended_note(code));
    native = s.native_pane;
  });
  if (fed) wake_pane_output(id);
  if (present && agent && label) emit_agent_state(app, *label, id, *agent);
  if (PaneShellEnded ended = pane_shell_ended(); present && !requested && native && ended)
    (void)app.post_main([ended, id] { ended(id); });
  if (present && requested) emit_pty_exit(app, label, id, code);
  else if (present) emit_pty_context(app, label, id, context);
}

std::optional<std::string> write_session_input(App& app, const std::string& id, std::string_view bytes) {
  Registry& registry = registry_of(app);
  std::optional<std::string> outcome;
  std::optional<AgentUpdate> update;
  std::optional<std::string> label;
  bool noted_in_pane = false;
  bool present = with_session(registry, id, [&](Session& s) {
    if (s.ended) {
      // Keys go nowhere now: the first after the end is answered in the pane.
      outcome = "the shell has ended";
      if (!std::exchange(s.ended_keys_noted, true)) noted_in_pane = show_in_session(app, id, s, kEndedKeysNote);
      return;
    }
    follow_typed_input(s.typed_line, s.exit_requested, bytes);
    auto kind = s.agent.state.kind;
    if (kind == AgentState::Kind::NeedsYou || kind == AgentState::Kind::Done || kind == AgentState::Kind::Error)
      update = apply_agent_event(s.agent, AgentEventCode::Input);
    if (s.writer) outcome = s.writer->write(bytes);
    if (update) label = s.window_label;
  });
  if (!present) return std::string(kUnknownTerminal);
  if (noted_in_pane) wake_pane_output(id);
  if (update && label) emit_agent_state(app, *label, id, *update);
  return outcome;
}

std::optional<std::string> write_session_bytes(App& app, const std::string& id, std::string_view bytes) {
  std::optional<std::string> outcome;
  bool present = with_session(registry_of(app), id, [&](Session& s) {
    if (s.writer) outcome = s.writer->write(bytes);
  });
  if (!present) return std::string(kUnknownTerminal);
  return outcome;
}

std::optional<std::string> resize_session_pty(App& app, const std::string& id, uint16_t cols, uint16_t rows) {
  std::optional<std::string> outcome;
  bool present = with_session(registry_of(app), id, [&](Session& s) {
    if (s.master) outcome = s.master->resize(rows, cols);
  });
  if (!present) return std::string(kUnknownTerminal);
  return outcome;
}

}  // namespace tavik

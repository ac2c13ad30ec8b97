// The session table: one `Session` per shell running in a pty, found by its
// id ("t1", "t2", ...) under the one Registry lock, and the events that tell
// the page about sessions.
//
// Lock rules: the Registry lock is held for one operation on one session or
// one walk over the table, never while an event is sent, git runs, or a git
// subscription is made or dropped. Sessions are therefore taken out of the
// table under the lock and destroyed after it is released.
#pragma once

#include "agent/agent_state.h"
#include "git/tracker.h"
#include "platform/app.h"
#include "platform/pty.h"
#include "sessions/shell_integration.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavik {

inline constexpr size_t kReplayLimit = 2u << 20;  // bytes of output kept per session
inline constexpr size_t kTypedLineLimit = 256;
inline constexpr const char* kUnknownTerminal = "unknown terminal";

// The last kReplayLimit bytes of a session's output, in a ring that wraps in
// place: a flood appends at the rate it is read and never moves what it keeps.
// The block is reserved whole on the first output and the system supplies its
// pages only as output reaches them, so a quiet session costs little and a
// full one exactly the limit, with no freed blocks left behind by growing.
class ReplayBuffer {
 public:
  ReplayBuffer() = default;
  ReplayBuffer(ReplayBuffer&& other) noexcept { swap(other); }
  ReplayBuffer& operator=(ReplayBuffer&& other) noexcept {
    ReplayBuffer gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~ReplayBuffer();

  void append(std::string_view text);
  std::string text() const;  // oldest byte first
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes of the block ever written, so taken from the system.
  size_t heap_bytes() const { return reached_; }

 private:
  void swap(ReplayBuffer& other) noexcept;

  char* data_ = nullptr;
  size_t head_ = 0;  // the oldest byte
  size_t size_ = 0;
  size_t reached_ = 0;
};

struct Session {
  std::optional<int64_t> last_exit;
  std::string cwd;
  std::optional<std::string> command;
  std::optional<GitInfoDto> git;
  std::optional<GitSubscription> git_subscription;
  ReplayBuffer replay;
  std::string recorded_cwd;  // the folder window_hello reports; pty_set_cwd replaces it
  std::string shell_name;
  std::string typed_line;
  std::optional<std::string> window_label;
  AgentRecord agent;
  // Null only in sessions built by tests without a shell.
  std::unique_ptr<PtyWriter> writer;
  std::unique_ptr<PtyMaster> master;
  std::unique_ptr<PtyKiller> killer;
  ChannelPtr output_channel;
  bool native_pane = false;
  bool exit_requested = false;
  // The shell has ended and its pane stays, saying so; `ended_keys_noted`
  // once a key typed after that was answered.
  bool ended = false;
  bool ended_keys_noted = false;
};

// What every launch uses, worked out once per process: the shell and its
// integration (none when the shell has none or its scripts cannot be written).
struct LaunchSetup {
  std::string shell;
  std::optional<ShellIntegration> integration;
};

class Registry {
 public:
  std::mutex mutex;  // the Registry lock
  std::unordered_map<std::string, Session> sessions;
  std::atomic<uint64_t> session_counter{0};
  std::atomic<uint64_t> window_counter{0};

  // Computed by the first call (concurrent first calls wait for it).
  const LaunchSetup& launch_setup();

 private:
  std::once_flag setup_once_;
  LaunchSetup setup_;
};

// The Registry of the application; a missing one is a programming error.
Registry& registry_of(App& app);

// Runs `fn(Session&)` under the lock; false when there is no such session.
template <class Fn>
bool with_session(Registry& registry, const std::string& id, Fn&& fn) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.sessions.find(id);
  if (it == registry.sessions.end()) return false;
  fn(it->second);
  return true;
}

// A page-drawn view that cannot keep up holds its session's output back
// (pty_pause): the reader then stops reading the pty. The hold belongs to the
// view the output goes to, so it ends whenever that changes: another view
// attached, the session moved to another window or to a native pane, or the
// window's page gone (reloaded, its web process ended, the window closed).
// Under the Registry lock; it never blocks.
void release_session_output(Session& session);
// Ends the holds of every session shown in that window.
void release_window_output(Registry& registry, const std::string& label);

// Removes every session shown in that window and ends its shell; answers the
// removed ids. Sessions without a window never match.
std::vector<std::string> remove_window_sessions(Registry& registry, const std::string& label);
// Removes one session and ends its shell; false for an unknown id.
bool remove_session(Registry& registry, const std::string& id);

// The display name of what keeps the session busy; none when it is idle.
std::optional<std::string> busy_terminal_name(const Session& session);
// (id, name) of every busy session of that window (of every session for none).
std::vector<std::pair<std::string, std::string>> list_busy_sessions(Registry& registry,
                                                                    const std::optional<std::string>& label);

// The terminals a window's page starts with (window_hello).
struct TerminalRefDto {
  std::string id;
  std::string title;  // the shell's file name
  std::string cwd;    // the recorded folder
};
void to_json(Json& j, const TerminalRefDto& t);
std::vector<TerminalRefDto> window_terminals(Registry& registry, const std::string& label);

// The next detached-window number (1, 2, ...); used up even when the window
// is then not built.
uint64_t next_window_number(Registry& registry);

// Moving a session to a window that is being built: the previous label and
// output channel, to put back when the build fails.
struct SessionWindowMove {
  std::optional<std::string> previous_label;
  ChannelPtr previous_channel;
};
// Relabels the session and takes its output channel out; none for an
// unknown id. Release the answered channel after the window is built.
std::optional<SessionWindowMove> move_session_to_window(Registry& registry, const std::string& id,
                                                        const std::string& label);
// Puts the previous label and channel back (a session gone meanwhile is left alone).
void restore_session_window(Registry& registry, const std::string& id, SessionWindowMove move);

// Follows what the user types: the line being typed (printable ASCII, at
// most 256 bytes) and whether the last finished line was exit or logout.
void follow_typed_input(std::string& typed_line, bool& exit_requested, std::string_view bytes);

// ---- session events ----

struct SessionContext {
  std::string cwd;
  std::optional<std::string> command;
  std::optional<int64_t> last_exit;
  std::optional<GitInfoDto> git;
};
SessionContext session_context(const Session& session);  // copies, git included
Json session_context_json(const SessionContext& context);

// The session's label; else "main" when open; else any open window; else none.
std::optional<std::string> session_target_window(App& app, const std::optional<std::string>& label);
void emit_pty_context_to(App& app, const std::string& label, const std::string& id, const SessionContext& context);
void emit_pty_context(App& app, const std::optional<std::string>& label, const std::string& id,
                      const SessionContext& context);
void emit_pty_exit(App& app, const std::optional<std::string>& label, const std::string& id,
                   std::optional<uint32_t> code);
// No fallback: callers without a label for the session do not call it.
void emit_agent_state(App& app, const std::string& label, const std::string& id, const AgentUpdate& update);
// To the session's window ("main" when it has none).
void emit_native_pane_selection(App& app, const std::string& pane_id, bool has_selection);
// "native-pane/keys": whether the pane's program now takes the scrolling keys.
void emit_native_pane_keys(App& app, const std::string& pane_id, bool program_keys);

// Where the output reader hands a session's text while it is shown in a
// native pane. Called with the Registry lock held: it must only copy and
// post. The pane engine installs it at start-up; unset, panes get nothing.
// After a feed, with no lock held, the reader calls the room wait, which
// holds it back while the pane is far behind. What is fed may wait to be
// taken until the reader has nothing more to read for the moment: then it
// calls the idle hook (no lock held), so that a flood goes over in large
// pieces rather than one wake-up of the taker a read. When a shell ends and
// its pane stays, the reader posts the ended hook to the main thread.
using PaneOutputFeed = void (*)(App& app, const std::string& id, const std::string& text);
using PaneOutputRoom = void (*)(const std::string& id);
using PaneOutputIdle = void (*)(const std::string& id);
using PaneShellEnded = void (*)(const std::string& id);
void set_pane_output_feed(PaneOutputFeed feed, PaneOutputRoom room = nullptr, PaneOutputIdle idle = nullptr,
                          PaneShellEnded ended = nullptr);
PaneOutputFeed pane_output_feed();
PaneOutputRoom pane_output_room();
PaneOutputIdle pane_output_idle();
PaneShellEnded pane_shell_ended();

}  // namespace tavik

// Shell launch, the output reader of each session, and the writes and
// resizes of a session's pty.
#pragma once

#include "context.h"
#include "osc_tap.h"
#include "platform/app.h"
#include "platform/pty.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

class Registry;

// An answer of `pty_create`: the new id, or the failed step's text.
struct PtyCreateResult {
  std::optional<std::string> id;
  std::string error;
};

// Starts a shell in a new pty of that size, inserts its session and starts
// its output reader. `cwd` empty or none: HOME, else "/".
PtyCreateResult pty_create(App& app, Registry& registry, const ContextRouter& router, uint16_t cols, uint16_t rows,
                           const std::optional<std::string>& cwd);

// The first shell of a window, started (in HOME, at 80 × 24 as the page's own
// would be) before its page asks for one: the page finds it in window_hello
// and adopts it; its pane resizes it once the grid is known. Answers the id,
// or none (logged) when the shell cannot start and the page starts its own.
std::optional<std::string> start_window_shell(App& app, Registry& registry, const ContextRouter& router,
                                              const std::string& window_label);

// The same on a thread of its own, so the window is shown meanwhile;
// `await_window_shells` returns once every shell started so is in the table
// and its `started` (called there with the id) has returned.
void start_window_shell_soon(App& app, std::shared_ptr<Registry> registry, ContextRouter router,
                             std::string window_label,
                             std::function<void(const std::string& id)> started = {});
void await_window_shells();

// TERM_PROGRAM, TERM_PROGRAM_VERSION, TAVIK_CLI_AGENT_PROTOCOL_VERSION.
std::vector<std::pair<std::string, std::string>> terminal_program_env();

// SHELL when it is an absolute path to an executable, else the account's
// shell, else /bin/sh.
std::string choose_shell();

// HOME when set and not empty, else "/".
std::string default_start_folder();

// Decodes `carry` as UTF-8 for sending: every complete part with U+FFFD for
// each invalid sequence; only an unfinished sequence at the end stays.
std::string take_decodable(std::string& carry);

// What the reader thread owns.
struct ReaderStart {
  App* app = nullptr;
  OscTap tap;
  OscParser parser;
  std::string id;
  std::unique_ptr<PtyReader> reader;
  std::unique_ptr<PtyChild> child;
};

// The reader thread's body: runs until the output ends or the session is gone.
void pty_reader_loop(ReaderStart start);
// Reader threads that have not ended yet (for tests).
size_t running_readers();

// Everything the user types or pastes: follows the typed line, may move the
// agent state (and then sends "agent/state"), and queues the bytes.
std::optional<std::string> write_session_input(App& app, const std::string& id, std::string_view bytes);
// The bytes unchanged: the terminal's own replies and focus reports.
std::optional<std::string> write_session_bytes(App& app, const std::string& id, std::string_view bytes);
std::optional<std::string> resize_session_pty(App& app, const std::string& id, uint16_t cols, uint16_t rows);

}  // namespace tavik

// Language servers as child processes: the page names the program, the
// native side only carries framed messages. Each server has three threads:
// a standard-output pump that cuts the output into messages ("lsp/message")
// and reports the end ("lsp/exit"), a standard-error drain that logs, and a
// writer that feeds standard input from a queue, so a server that stops
// reading never blocks the caller or any other server.
#pragma once

#include "platform/app.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik::lsp {

// Bytes queued for one server's input beyond which writes fail.
inline constexpr size_t kMaxQueuedInput = 256u << 20;

// How long a server asked to shut down has before its process group is ended.
inline constexpr std::chrono::milliseconds kStopGrace{1500};

struct LspServer;

class LspRegistry {
 public:
  // `guard` is the program that runs as each server's guardian (this
  // program, run again; see guardian.h).
  explicit LspRegistry(std::string guard = "/proc/self/exe");
  ~LspRegistry();
  LspRegistry(const LspRegistry&) = delete;
  LspRegistry& operator=(const LspRegistry&) = delete;

  // Starts the program (looked up on PATH when it has no "/") in its own
  // process group under its guardian, with all three streams piped, for the
  // page of `window`. Whatever the server starts ends with it, and with this
  // program however it ends.
  // Answers the new id ("lsp1", "lsp2", ...) or the error text; a failed
  // start uses no id.
  std::optional<std::string> start(App& app, const std::string& command, const std::vector<std::string>& args,
                                   const std::optional<std::string>& cwd, std::string* error,
                                   const std::string& window = {});

  // Queues one framed message for the server's input; never waits for the
  // server. Fails for an unknown id and, once a write to the server failed,
  // with that failure's text.
  std::optional<std::string> write(const std::string& id, const std::string& message);

  // Removes the server and asks it to shut down; without waiting, a thread
  // gives it `kStopGrace` to end, then ends its whole process group, reaps
  // it and sends "lsp/exit" {id, code: null}. An unknown id is ignored.
  void stop(App& app, const std::string& id);

  // Stops the servers started for that window's page (it closed or loaded
  // another document, so nobody there can stop them).
  void stop_window(App& app, const std::string& window);

  // Stops every server at once and waits for them (a little beyond the
  // grace) and their threads; sends no events. For the program's end, and
  // for tests, whose application must outlive the threads.
  void shutdown(App& app);

  struct State;  // shared with the servers' threads

 private:
  std::shared_ptr<State> state_;
  std::string guard_;
};

}  // namespace tavik::lsp

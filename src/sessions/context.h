// The session-context thread: one thread turns what the shells report about
// themselves (folder, command start, command end) into session state, keeps
// each session subscribed to the git tracker of its folder's repository, and
// sends "pty/context" to the page.
#pragma once

#include "git/tracker.h"
#include "platform/app.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavik {

struct ContextMsg {
  enum class Kind { Cwd, CommandStarted, CommandFinished };
  Kind kind = Kind::Cwd;
  std::string id;
  std::string text;  // the folder, or the command line
  int64_t code = 0;  // CommandFinished

  static ContextMsg cwd(std::string id, std::string cwd) { return {Kind::Cwd, std::move(id), std::move(cwd), 0}; }
  static ContextMsg command_started(std::string id, std::string command) {
    return {Kind::CommandStarted, std::move(id), std::move(command), 0};
  }
  static ContextMsg command_finished(std::string id, int64_t code) {
    return {Kind::CommandFinished, std::move(id), {}, code};
  }
  bool operator==(const ContextMsg&) const = default;
};

struct ContextChannel;

// A sending end of the context channel: unbounded, first in first out; a send
// never blocks. Copies are cheap and usable from any thread. The receiver
// ends once every copy is gone.
class ContextRouter {
 public:
  explicit ContextRouter(std::shared_ptr<ContextChannel> channel);
  ContextRouter(const ContextRouter& other);
  ContextRouter& operator=(const ContextRouter& other);
  ~ContextRouter();

  // False (and the message dropped) once the receiver has ended.
  bool send(ContextMsg message) const;

 private:
  std::shared_ptr<ContextChannel> channel_;
};

// The receiving end.
class ContextReceiver {
 public:
  explicit ContextReceiver(std::shared_ptr<ContextChannel> channel);
  ContextReceiver(ContextReceiver&&) noexcept = default;
  ~ContextReceiver();
  // Blocks until a message arrives; none once every sender is gone and the
  // queue is empty.
  std::optional<ContextMsg> recv();
  // Waits at most `ms` milliseconds; none on time-out too (for tests).
  std::optional<ContextMsg> recv_for(int ms);

 private:
  std::shared_ptr<ContextChannel> channel_;
};

struct ContextPair {
  ContextRouter router;
  ContextReceiver receiver;
};
ContextPair context_channel();

// Sends and forgets: a closed channel drops the message without a report.
void send_context_msg(const ContextRouter& router, ContextMsg message);

// Starts the thread (unnamed, detached) and answers the first sending end.
// The thread looks up `Registry` and `GitTracker` through `app` and ends when
// every sender is gone.
ContextRouter start_context_thread(App& app);

// The thread's body.
void context_thread_loop(App& app, ContextReceiver receiver);

// Applies one message to its session (the thread's work for each message).
void handle_context_msg(App& app, const ContextMsg& message);

// The body of a session's git callback: stores the state and sends
// "pty/context". Takes the Registry lock; the caller must hold none.
void on_git_snapshot(App& app, const std::string& id, std::optional<GitInfoDto> git);

}  // namespace tavik

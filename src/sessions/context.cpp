/*
 * Carries shell reports from any number of senders to one thread, which writes them into the
 * sessions and publishes the result. Senders and receiver share a mutex-guarded queue whose sender
 * count tells the receiver when to stop. For each message a handler changes the session under the
 * Registry lock, copies out what the page needs, and emits after the lock is released. A folder
 * change also replaces the session's git subscription, whose callback later comes back through
 * on_git_snapshot and takes the same lock.
 */
#include "context.h"

#include "sessions/registry.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavik {

// State shared by both ends; the mutex guards every other field. The channel ends from either
// side: senders reaching 0 lets the receiver finish, and receiver_alive turning false makes
// further sends fail.
struct ContextChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<ContextMsg> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};

ContextRouter::ContextRouter(std::shared_ptr<ContextChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->senders;
}

// Delegates so that the copy is counted as a sender too. Declaring the copy operations leaves the
// class without implicit moves, so std::move on a router also copies and counts.
ContextRouter::ContextRouter(const ContextRouter& other) : ContextRouter(other.channel_) {}

ContextRouter& ContextRouter::operator=(const ContextRouter& other) {
  if (this != &other) {
    // After the swap the temporary holds the former channel, and its destructor takes this sender
    // off that channel's count.
    ContextRouter copy(other);
    std::swap(channel_, copy.channel_);
  }
  return *this;
}

ContextRouter::~ContextRouter() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  // A receiver blocked on an empty queue has to wake here to see that no message can come any
  // more.
  if (--channel_->senders == 0) channel_->cv.notify_all();
}

bool ContextRouter::send(ContextMsg message) const {
  std::lock_guard lock(channel_->mutex);
  if (!channel_->receiver_alive) return false;
  channel_->queue.push_back(std::move(message));
  channel_->cv.notify_one();
  return true;
}

ContextReceiver::ContextReceiver(std::shared_ptr<ContextChannel> channel) : channel_(std::move(channel)) {}

ContextReceiver::~ContextReceiver() {
  // A moved-from receiver holds no channel; without this test, handing the receiver to the thread
  // would end in a null dereference.
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
  channel_->queue.clear();
}

std::optional<ContextMsg> ContextReceiver::recv() {
  std::unique_lock lock(channel_->mutex);
  channel_->cv.wait(lock, [&] { return !channel_->queue.empty() || channel_->senders == 0; });
  // Messages queued before the last sender went are still delivered, because the end is reported
  // only with an empty queue.
  if (channel_->queue.empty()) return std::nullopt;
  ContextMsg m = std::move(channel_->queue.front());
  channel_->queue.pop_front();
  return m;
}

std::optional<ContextMsg> ContextReceiver::recv_for(int ms) {
  std::unique_lock lock(channel_->mutex);
  channel_->cv.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return !channel_->queue.empty() || channel_->senders == 0; });
  if (channel_->queue.empty()) return std::nullopt;
  ContextMsg m = std::move(channel_->queue.front());
  channel_->queue.pop_front();
  return m;
}

ContextPair context_channel() {
  auto channel = std::make_shared<ContextChannel>();
  return ContextPair{ContextRouter(channel), ContextReceiver(channel)};
}

void send_context_msg(const ContextRouter& router, ContextMsg message) { router.send(std::move(message)); }

ContextRouter start_context_thread(App& app) {
  auto pair = context_channel();
  try {
    // The thread keeps a reference to app, so app must outlive it. The receiver moves in, which
    // leaves the thread as the sole reader.
    std::thread([&app, receiver = std::move(pair.receiver)]() mutable {
      context_thread_loop(app, std::move(receiver));
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return pair.router;
}

void context_thread_loop(App& app, ContextReceiver receiver) {
  while (auto message = receiver.recv()) handle_context_msg(app, *message);
}

namespace {

struct Snapshot {
  std::optional<std::string> label;
  SessionContext context;
};

// Call with the Registry lock held; the copies can then be emitted without it.
Snapshot snapshot_of(const Session& s) { return Snapshot{s.window_label, session_context(s)}; }

void send_snapshot(App& app, const std::string& id, const Snapshot& snap) {
  emit_pty_context(app, snap.label, id, snap.context);
}

// The returned reference outlives the local handle, so app must keep the tracker managed while it
// is in use.
GitTracker& tracker_of(App& app) {
  auto tracker = app.state<GitTracker>();
  if (!tracker) {
    std::fputs("the GitTracker is not managed\n", stderr);
    std::abort();
  }
  return *tracker;
}

void handle_cwd(App& app, Registry& registry, const ContextMsg& m) {
  std::optional<GitSubscription> old;
  Snapshot snap;
  bool present = with_session(registry, m.id, [&](Session& s) {
    s.cwd = m.text;
    s.recorded_cwd = m.text;
    // Moved out so that the subscription is destroyed after the lock is let go; the explicit reset
    // then empties the session's slot, as a moved-from optional still counts as holding a value.
    old = std::move(s.git_subscription);
    s.git_subscription.reset();
    snap = snapshot_of(s);
  });
  if (!present) return;
  old.reset();  // may stop that repository's tracker: never under the Registry lock
  send_snapshot(app, m.id, snap);

  GitTracker& tracker = tracker_of(app);
  std::string id = m.id;
  App* app_ptr = &app;
  // Called without the Registry lock, since the callback takes it. The callback captures the id
  // rather than the session, which may be gone by the time it runs.
  std::optional<GitSubscription> subscription =
      subscribe_git(tracker, m.text, [app_ptr, id](std::optional<GitInfoDto> git) {
        on_git_snapshot(*app_ptr, id, std::move(git));
      });
  // Worked out before the move below, after which the optional would no longer tell whether
  // subscribing succeeded.
  bool none = !subscription;

  std::optional<GitSubscription> orphan;
  present = with_session(registry, m.id, [&](Session& s) {
    if (none) s.git.reset();
    s.git_subscription = std::move(subscription);
  });
  // The session was closed while subscribing, so the lambda did not run and the subscription is
  // still here; it is dropped outside the lock.
  if (!present) orphan = std::move(subscription);
  orphan.reset();
  if (!none) return;

  // Without a subscription no callback will report the cleared git state, so a second context is
  // sent from here.
  present = with_session(registry, m.id, [&](Session& s) { snap = snapshot_of(s); });
  if (present) send_snapshot(app, m.id, snap);
}

void handle_command_started(App& app, Registry& registry, const ContextMsg& m) {
  Snapshot snap;
  bool present = with_session(registry, m.id, [&](Session& s) {
    s.command = m.text;
    snap = snapshot_of(s);
  });
  if (present) send_snapshot(app, m.id, snap);
}

void handle_command_finished(App& app, Registry& registry, const ContextMsg& m) {
  Snapshot snap;
  std::optional<AgentUpdate> update;
  bool present = with_session(registry, m.id, [&](Session& s) {
    s.command.reset();
    s.last_exit = m.code;
    if (s.git_subscription) request_git_refresh(*s.git_subscription, GitRefreshLevel::Diff);
    update = reset_agent_fields(s.agent);
    snap = snapshot_of(s);
  });
  if (!present) return;
  send_snapshot(app, m.id, snap);
  if (!update) return;
  std::optional<std::string> label;
  // Read again instead of reusing the snapshot's label: the session may have closed since, and
  // then no agent state is sent.
  with_session(registry, m.id, [&](Session& s) { label = s.window_label; });
  if (label) emit_agent_state(app, *label, m.id, *update);
}

}  // namespace

void handle_context_msg(App& app, const ContextMsg& message) {
  Registry& registry = registry_of(app);
  switch (message.kind) {
    case ContextMsg::Kind::Cwd:
      handle_cwd(app, registry, message);
      break;
    case ContextMsg::Kind::CommandStarted:
      handle_command_started(app, registry, message);
      break;
    case ContextMsg::Kind::CommandFinished:
      handle_command_finished(app, registry, message);
      break;
  }
}

void on_git_snapshot(App& app, const std::string& id, std::optional<GitInfoDto> git) {
  Snapshot snap;
  // Storing and copying under one lock keeps the emitted context in step with the stored git
  // state. A callback for a closed session does nothing.
  bool present = with_session(registry_of(app), id, [&](Session& s) {
    s.git = std::move(git);
    snap = snapshot_of(s);
  });
  if (present) send_snapshot(app, id, snap);
}

}  // namespace tavik

// A recording stand-in for the application framework: events, windows and
// answers are kept for the test to inspect; the "main thread" is the test's.
#pragma once

#include "core/commands.h"
#include "platform/app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::testing {

// Holds copies of its own, since the views and the payload reference given to emit_to need not
// outlive that call.
struct SentEvent {
  std::string target;  // a label, or "*" for every window
  std::string name;
  Json payload;
};

// Each setter only stores or counts, and a test reads the public fields directly. There is no lock
// in here: FakeApp's mutex covers its list of windows, not their fields.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void close() override { ++closes; }
  void minimize() override { minimized = true; }
  void toggle_maximize() override { maximized = !maximized; }
  bool is_maximized() const override { return maximized; }
  bool is_focused() const override { return focused; }
  void open_dev_tools() override { ++dev_tools; }
  void set_appearance(Appearance a) override { appearance = a; }
  void set_background(double r, double g, double b, double a) override { background = {r, g, b, a}; }
  void set_decorations(bool on) override { decorations = on; }
  void show() override { shown = true; }
  void eval(std::string script) override { scripts.push_back(std::move(script)); }

  // Screen geometry, physical pixels; `geometry_error` makes every query fail.
  bool scale_factor_of(double* s, std::string* error) const override {
    // On failure the output is left untouched and only the error text is written.
    if (!geometry_error.empty()) return fail(error);
    *s = scale;
    return true;
  }
  bool inner_position(double* x, double* y, std::string* error) const override {
    if (!geometry_error.empty()) return fail(error);
    // Looked at second, so geometry_error decides the message when both are set.
    if (!inner_error.empty()) {
      if (error) *error = inner_error;
      return false;
    }
    *x = inner_x;
    *y = inner_y;
    return true;
  }
  bool outer_rect(ScreenRect* r, std::string* error) const override {
    if (!geometry_error.empty()) return fail(error);
    *r = outer;
    return true;
  }
  // Answers from `minimized_state`, which a test sets itself; minimize() changes only `minimized`.
  // Neither this nor is_visible() looks at geometry_error.
  std::optional<bool> is_minimized() const override { return minimized_state; }
  std::optional<bool> is_visible() const override { return visible_state; }
  // Places the window with its client area at the frame's corner.
  void place(double x, double y, double w, double h) {
    outer = ScreenRect{x, y, w, h};
    inner_x = x;
    inner_y = y;
  }

  std::string label_;
  int closes = 0, dev_tools = 0;
  bool minimized = false, maximized = false, focused = false, shown = false, decorations = true;
  Appearance appearance = Appearance::Auto;
  // Red, green, blue and alpha once a colour was set; empty means none since the last clear.
  std::vector<double> background;
  std::vector<std::string> scripts;
  double scale = 1, inner_x = 0, inner_y = 0;
  ScreenRect outer;
  std::optional<bool> minimized_state = false, visible_state = true;
  std::string geometry_error;
  std::string inner_error;  // only the client area's position fails

 private:
  // Always returns false, so that a query can store the message and return in one statement.
  // `error` may be null.
  bool fail(std::string* error) const {
    if (error) *error = geometry_error;
    return false;
  }
};

// Keeps what was sent, in order, under a public mutex that a test must take to read `messages`
// while senders run. The two flags are atomic, so a test can flip them while another thread is in
// send() or wait_room().
class FakeChannel : public Channel {
 public:
  void send(const Json& m) override {
    std::lock_guard lock(mutex);
    messages.push_back(m);
    cv.notify_all();
  }
  bool open() const override { return is_open.load(); }
  bool wait_room(std::chrono::milliseconds at_most) override {
    if (has_room) return true;
    // Sleeps 20 ms at most and then looks once more. With at_most at 1 s and no room it returns
    // false after about 20 ms, so false does not mean the whole time has passed.
    std::this_thread::sleep_for(std::min(at_most, std::chrono::milliseconds(20)));
    return has_room.load();
  }
  std::atomic<bool> is_open{true};   // false: the page of the channel is gone
  std::atomic<bool> has_room{true};  // false: the page is far behind on what it was sent
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> messages;
};

// The thread that builds it counts as the main thread. Events, windows and posted work may come
// from other threads and share `mutex_`, which is not recursive: code that holds it must not call
// another method that locks.
class FakeApp : public App {
 public:
  FakeApp() : main_thread_(std::this_thread::get_id()) {}

  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    record({std::string(label), std::string(event), payload});
  }
  void emit_all(std::string_view event, const Json& payload) override {
    record({"*", std::string(event), payload});
  }
  // On the main thread the work runs before this returns, with no lock held, so it may call back
  // into the app. From other threads it is queued until the test calls run_posted(), directly or
  // through call().
  bool post_main(std::function<void()> work) override {
    if (on_main_thread()) {
      work();
    } else {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(work));
      cv_.notify_all();
    }
    return true;
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // Runs the work posted from other threads (the test plays the event loop).
  size_t run_posted() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      // Takes the whole queue under the lock and runs it outside, so jobs can use the app. What
      // other threads post meanwhile stays for the next run.
      jobs.swap(posted_);
    }
    for (auto& j : jobs) j();
    return jobs.size();
  }

  WindowPtr window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  // A snapshot, so the caller can walk it while windows are added or removed.
  std::vector<WindowPtr> windows() const override {
    std::lock_guard lock(mutex_);
    return {windows_.begin(), windows_.end()};
  }
  WindowPtr create_window(const WindowOptions& o, std::string* error) override {
    // A failed build leaves no trace in either the window list or `created`.
    if (fail_window_build) {
      if (error) *error = "window build failed";
      return nullptr;
    }
    auto w = add_window(o.label);
    // Lists only windows made through create_window(); those a test adds with add_window() do not
    // appear here.
    created.push_back(o);
    return w;
  }
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    std::lock_guard lock(mutex_);
    windows_.push_back(w);
    return w;
  }
  // Drops only the app's reference: a test that still holds the window can go on reading its
  // fields.
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](auto& w) { return w->label() == label; });
  }
  ChannelPtr channel(const Json& reference, const WindowPtr&) override {
    if (!reference.is_object() || !reference.contains("__channel")) return nullptr;
    auto id = reference["__channel"].get<int>();
    std::lock_guard lock(mutex_);
    // Valid ids are 0 to size - 1; with two channels, {"__channel": 1} finds the second and 2
    // gives null.
    if (id < 0 || static_cast<size_t>(id) >= channels.size()) return nullptr;
    return channels[id];
  }
  // A channel the page would have created; its reference is {"__channel": n}.
  std::pair<Json, std::shared_ptr<FakeChannel>> new_channel() {
    auto ch = std::make_shared<FakeChannel>();
    std::lock_guard lock(mutex_);
    channels.push_back(ch);
    // Read under the same lock as the push, so the number is this channel's own index, 0 for the
    // first.
    return {Json{{"__channel", channels.size() - 1}}, ch};
  }
  void exit(int code) override { exit_code = code; }

  std::vector<SentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until an event of that name has been sent; false on time-out.
  bool wait_event(const std::string& name, std::chrono::milliseconds timeout, SentEvent* out = nullptr) {
    // Events sent earlier count as well, unless clear_events() removed them. Posted work is not
    // run while waiting, so an event that depends on such work will not come if the main thread
    // waits here.
    std::unique_lock lock(mutex_);
    // Fixed once, so wake-ups for other events or for posted work do not lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Index of the first event not yet looked at; each wake-up goes on from there.
    size_t seen = 0;
    for (;;) {
      for (; seen < events_.size(); ++seen) {
        if (events_[seen].name == name) {
          if (out) *out = events_[seen];
          return true;
        }
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        // An event can be recorded between the time-out and getting the lock back, so the rest is
        // scanned once more before giving up.
        for (; seen < events_.size(); ++seen)
          if (events_[seen].name == name) {
            if (out) *out = events_[seen];
            return true;
          }
        return false;
      }
    }
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  bool fail_window_build = false;
  // Empty until exit() is called, which tells "not quit" from a quit with code 0.
  std::optional<int> exit_code;
  std::vector<WindowOptions> created;
  std::vector<std::shared_ptr<FakeChannel>> channels;

 private:
  void record(SentEvent e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::thread::id main_thread_;
  // Mutable, so that const readers such as window() and events() can lock it too.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<SentEvent> events_;
  std::deque<std::function<void()>> posted_;
};

// A responder that records its one answer.
class RecordingResponder : public Responder {
 public:
  void resolve(Json v) override {
    std::lock_guard lock(mutex);
    // The first answer stands; a later resolve or reject changes nothing.
    if (done) return;
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
  void reject(std::string e) override {
    std::lock_guard lock(mutex);
    if (done) return;
    error = std::move(e);
    done = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    // Returns at once if the answer came before the wait, since `done` is checked before sleeping.
    return cv.wait_for(lock, timeout, [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  Json value;
  std::optional<std::string> error;
};

// `handled` is false when the dispatcher did not take the request. After a time-out it is true,
// with "no answer" as the error.
struct Call {
  bool handled = false;
  Json value;
  std::optional<std::string> error;
};

// Sends one request through the dispatcher and waits for its answer.
inline Call call(FakeApp& app, const std::string& name, std::optional<Json> body = Json::object(),
                 WindowPtr window = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // Shared with the request, so a handler that answers after call() has given up still has a live
  // object to write to.
  auto responder = std::make_shared<RecordingResponder>();
  Call c;
  c.handled = invoke_handler(app, Request{name, std::move(body), std::move(window), responder});
  if (!c.handled) return c;
  // Work posted to the main thread is run here while we wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waits in slices of 5 ms and runs posted work between them. A handler that needs the main
  // thread would otherwise never answer, as this thread is the one waiting.
  while (!responder->wait(std::chrono::milliseconds(5))) {
    app.run_posted();
    // Checked after the posted work, so a slow job can carry the call past its timeout.
    if (std::chrono::steady_clock::now() > deadline) {
      c.error = "no answer";
      return c;
    }
  }
  // Read without the lock: `done` is set by now, and from then on neither field changes.
  c.value = responder->value;
  c.error = responder->error;
  return c;
}

}  // namespace tavik::testing

// The application framework as the rest of the program sees it: windows with
// web views, managed services looked up by type, events to one or every
// window, output channels, and the main-thread hop. The GTK/WebKit layer
// implements it; tests use a fake.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tavik {

// Key order is kept as written: answers and payloads list their keys in the
// order their records declare them.
using Json = nlohmann::ordered_json;

// One answer to one page request. resolve/reject may be called from any
// thread; only the first call counts.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string error) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

// A page callback that receives messages in the order sent. Thread-safe.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(const Json& message) = 0;
  // False once the document it belongs to is gone (its messages are dropped).
  // Main thread.
  virtual bool open() const { return true; }
  // Waits, at most that long, while the page has much of its window's channel
  // output still on its way to it; true once there is room or the page is
  // gone. Any thread; never call it holding a lock.
  virtual bool wait_room(std::chrono::milliseconds at_most) {
    (void)at_most;
    return true;
  }
};
using ChannelPtr = std::shared_ptr<Channel>;

enum class Appearance { Light, Dark, Auto };

// A rectangle on the screen in physical pixels.
struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A window that holds a web view. Calls that touch the window itself must run
// on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void close() = 0;  // asks for a close; the window-event hook sees it
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual void open_dev_tools() = 0;
  virtual void set_appearance(Appearance appearance) = 0;
  virtual void set_background(double r, double g, double b, double a) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void show() = 0;
  // Evaluates a script in the window's page; the answer is not waited for.
  virtual void eval(std::string script) = 0;

  // Where the window is on the screen, asked afresh each time. Positions are
  // physical pixels; a query that cannot be answered fails with a text.
  virtual bool scale_factor_of(double* scale, std::string* error) const {
    (void)scale;
    if (error) *error = "the window's scale factor cannot be read";
    return false;
  }
  // The client area's (the web view's) top-left corner.
  virtual bool inner_position(double* x, double* y, std::string* error) const {
    (void)x, (void)y;
    if (error) *error = "the window's position cannot be read";
    return false;
  }
  // The whole window, frame included.
  virtual bool outer_rect(ScreenRect* rect, std::string* error) const {
    (void)rect;
    if (error) *error = "the window's position cannot be read";
    return false;
  }
  // None when the system cannot tell.
  virtual std::optional<bool> is_minimized() const { return std::nullopt; }
  virtual std::optional<bool> is_visible() const { return std::nullopt; }
};
using WindowPtr = std::shared_ptr<Window>;

struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  std::string title = "Tavik";
  int width = 900;
  int height = 620;
  std::optional<std::pair<int, int>> position;  // logical screen pixels
  bool visible = true;
  bool decorations = true;
};

class App {
 public:
  virtual ~App() = default;

  // Managed services: one object per type, registered before any window
  // exists and shared by reference for the life of the process.
  template <class T>
  bool manage(std::shared_ptr<T> service) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(service)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Events: from any thread, delivered per window in send order. A window
  // that does not exist drops the event.
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual void emit_all(std::string_view event, const Json& payload) = 0;

  // Runs `work` on the main thread: at once when called there, else queued in
  // order. False when the event loop is gone.
  virtual bool post_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  virtual WindowPtr window(std::string_view label) const = 0;
  virtual std::vector<WindowPtr> windows() const = 0;  // web-view windows, in creation order
  // Builds a window showing the page; answers it or the framework's error text.
  virtual WindowPtr create_window(const WindowOptions& options, std::string* error) = 0;

  // Resolves the page's channel reference (the value the runtime put in the
  // arguments) into a channel; null when it is not one.
  virtual ChannelPtr channel(const Json& reference, const WindowPtr& window) = 0;

  // Ends the event loop with this exit code (the run-event hook lets it through).
  virtual void exit(int code) = 0;

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tavik

// The application framework on GTK 4 and WebKitGTK 6.0: windows holding a
// GtkOverlay (native-pane base under a transparent-capable web view), the
// page served from the embedded assets over tavik://, one command transport
// with one answer per call, events and channels batched per main-loop turn.
#pragma once

#include "core/commands.h"
#include "platform/app.h"
#include "shell/assets.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavik {

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent = false;  // a hook sets it to stop a close request
};

struct RunEvent {
  std::optional<int> exit_code;  // an exit request; none: asked without a code
  bool prevent = false;
};

// Ended: the page's web process is gone (a reload may follow).
enum class PageLoad { Started, Finished, Ended };

struct Hooks {
  std::function<void(App&)> setup;
  std::function<void(App&, const std::string& menu_id)> menu_event;
  std::function<void(App&, const std::string& label, PageLoad, const std::string& url)> page_load;
  std::function<void(App&, const WindowPtr&, WindowEvent&)> window_event;
  std::function<bool(App&, Request)> command;
  std::function<void(App&, RunEvent&)> run_event;
};

// A framework command of the page ("plugin:area|name"); answers through the responder.
using FrameworkCommand = std::function<void(App&, const WindowPtr&, const Json& args, const ResponderPtr&)>;

struct AppConfig {
  std::span<const AssetEntry> assets;
  WindowOptions main_window;           // created hidden when the loop starts
  // The main window's web view is made only once join_web_view is called (the
  // setup hook arranges it), so that the window can show its panes first.
  bool main_web_view_later = false;
  std::string background = "#171717";  // window and web view until the page paints
  // Which framework commands a window may call: (command key, window label) -> allowed.
  std::function<bool(std::string_view command, std::string_view label)> grant;
  // The application icons as files of the package, and the icon every window
  // shows: a name in the icon theme, looked up first under the resource path.
  std::vector<std::string> icons;
  std::string icon_name;
  std::string icon_resource_path;
  // The updater plug-in's settings: the release feed and its minisign key.
  std::vector<std::string> update_endpoints;
  std::string update_public_key;
};

// The platform surface of one window beyond the portable Window interface,
// for the native panes and the probe.
class HostWindow : public Window {
 public:
  virtual GtkWindow* gtk_window() const = 0;
  virtual GtkWidget* pane_layer() const = 0;  // the GtkFixed under the web view
  virtual WebKitWebView* web_view() const = 0;  // null until it joined the window
  // Makes the window's web view, above the pane layer, and loads its page:
  // at once when WebKit is loaded, else once it is (loaded off the main
  // thread). Later calls do nothing.
  virtual void join_web_view() = 0;
  virtual bool alive() const = 0;
  virtual int scale_factor() const = 0;
  // Client-area position in screen pixels and size in logical pixels.
  virtual bool client_bounds(double* x, double* y, double* width, double* height) const = 0;
  virtual bool navigate(const std::string& url) = 0;
  virtual void set_web_view_transparent(bool transparent) = 0;
  virtual void begin_move() = 0;
};

class GtkHost : public App {
 public:
  GtkHost(AppConfig config, Hooks hooks);
  ~GtkHost() override;

  // Creates the main window (without its web view when asked), calls the
  // setup hook and runs the event loop.
  // Answers the exit code.
  int run();

  void add_framework_command(std::string key, FrameworkCommand command);

  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void emit_all(std::string_view event, const Json& payload) override;
  bool post_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  WindowPtr window(std::string_view label) const override;
  std::vector<WindowPtr> windows() const override;
  WindowPtr create_window(const WindowOptions& options, std::string* error) override;
  ChannelPtr channel(const Json& reference, const WindowPtr& window) override;
  void exit(int code) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The first thread that calls it becomes the main thread (before any window).
// False with `*error` set when the web view cannot run here.
bool gtk_platform_init(std::string* error);

}  // namespace tavik

#include "platform/gtk_app.h"

#include "platform/file_io.h"
#include "platform/page_backlog.h"
#include "platform/resize_edges.h"
#include "platform/process.h"
#include "platform/runtime_js.h"
#include "platform/unseen_bindings.h"
#include "platform/web_engine.h"
#include "platform/x11_windows.h"
#include "core/startup_trace.h"
#include "core/user_data.h"
#include "version.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>
#include <X11/Xlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/web_engine_calls.h"

namespace tavik {

namespace {

std::thread::id g_main_thread;

constexpr const char* kOrigin = "tavik://localhost/";

bool parse_rgba(const std::string& text, GdkRGBA* out) { return gdk_rgba_parse(out, text.c_str()); }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A WebKit feature by name, where this WebKit has it.
void set_web_feature(WebKitSettings* settings, std::string_view name, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (name == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

class GtkWindowHost;

struct GtkHost::Impl {
  GtkHost* host = nullptr;
  AppConfig config;
  Hooks hooks;
  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  int exit_code = 0;
  bool quitting = false;

  // Windows by creation order; only touched on the main thread.
  std::vector<std::shared_ptr<GtkWindowHost>> windows;
  mutable std::mutex windows_mutex;  // guards `windows` for readers on other threads

  // Work posted from other threads, run in order on the main thread.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool wake_pending = false;

  std::map<std::string, FrameworkCommand, std::less<>> framework;
  std::atomic<uint64_t> next_listener{1};

  void drain();
  void request_exit(std::optional<int> code);
  void window_destroyed(GtkWindowHost* w);
  void handle_message(GtkWindowHost* w, JSCValue* message, WebKitScriptMessageReply* reply);
  std::shared_ptr<GtkWindowHost> find(std::string_view label) const;
  std::shared_ptr<GtkWindowHost> build_window(const WindowOptions& o, std::string* error, bool web_view = true);
  WebKitWebContext* web_context();
};

// One answer to one page call. The reply object belongs to the main thread,
// so answers from other threads hop there first.
class PageReply : public Responder, public std::enable_shared_from_this<PageReply> {
 public:
  PageReply(GtkHost* host, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : host_(host), reply_(webkit_script_message_reply_ref(reply)), ctx_(web_cast<JSCContext>(g_object_ref(ctx), jsc_context_get_type)) {}
  ~PageReply() override {
    if (reply_) {
      // A call must never hang the page: an unanswered request is rejected.
      auto* reply = reply_;
      auto* ctx = ctx_;
      auto finish = [reply, ctx] {
        send(reply, ctx, R"({"err":"request dropped without an answer"})");
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      };
      host_->post_main(finish);
    } else {
      host_->post_main([ctx = ctx_] { g_object_unref(ctx); });
    }
  }
  void resolve(Json value) override { finish(Json{{"ok", std::move(value)}}); }
  void reject(std::string error) override { finish(Json{{"err", std::move(error)}}); }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& json) {
    JSCValue* v = jsc_value_new_string(ctx, json.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void finish(Json envelope) {
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    WebKitScriptMessageReply* reply;
    {
      std::lock_guard lock(mutex_);
      if (!reply_) return;
      reply = reply_;
      reply_ = nullptr;
    }
    JSCContext* ctx = web_cast<JSCContext>(g_object_ref(ctx_), jsc_context_get_type);
    host_->post_main([reply, ctx, text = std::move(text)] {
      send(reply, ctx, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }

  GtkHost* host_;
  std::mutex mutex_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

class GtkWindowHost : public HostWindow, public std::enable_shared_from_this<GtkWindowHost> {
 public:
  GtkWindowHost(GtkHost::Impl* impl, std::string label) : impl_(impl), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  GtkWindow* gtk_window() const override { return window_; }
  GtkWidget* pane_layer() const override { return fixed_; }
  WebKitWebView* web_view() const override { return view_; }
  bool alive() const override { return window_ != nullptr; }

  void close() override {
    // Queued, so the caller's answer goes out before the close is handled.
    if (!window_) return;
    auto self = shared_from_this();
    g_idle_add_once(
        [](gpointer data) {
          auto* w = static_cast<std::weak_ptr<GtkWindowHost>*>(data);
          if (auto s = w->lock(); s && s->window_) gtk_window_close(s->window_);
          delete w;
        },
        new std::weak_ptr<GtkWindowHost>(self));
  }
  void minimize() override {
    if (window_) gtk_window_minimize(window_);
  }
  void toggle_maximize() override {
    if (!window_) return;
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  }
  bool is_maximized() const override { return window_ && gtk_window_is_maximized(window_); }
  bool is_focused() const override { return window_ && gtk_window_is_active(window_); }
  void open_dev_tools() override {
    if (view_) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
  }
  void set_appearance(Appearance a) override {
    // GTK has one theme preference per process; the last window to ask wins.
    GtkSettings* s = gtk_settings_get_default();
    if (a == Appearance::Auto) gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
    else g_object_set(s, "gtk-application-prefer-dark-theme", a == Appearance::Dark, nullptr);
  }
  void set_background(double r, double g, double b, double a) override {
    if (!window_) return;
    GdkRGBA c{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
    background_ = c;
    apply_background();
  }
  void set_decorations(bool on) override {
    if (window_) gtk_window_set_decorated(window_, on);
  }
  void show() override {
    if (window_) gtk_window_present(window_);
  }
  void eval(std::string script) override {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  int scale_factor() const override { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1; }

  bool client_bounds(double* x, double* y, double* width, double* height) const override {
    if (!window_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    GdkDisplay* display = gdk_surface_get_display(surface);
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* xd = gdk_x11_display_get_xdisplay(display);
    ::Window xid = gdk_x11_surface_get_xid(surface);
    int rx = 0, ry = 0;
    ::Window child;
    if (!XTranslateCoordinates(xd, xid, DefaultRootWindow(xd), 0, 0, &rx, &ry, &child)) return false;
    int scale = scale_factor();
    *x = rx;
    *y = ry;
    *width = gtk_widget_get_width(GTK_WIDGET(window_)) * 1.0;
    *height = gtk_widget_get_height(GTK_WIDGET(window_)) * 1.0;
    // X coordinates are device pixels; GTK sizes are logical already.
    *x /= scale;
    *y /= scale;
    return true;
  }

  bool scale_factor_of(double* scale, std::string* error) const override {
    if (!window_) {
      if (error) *error = "the window is gone";
      return false;
    }
    *scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return true;
  }

  bool inner_position(double* x, double* y, std::string* error) const override {
    Display* d = nullptr;
    XID xid = 0;
    if (!x_window(&d, &xid, error)) return false;
    int rx = 0, ry = 0;
    if (!x11::root_position(d, xid, &rx, &ry, error)) return false;
    // The web view's corner inside the surface (a decorated window has a
    // title bar above it), in logical pixels.
    double sx = 0, sy = 0, vx = 0, vy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window_), &sx, &sy);
    if (view_) gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &vx, &vy);
    int scale = scale_factor();
    *x = rx + (sx + vx) * scale;
    *y = ry + (sy + vy) * scale;
    return true;
  }

  bool outer_rect(ScreenRect* rect, std::string* error) const override {
    Display* d = nullptr;
    XID xid = 0;
    if (!x_window(&d, &xid, error)) return false;
    x11::Rect r;
    if (!x11::outer_rect(d, xid, &r, error)) return false;
    *rect = ScreenRect{r.x, r.y, r.width, r.height};
    return true;
  }

  std::optional<bool> is_minimized() const override {
    Display* d = nullptr;
    XID xid = 0;
    if (!x_window(&d, &xid, nullptr)) return std::nullopt;
    return x11::minimized(d, xid);
  }

  std::optional<bool> is_visible() const override {
    if (!window_) return std::nullopt;
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || !gtk_widget_get_realized(GTK_WIDGET(window_))) return false;
    Display* d = nullptr;
    XID xid = 0;
    if (!x_window(&d, &xid, nullptr)) return std::nullopt;
    return x11::viewable(d, xid);
  }

  bool navigate(const std::string& url) override {
    if (!view_) return false;
    webkit_web_view_load_uri(view_, url.c_str());
    return true;
  }

  // The window's X display and id; false before it is realized.
  bool x_window(Display** d, XID* xid, std::string* error) const {
    if (!window_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) {
      if (error) *error = "the window is not on the screen";
      return false;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    GdkDisplay* display = gdk_surface_get_display(surface);
    if (!GDK_IS_X11_DISPLAY(display)) {
      if (error) *error = "screen coordinates need an X11 display";
      return false;
    }
    *d = gdk_x11_display_get_xdisplay(display);
    *xid = gdk_x11_surface_get_xid(surface);
    return true;
  }

  void set_web_view_transparent(bool transparent) override {
    transparent_ = transparent;
    apply_web_view_transparency();
  }

  void join_web_view() override {
    if (view_ || !window_ || joining_) return;
    joining_ = true;
    auto make = [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->window_) self->make_web_view();
    };
    if (web_engine_loaded()) return make();
    // WebKit loads on a thread of its own: keys typed at the first prompt
    // meanwhile are echoed at once.
    try {
      std::thread([host = impl_->host, make] {
        load_web_engine(nullptr);  // a failure is told when the view is made
        host->post_main(make);
      }).detach();
    } catch (const std::system_error&) {
      make();
    }
  }

  // Made once: a window shows its pane layer before its page is needed.
  void make_web_view() {
    if (view_ || !window_) return;
    WebKitWebContext* context = impl_->web_context();
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string runtime = replace_all(std::string(kRuntimeJs), "\"@LABEL@\"", Json(label_).dump());
    WebKitUserScript* script =
        webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A scrolled list or editor is painted with the page rather than as a
    // layer of its own: the first such layer makes the web process keep
    // buffers the size of the window (10 MiB at 1000x700, 20 at 1600x1000)
    // for as long as it runs, and scrolling is no slower for it.
    set_web_feature(settings, "AsyncOverflowScrolling", false);
    view_ = web_cast<WebKitWebView>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                         "settings", settings, nullptr), webkit_web_view_get_type);
    g_object_unref(settings);
    startup_mark("web-view");
    apply_web_view_transparency();
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    // Right above the pane layer, under the resize edges, which it would
    // otherwise take every press from.
    gtk_widget_insert_after(GTK_WIDGET(view_), overlay_, fixed_);

    // The view may hand its page's messages on after the window is gone, so
    // the handler is ours to disconnect then (release), on a manager we hold.
    ucm_ = ucm;
    message_handler_ = g_signal_connect(ucm, "script-message-with-reply-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       auto* w = static_cast<GtkWindowHost*>(self);
                       w->impl_->handle_message(w, msg, reply);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer)
                                                     -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // A window shown before its view had nothing to give the keyboard to.
    if (!gtk_window_get_focus(window_)) gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, url_.c_str());
  }

  void begin_move() override {
    if (!window_) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    GdkDisplay* display = gdk_surface_get_display(surface);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer || !GDK_IS_TOPLEVEL(surface)) return;
    double px = 0, py = 0;
    GdkModifierType buttons{};
    gdk_surface_get_device_position(surface, pointer, &px, &py, &buttons);
    // The page asks after the press; a click already released by then is no
    // drag, and the window manager would move the window until the next click.
    if (!(buttons & GDK_BUTTON1_MASK)) return;
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, px, py, GDK_CURRENT_TIME);
  }

  // Queues one call of the page's deliver function; all queued calls go out
  // in one evaluation at the end of this main-loop turn. `bytes` of channel
  // output, sent in that era of the backlog, are taken once the page has run it.
  void queue_item(Json item, size_t bytes = 0, uint64_t era = 0) {
    if (!view_) {
      backlog_->taken(bytes, era);
      return;
    }
    if (bytes > 0 && era == backlog_->era()) pending_bytes_ += bytes;
    pending_.push_back(std::move(item));
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    auto* weak = new std::weak_ptr<GtkWindowHost>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
          if (auto s = static_cast<std::weak_ptr<GtkWindowHost>*>(data)->lock()) s->flush();
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowHost>*>(data); });
  }

  void flush() {
    flush_scheduled_ = false;
    if (pending_.empty() || !view_) return;
    Json items = Json::array();
    for (auto& i : pending_) items.push_back(std::move(i));
    pending_.clear();
    std::string script = "window.__TAVIK_INTERNAL__&&window.__TAVIK_INTERNAL__.deliver(" +
                         items.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    const size_t bytes = std::exchange(pending_bytes_, 0);
    if (bytes == 0) {
      eval(std::move(script));
      return;
    }
    // Its channel output leaves the backlog once the page has run it (or
    // cannot: a failed evaluation answers too).
    struct Taken {
      std::shared_ptr<PageBacklog> backlog;
      size_t bytes;
      uint64_t era;
    };
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Taken> taken(static_cast<Taken*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(web_cast<WebKitWebView>(source, webkit_web_view_get_type), result, &error))
            g_object_unref(value);
          if (error) g_error_free(error);
          taken->backlog->taken(taken->bytes, taken->era);
        },
        new Taken{backlog_, bytes, backlog_->era()});
  }

  uint64_t generation() const { return generation_; }
  const std::shared_ptr<PageBacklog>& backlog() const { return backlog_; }

  void build(const WindowOptions& o, bool web_view) {
    // GTK owns the window; its destroy signal tells us when it is gone.
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window_, o.title.c_str());
    gtk_window_set_default_size(window_, o.width, o.height);
    gtk_window_set_decorated(window_, o.decorations);
    gtk_widget_add_css_class(GTK_WIDGET(window_), "tavik-window");
    parse_rgba(impl_->config.background, &background_);

    GtkWidget* overlay = gtk_overlay_new();
    fixed_ = gtk_fixed_new();
    gtk_widget_set_hexpand(fixed_, TRUE);
    gtk_widget_set_vexpand(fixed_, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), fixed_);

    overlay_ = overlay;
    // The web view would take every press at the window's edges.
    add_resize_edges(window_, GTK_OVERLAY(overlay));
    gtk_window_set_child(window_, overlay);
    // Files dropped on the window are the page's to place (onto a pane); taken
    // before the web view, which would open them.
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    g_signal_connect(drop, "drop", G_CALLBACK(on_file_drop), this);
    gtk_widget_add_controller(overlay, GTK_EVENT_CONTROLLER(drop));
    apply_background();

    g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    // The page owns focus moves: GTK's Ctrl+Tab and Tab keys on the window
    // would take the keyboard from the web view, so that the page misses
    // every second Ctrl+Tab.
    g_signal_connect(window_, "move-focus", G_CALLBACK(+[](GtkWindow* w, GtkDirectionType, gpointer) {
                       g_signal_stop_emission_by_name(w, "move-focus");
                     }),
                     nullptr);
    g_signal_connect(window_, "notify::default-width", G_CALLBACK(on_resize), this);
    g_signal_connect(window_, "notify::default-height", G_CALLBACK(on_resize), this);
    g_signal_connect(window_, "notify::maximized", G_CALLBACK(on_resize), this);

    url_ = o.url.find("://") != std::string::npos ? o.url : std::string(kOrigin) + o.url;
    if (web_view) make_web_view();
    if (o.visible) gtk_window_present(window_);
    startup_mark("window-built");
  }

  void release() {
    if (ucm_) {
      g_signal_handler_disconnect(ucm_, message_handler_);
      g_object_unref(ucm_);
      ucm_ = nullptr;
    }
    window_ = nullptr;
    view_ = nullptr;
    fixed_ = nullptr;
    overlay_ = nullptr;
    pending_.clear();
    pending_bytes_ = 0;
    backlog_->close();
  }

  GtkWindow* window_raw() const { return window_; }

 private:
  // A view over native panes is see-through, and so is its page until the
  // page's own script takes over: a pane drawn before the page loads shows at once.
  void apply_web_view_transparency() {
    if (!view_) return;
    GdkRGBA c = transparent_ ? GdkRGBA{0, 0, 0, 0} : background_;
    webkit_web_view_set_background_color(view_, &c);
    if (!transparent_ || see_through_page_) return;
    see_through_page_ = true;
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new("html, body { background: transparent !important; }",
                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_), sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  void apply_background() {
    if (!css_) {
      css_ = gtk_css_provider_new();
      gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_)),
                                                 GTK_STYLE_PROVIDER(css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    char* color = gdk_rgba_to_string(&background_);
    std::string css = "window.tavik-window.tavik-" + label_ + " { background-color: " + color + "; }";
    g_free(color);
    gtk_widget_add_css_class(GTK_WIDGET(window_), ("tavik-" + label_).c_str());
    gtk_css_provider_load_from_data(css_, css.c_str(), static_cast<gssize>(css.size()));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            web_cast<WebKitNavigationPolicyDecision>(decision, webkit_navigation_policy_decision_get_type));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    // The page lives on its own origin; it never navigates anywhere else.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (u.starts_with(kOrigin) || u == "tavik://localhost" || u == "about:blank")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<GtkWindowHost*>(self);
    static constexpr const char* kStages[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) startup_mark(kStages[event]);
    if (event == WEBKIT_LOAD_STARTED) {
      // Channels of the previous document must not reach the new one.
      ++w->generation_;
      w->pending_.clear();
      w->pending_bytes_ = 0;
      w->backlog_->restart();
    }
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    if (w->impl_->hooks.page_load) {
      const char* uri = webkit_web_view_get_uri(view);
      w->impl_->hooks.page_load(*w->impl_->host, w->label_,
                                event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished, uri ? uri : "");
    }
  }

  // A web process that ends (killed, or crashed by the engine) would leave the
  // window frozen with its sessions living on unseen: load the page again,
  // and it adopts the window's sessions as a detached window's page does. A
  // page that keeps crashing right away is given up after a few tries.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<GtkWindowHost*>(self);
    // What it had on its way will never be run.
    w->pending_bytes_ = 0;
    w->backlog_->restart();
    if (w->impl_->hooks.page_load) {
      const char* uri = webkit_web_view_get_uri(view);
      w->impl_->hooks.page_load(*w->impl_->host, w->label_, PageLoad::Ended, uri ? uri : "");
    }
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !w->window_) return;
    const gint64 now = g_get_monotonic_time();
    if (now - w->crash_window_start_ > 60 * G_USEC_PER_SEC) {
      w->crash_window_start_ = now;
      w->crashes_ = 0;
    }
    if (++w->crashes_ > 3) {
      std::fprintf(stderr, "[tavik] the page of %s keeps ending; not loading it again\n", w->label_.c_str());
      return;
    }
    std::fprintf(stderr, "[tavik] the page of %s ended (%s); loading it again\n", w->label_.c_str(),
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
    webkit_web_view_reload(view);
  }

  static gboolean on_close_request(GtkWindow*, gpointer self) {
    auto* w = static_cast<GtkWindowHost*>(self);
    WindowEvent ev{WindowEventKind::CloseRequested};
    if (w->impl_->hooks.window_event) w->impl_->hooks.window_event(*w->impl_->host, w->shared_from_this(), ev);
    return ev.prevent ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
 static_cast<GtkWindowHost*>(self)->impl_->window_destroyed(
      static_cast<GtkWindowHost*>(self)); }

  static void on_active(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkWindowHost*>(self);
    if (!w->window_) return;
    WindowEvent ev{gtk_window_is_active(w->window_) ? WindowEventKind::Focused : WindowEventKind::Unfocused};
    if (w->impl_->hooks.window_event) w->impl_->hooks.window_event(*w->impl_->host, w->shared_from_this(), ev);
  }

  // "webview/file-drop" {paths, position}: local paths only, the position in
  // device pixels as the page expects it.
  static gboolean on_file_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer self) {
    auto* w = static_cast<GtkWindowHost*>(self);
    if (!G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
    Json paths = Json::array();
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    GSList* files = gdk_file_list_get_files(list);
    for (GSList* f = files; f; f = f->next) {
      if (char* path = g_file_get_path(G_FILE(f->data))) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_slist_free(files);
    if (paths.empty()) return FALSE;
    const int scale = w->scale_factor();
    w->impl_->host->emit_to(w->label_, "webview/file-drop",
                            Json{{"paths", paths}, {"position", Json{{"x", x * scale}, {"y", y * scale}}}});
    return TRUE;
  }

  static void on_resize(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkWindowHost*>(self);
    if (!w->window_) return;
    WindowEvent ev{WindowEventKind::Resized};
    if (w->impl_->hooks.window_event) w->impl_->hooks.window_event(*w->impl_->host, w->shared_from_this(), ev);
  }

  GtkHost::Impl* impl_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string url_;  // the page the view loads when it joins
  WebKitUserContentManager* ucm_ = nullptr;
  gulong message_handler_ = 0;
  GtkCssProvider* css_ = nullptr;
  GdkRGBA background_{0.09f, 0.09f, 0.09f, 1.0f};
  bool joining_ = false;           // the view is on its way
  bool transparent_ = false;       // native panes lie under the view
  bool see_through_page_ = false;  // the page's own background is kept off
  std::vector<Json> pending_;
  size_t pending_bytes_ = 0;  // the channel output among them
  std::shared_ptr<PageBacklog> backlog_ = std::make_shared<PageBacklog>();
  gint64 crash_window_start_ = 0;  // when the count of recent page crashes began
  int crashes_ = 0;
  bool flush_scheduled_ = false;
  uint64_t generation_ = 0;

  friend struct GtkHost::Impl;
};

// A page's output channel: numbered messages to one document of one window.
class PageChannel : public Channel {
 public:
  PageChannel(GtkHost* host, std::weak_ptr<GtkWindowHost> window, std::shared_ptr<PageBacklog> backlog,
              uint64_t generation, int64_t id)
      : host_(host), window_(std::move(window)), backlog_(std::move(backlog)), generation_(generation), id_(id) {}
  void send(const Json& message) override {
    const size_t bytes = text_bytes(message);
    const uint64_t era = backlog_->add(bytes);
    uint64_t index = next_.fetch_add(1);
    host_->post_main([w = window_, backlog = backlog_, gen = generation_, id = id_, index, message, bytes, era] {
      auto s = w.lock();
      if (!s || s->generation() != gen) {
        backlog->taken(bytes, era);
        return;
      }
      s->queue_item(Json::array({"c", id, index, message}), bytes, era);
    });
  }
  bool wait_room(std::chrono::milliseconds at_most) override { return backlog_->wait_room(at_most); }
  bool open() const override {
    auto s = window_.lock();
    return s && s->generation() == generation_;
  }

 private:
  // The text a message carries, which is what the backlog counts.
  static size_t text_bytes(const Json& m) {
    if (m.is_string()) return m.get_ref<const std::string&>().size();
    size_t n = 0;
    if (m.is_structured())
      for (const auto& v : m) n += text_bytes(v);
    return n;
  }

  GtkHost* host_;
  std::weak_ptr<GtkWindowHost> window_;
  std::shared_ptr<PageBacklog> backlog_;
  uint64_t generation_;
  int64_t id_;
  std::atomic<uint64_t> next_{0};
};

std::shared_ptr<GtkWindowHost> GtkHost::Impl::find(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  for (auto& w : windows)
    if (w->label() == label) return w;
  return nullptr;
}

void GtkHost::Impl::drain() {
  for (;;) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        wake_pending = false;
        return;
      }
      jobs.swap(queue);
    }
    for (auto& j : jobs) j();
  }
}

void GtkHost::Impl::request_exit(std::optional<int> code) {
  RunEvent ev{code};
  if (hooks.run_event) hooks.run_event(*host, ev);
  if (ev.prevent) return;
  exit_code = code.value_or(0);
  quitting = true;
  if (loop) g_main_loop_quit(loop);
}

void GtkHost::Impl::window_destroyed(GtkWindowHost* w) {
  std::shared_ptr<GtkWindowHost> keep;
  {
    std::lock_guard lock(windows_mutex);
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if (it->get() == w) {
        keep = *it;
        windows.erase(it);
        break;
      }
    }
  }
  if (!keep) return;
  WindowEvent ev{WindowEventKind::Destroyed};
  if (hooks.window_event) hooks.window_event(*host, keep, ev);
  keep->release();
  bool none_left;
  {
    std::lock_guard lock(windows_mutex);
    none_left = windows.empty();
  }
  if (none_left && !quitting) request_exit(std::nullopt);
}

namespace {

// Where a window of this size placed at `at` (logical pixels) lies inside the
// work area of the monitor its centre is on, or of the monitor nearest to it:
// moved in from every edge it would cross, to the area's top left corner when
// larger than the area.
std::pair<int, int> inside_work_area(GdkDisplay* display, std::pair<int, int> at, int width, int height) {
  const long cx = at.first + width / 2, cy = at.second + height / 2;
  GListModel* monitors = gdk_display_get_monitors(display);
  std::optional<GdkRectangle> best;
  long best_distance = 0;
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* m = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle geometry{}, area{};
    gdk_monitor_get_geometry(m, &geometry);
    area = geometry;
    if (GDK_IS_X11_MONITOR(m)) gdk_x11_monitor_get_workarea(m, &area);
    g_object_unref(m);
    auto off = [](long v, long from, long size) { return v < from ? from - v : v >= from + size ? v - (from + size - 1) : 0; };
    long dx = off(cx, geometry.x, geometry.width), dy = off(cy, geometry.y, geometry.height);
    long distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = area;
      best_distance = distance;
    }
  }
  if (!best || best->width <= 0 || best->height <= 0) return at;
  int x = std::max(std::min(at.first, best->x + best->width - width), best->x);
  int y = std::max(std::min(at.second, best->y + best->height - height), best->y);
  return {x, y};
}

}  // namespace

std::shared_ptr<GtkWindowHost> GtkHost::Impl::build_window(const WindowOptions& o, std::string* error,
                                                            bool web_view) {
  if (find(o.label)) {
    if (error) *error = "a window with the label `" + o.label + "` already exists";
    return nullptr;
  }
  auto w = std::make_shared<GtkWindowHost>(this, o.label);
  {
    std::lock_guard lock(windows_mutex);
    windows.push_back(w);
  }
  w->build(o, web_view);
  if (o.position) {
    // GTK 4 cannot place a window; X11 can once the window exists.
    GtkWindow* gw = w->gtk_window();
    if (gtk_widget_get_realized(GTK_WIDGET(gw))) {
      GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gw));
      GdkDisplay* display = gdk_surface_get_display(surface);
      if (GDK_IS_X11_DISPLAY(display)) {
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
        auto [x, y] = inside_work_area(display, *o.position, o.width, o.height);
        x11::move_to(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale, y * scale);
      }
    }
  }
  return w;
}

void GtkHost::Impl::handle_message(GtkWindowHost* w, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto responder = std::make_shared<PageReply>(host, reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) {
    responder->reject("malformed request");
    return;
  }
  char* text = jsc_value_to_string(message);
  Json msg = Json::parse(text, nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    responder->reject("malformed request");
    return;
  }
  if (!w->alive() || !w->web_view()) {
    responder->reject("the window is gone");
    return;
  }
  // Only the application's own document may call.
  const char* uri = webkit_web_view_get_uri(w->web_view());
  if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
    responder->reject("calls are accepted only from the application's own pages");
    return;
  }
  std::string cmd = msg["cmd"].get<std::string>();
  WindowPtr window = w->shared_from_this();
  if (cmd.starts_with("plugin:")) {
    if (!config.grant || !config.grant(cmd, w->label())) {
      responder->reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    auto it = framework.find(cmd);
    if (it == framework.end()) {
      responder->reject("Command " + cmd + " not found");
      return;
    }
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    it->second(*host, window, args, responder);
    return;
  }
  std::optional<Json> body;
  if (!msg.contains("bytes")) body = msg.contains("args") ? msg["args"] : Json::object();
  std::string name = cmd;
  bool handled = hooks.command && hooks.command(*host, Request{std::move(cmd), std::move(body), window, responder});
  if (!handled) responder->reject("Command " + name + " not found");
}

// Made with the first web view: the window and its panes come first.
WebKitWebContext* GtkHost::Impl::web_context() {
  if (context) return context;
  context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tavik");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavik");
  webkit_web_context_register_uri_scheme(
      context, "tavik",
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        startup_mark("first-asset");
        auto asset = serve_asset(impl->config.assets, path ? path : "/");
        if (!asset) {
          GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
          webkit_uri_scheme_request_finish_error(request, err);
          g_error_free(err);
          return;
        }
        auto* body = new std::string(std::move(asset->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
        webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
        if (auto policy = content_security_policy_for(*asset)) {
          SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
          soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
          webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        }
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      this, nullptr);

  startup_mark("web-context");
  return context;
}

GtkHost::GtkHost(AppConfig config, Hooks hooks) : impl_(std::make_unique<Impl>()) {
  impl_->host = this;
  impl_->config = std::move(config);
  impl_->hooks = std::move(hooks);

  add_framework_command("plugin:event|listen", [](App&, const WindowPtr&, const Json&, const ResponderPtr& r) {
    static std::atomic<uint64_t> next{1};
    r->resolve(next.fetch_add(1));
  });
  add_framework_command("plugin:event|unlisten",
                        [](App&, const WindowPtr&, const Json&, const ResponderPtr& r) { r->resolve(nullptr); });
  add_framework_command("plugin:event|emit", [](App& app, const WindowPtr&, const Json& a, const ResponderPtr& r) {
    if (!a.contains("event") || !a["event"].is_string()) return r->reject("invalid args `event` for command `emit`");
    app.emit_all(a["event"].get<std::string>(), a.value("payload", Json()));
    r->resolve(nullptr);
  });
  add_framework_command("plugin:event|emit_to", [](App& app, const WindowPtr&, const Json& a, const ResponderPtr& r) {
    if (!a.contains("event") || !a["event"].is_string()) return r->reject("invalid args `event` for command `emit_to`");
    if (!a.contains("target") || !a["target"].is_string())
      return r->reject("invalid args `target` for command `emit_to`");
    app.emit_to(a["target"].get<std::string>(), a["event"].get<std::string>(), a.value("payload", Json()));
    r->resolve(nullptr);
  });
  add_framework_command("plugin:window|start_dragging",
                        [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
                          static_cast<HostWindow&>(*w).begin_move();
                          r->resolve(nullptr);
                        });
  add_framework_command("plugin:window|internal_toggle_maximize",
                        [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
                          w->toggle_maximize();
                          r->resolve(nullptr);
                        });
  add_framework_command("plugin:window|is_maximized", [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
    r->resolve(w->is_maximized());
  });
  add_framework_command("plugin:window|is_focused", [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
    r->resolve(w->is_focused());
  });
  add_framework_command("plugin:window|scale_factor", [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
    r->resolve(static_cast<double>(static_cast<HostWindow&>(*w).scale_factor()));
  });
  add_framework_command("plugin:window|inner_size", [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
    double x, y, width, height;
    auto& hw = static_cast<HostWindow&>(*w);
    if (!hw.client_bounds(&x, &y, &width, &height)) return r->reject("window size unavailable");
    int s = hw.scale_factor();
    r->resolve(Json{{"width", static_cast<int64_t>(width * s)}, {"height", static_cast<int64_t>(height * s)}});
  });
  add_framework_command("plugin:webview|internal_toggle_devtools",
                        [](App&, const WindowPtr& w, const Json&, const ResponderPtr& r) {
                          w->open_dev_tools();
                          r->resolve(nullptr);
                        });
  add_framework_command("plugin:app|version",
                        [](App&, const WindowPtr&, const Json&, const ResponderPtr& r) { r->resolve(TAVIK_VERSION); });
  add_framework_command("plugin:app|name",
                        [](App&, const WindowPtr&, const Json&, const ResponderPtr& r) { r->resolve("Tavik"); });
}

GtkHost::~GtkHost() = default;

void GtkHost::add_framework_command(std::string key, FrameworkCommand command) {
  impl_->framework[std::move(key)] = std::move(command);
}

namespace {

// Room for the web sandbox's files and sockets, with some to spare.
constexpr unsigned long long kRuntimeRoom = 1ull << 20;

// Whether files can be made in `dir`, or in the nearest folder above it that
// exists (the folders between are made as needed): writable, with room and
// free inodes. A full or read-only home fails here.
bool folder_takes_files(std::string dir) {
  while (!dir.empty() && ::access(dir.c_str(), F_OK) != 0) {
    const auto slash = dir.find_last_of('/');
    dir = slash == std::string::npos || slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
  struct statvfs fs {};
  if (dir.empty() || ::access(dir.c_str(), W_OK | X_OK) != 0 || ::statvfs(dir.c_str(), &fs) != 0) return false;
  if (static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kRuntimeRoom) return false;
  return fs.f_files == 0 || fs.f_favail >= 16;  // some filesystems count no inodes
}

// WebKit's sandbox keeps files and sockets in the user's runtime folder
// (XDG_RUNTIME_DIR, else the cache folder in the home) and ends the program
// when it cannot write them there. Where that folder cannot take them (a full
// or read-only home), the web view gets a private temporary one.
bool place_web_runtime_folder(std::string* error) {
  std::string runtime;
  const bool set_by_user = env_text("XDG_RUNTIME_DIR", &runtime) && !runtime.empty();
  if (!set_by_user) {
    std::string cache, home;
    if (!env_text("XDG_CACHE_HOME", &cache) || !cache.starts_with("/"))
      cache = (env_text("HOME", &home) && !home.empty() ? home : std::string(g_get_home_dir())) + "/.cache";
    runtime = cache;
  }
  if (folder_takes_files(runtime)) return true;
  if (set_by_user) {
    // Only the sandbox needs the folder.
    if (std::string off; env_text("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", &off) && !off.empty()) return true;
    *error = "the runtime folder " + runtime +
             " (XDG_RUNTIME_DIR) cannot take the web view's files: it is full, read-only or not ours";
    return false;
  }
  std::string why;
  auto dir = private_temp_dir("tavik-runtime", &why);
  if (!dir || !folder_takes_files(*dir)) {
    *error = runtime + " cannot take the web view's files (full, read-only or not ours), and neither can a "
             "temporary folder" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  std::fprintf(stderr, "[tavik] %s cannot take the web view's files (full, read-only or not ours); using %s\n",
               runtime.c_str(), dir->c_str());
  set_own_environment_variable("XDG_RUNTIME_DIR", *dir);
  return true;
}

}  // namespace

bool gtk_platform_init(std::string* error) {
  g_main_thread = std::this_thread::get_id();
  if (!place_web_runtime_folder(error)) return false;
  // Cross-window drags and window placement need global coordinates.
  gdk_set_allowed_backends("x11");
  // Mesa's software rasterizer starts a thread per core; during a flood they
  // take the cores that the pty, its reader and the parser need, and output
  // slows down. Half the cores, two to four, keeps 30 frames a second. Other
  // drivers do not read this.
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned threads = std::clamp(cores / 2, 2u, 4u);
  set_own_environment_variable("LP_NUM_THREADS", std::to_string(threads));
  // The web process paints the page with Skia on the processor rather than
  // through GL (still composited by GL, so transparency over the panes stays
  // exact). On software GL its painting threads' GL contexts held about 40 MiB
  // and were no faster. Read by the web process, which inherits it.
  set_own_environment_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  // GTK in the web process opens the display as ours does, and GTK 4.8 then
  // makes a GL context there that nothing draws with (3 MiB and a software
  // rasterizer's threads); WebKit composites through its own EGL display.
  // The variable is made now, before any thread, and given its value once
  // our own GTK has read it (see GtkHost::run).
  set_own_environment_variable("GDK_DEBUG", "");
  return true;
}

int GtkHost::run() {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "[tavik] cannot open a display\n");
    return 101;
  }
  startup_mark("gtk-init");
  keep_unseen_bindings_inert();
  // For the processes started from now on: WebKit's.
  change_own_environment_variable("GDK_DEBUG", "gl-disable");
  if (!impl_->config.icon_name.empty()) {
    if (GdkDisplay* display = gdk_display_get_default(); display && !impl_->config.icon_resource_path.empty())
      gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display),
                                       impl_->config.icon_resource_path.c_str());
    gtk_window_set_default_icon_name(impl_->config.icon_name.c_str());
  }
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  std::string error;
  WindowOptions main = impl_->config.main_window;
  if (!impl_->build_window(main, &error, !impl_->config.main_web_view_later)) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
    return 101;
  }
  if (impl_->hooks.setup) impl_->hooks.setup(*this);
  startup_mark("setup");
  if (!impl_->quitting) g_main_loop_run(impl_->loop);
  return impl_->exit_code;
}

void GtkHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  post_main([this, label = std::string(label), item = Json::array({"e", event, payload})]() mutable {
    if (auto w = impl_->find(label)) w->queue_item(std::move(item));
  });
}

void GtkHost::emit_all(std::string_view event, const Json& payload) {
  post_main([this, item = Json::array({"e", event, payload})] {
    std::vector<std::shared_ptr<GtkWindowHost>> all;
    {
      std::lock_guard lock(impl_->windows_mutex);
      all = impl_->windows;
    }
    for (auto& w : all) w->queue_item(item);
  });
}

bool GtkHost::on_main_thread() const { return std::this_thread::get_id() == g_main_thread; }

bool GtkHost::post_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  bool wake;
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue.push_back(std::move(work));
    wake = !impl_->wake_pending;
    impl_->wake_pending = true;
  }
  if (wake) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
  }
  return true;
}

WindowPtr GtkHost::window(std::string_view label) const { return impl_->find(label); }

std::vector<WindowPtr> GtkHost::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  return {impl_->windows.begin(), impl_->windows.end()};
}

WindowPtr GtkHost::create_window(const WindowOptions& options, std::string* error) {
  return impl_->build_window(options, error);
}

ChannelPtr GtkHost::channel(const Json& reference, const WindowPtr& window) {
  if (!window || !reference.is_object()) return nullptr;
  auto it = reference.find("__channel");
  if (it == reference.end() || !it->is_number_integer()) return nullptr;
  auto w = std::dynamic_pointer_cast<GtkWindowHost>(window);
  if (!w) return nullptr;
  return std::make_shared<PageChannel>(this, w, w->backlog(), w->generation(), it->get<int64_t>());
}

void GtkHost::exit(int code) {
  post_main([this, code] { impl_->request_exit(code); });
}

}  // namespace tavik

/*
 * Keeps a record for each pane id and gives a visible pane a GtkGLArea inside a layer widget of
 * its window, where frames are drawn from the engine's snapshots. A placement arrives through
 * post_main, goes through place_native_pane and ensure_pane_window to sync_surface, and ends in a
 * queued frame that on_area_render draws. The window and visibility maps are shared by nearly all
 * of it without a lock, so they belong to the main thread; the frame counter is atomic and can be
 * read elsewhere. PaneSurfaces::prepare has to succeed for a window before create, because create
 * looks up the layer that prepare attached.
 */
#include "gl_overlay_win.h"

#include "core/key_trace.h"
#include "core/startup_trace.h"
#include "early_pane.h"
#include "pane_engine.h"
#include "pane_ime.h"
#include "platform/gtk_app.h"
#include "platform/memory.h"
#include "render/gl_renderer.h"
#include "render/sprite_font.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

namespace tavik {

// ---- the pane layer: a widget that takes no room of its own ----
//
// A GtkFixed measures its children, so panes sized to the page's slots
// would become the window's minimum size and keep it from shrinking. The
// layer reports no size and places each pane at its rectangle itself.

struct PaneArea {
  std::string pane_id;
  // Relative to the layer, in logical pixels. It stays at one pixel by one until
  // GtkPaneSurface::place writes it, and the layer's next allocation reads it.
  GdkRectangle rect{0, 0, 1, 1};
};

}  // namespace tavik

extern "C" {
G_DECLARE_FINAL_TYPE(TavikPaneLayer, tavik_pane_layer, TAVIK, PANE_LAYER, GtkWidget)
}

struct _TavikPaneLayer {
  GtkWidget parent_instance;
};

G_DEFINE_FINAL_TYPE(TavikPaneLayer, tavik_pane_layer, GTK_TYPE_WIDGET)

static void tavik_pane_layer_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                                     int* minimum_baseline, int* natural_baseline) {
  *minimum = 0;
  *natural = 0;
  *minimum_baseline = -1;
  *natural_baseline = -1;
}

// Each child gets exactly the rectangle stored on it, whatever size the layer itself was given, so
// a pane may reach past the layer's own bounds.
static void tavik_pane_layer_size_allocate(GtkWidget* widget, int, int, int) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    auto* area = static_cast<tavik::PaneArea*>(g_object_get_data(G_OBJECT(child), "tavik-pane"));
    if (!area) continue;
    GtkRequisition unused;
    // GTK expects a widget to be measured before it is allocated and may warn otherwise. The
    // result is thrown away because the page decides the size.
    gtk_widget_get_preferred_size(child, &unused, nullptr);
    gtk_widget_size_allocate(child, &area->rect, -1);
  }
}

// A GTK 4 widget must let go of its children before it is finalized. A GtkPaneSurface holds its
// own reference to its area, so the area outlives this loop without a parent, which is what
// alive() tests.
static void tavik_pane_layer_dispose(GObject* object) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
  G_OBJECT_CLASS(tavik_pane_layer_parent_class)->dispose(object);
}

static void tavik_pane_layer_class_init(TavikPaneLayerClass* klass) {
  GTK_WIDGET_CLASS(klass)->measure = tavik_pane_layer_measure;
  GTK_WIDGET_CLASS(klass)->size_allocate = tavik_pane_layer_size_allocate;
  G_OBJECT_CLASS(klass)->dispose = tavik_pane_layer_dispose;
}

// Pointer events pass the layer by, so the panes never take clicks or scrolling meant for the
// page.
static void tavik_pane_layer_init(TavikPaneLayer* self) { gtk_widget_set_can_target(GTK_WIDGET(self), FALSE); }

namespace tavik {

namespace {

// Relaxed order is enough: the number is only a count, and no other data is published through it.
std::atomic<uint64_t> g_frames{0};

// ---- main-thread state ----

// A pane window keeps its surface only while it is shown: a hidden pane's
// GL context, framebuffer and GPU state go with its surface, and a new one is
// made (and drawn from the engine at once) when it is shown again.
struct PaneWindow {
  double x = 0, y = 0, width = 0, height = 0;  // CSS pixels, as last sent
  // The label and the window are both compared at each placement. A window rebuilt under the same
  // label still counts as a different one.
  std::string window_label;
  // Weak, so that a pane record doesn't keep a closed window alive. It is locked again when a
  // surface has to be made.
  std::weak_ptr<Window> window;
  std::unique_ptr<PaneSurface> surface;  // null while hidden
};

// std::less<> lets a string_view be looked up without building a string first.
std::map<std::string, PaneWindow, std::less<>>& pane_windows() {
  static std::map<std::string, PaneWindow, std::less<>> map;
  return map;
}

// Kept apart from the pane windows because a pane can be hidden before it is first placed. The
// entry then waits here, and ensure_pane_window makes the record without a surface.
std::map<std::string, bool, std::less<>>& pane_visibility() {
  static std::map<std::string, bool, std::less<>> map;
  return map;
}

// ---- GTK surfaces ----

GtkCssProvider* g_backdrop_css = nullptr;

// Does nothing until prepare has made the provider. A colour set before that isn't lost, since
// prepare calls this again right after making it.
void load_backdrop_css() {
  if (!g_backdrop_css) return;
  const OverlayHost& o = overlay_host();
  // Clamped, then cut rather than rounded: 0.09 gives 22.95 and so 22. The clamp also holds a
  // channel to three digits, which keeps the rule text within the buffer.
  auto channel = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * 255.0); };
  char css[160];
  // Under the backdrop the window's own background is never seen: not
  // drawing it spares the compositor a pass over the window every frame.
  std::snprintf(css, sizeof css,
                ".tavik-pane-backdrop { background-color: rgb(%d, %d, %d); } "
                "window.tavik-window.tavik-under-backdrop { background: none; }",
                channel(o.backdrop_r), channel(o.backdrop_g), channel(o.backdrop_b));
  // Reloading restyles the whole window: only a new colour is worth it.
  static std::string loaded;
  if (loaded == css) return;
  loaded = css;
  gtk_css_provider_load_from_data(g_backdrop_css, css, -1);
}

// Draws one frame of one pane. GTK calls it with the area's framebuffer bound, and data is the
// PaneArea that the area owns.
gboolean on_area_render(GtkGLArea* area, GdkGLContext*, gpointer data) {
  auto* pane = static_cast<PaneArea*>(data);
  if (gtk_gl_area_get_error(area)) return TRUE;
  // Widget sizes are logical, while the renderer is given device pixels: a width of 800 at scale 2
  // becomes 1600.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
  const float w = static_cast<float>(gtk_widget_get_width(GTK_WIDGET(area)) * scale);
  const float h = static_cast<float>(gtk_widget_get_height(GTK_WIDGET(area)) * scale);
  if (render_pane_frame(pane->pane_id, pane_render_snapshot(pane->pane_id, w, h), backdrop_rgb())) {
    // Glyphs were left for later frames; a render queued from inside this one would be dropped.
    g_idle_add_once(
        [](gpointer data) {
          auto* widget = static_cast<GtkWidget*>(data);
          // The pane may have been hidden or disposed before the idle call ran. The reference
          // taken when queueing keeps the widget valid for this test, and it is dropped just
          // below.
          if (gtk_widget_get_realized(widget)) gtk_gl_area_queue_render(GTK_GL_AREA(widget));
          g_object_unref(widget);
        },
        g_object_ref(area));
  }
  g_frames.fetch_add(1, std::memory_order_relaxed);
  key_trace(pane->pane_id, KeyStage::Drawn);
  pane_frame_drawn(pane->pane_id);
  if (key_trace_on()) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(area));
    // The panes of a window share its frame clock. The mark left on the clock makes the first
    // traced pane connect the handlers and keeps the others from connecting them again, which
    // would report each frame several times.
    if (clock && !g_object_get_data(G_OBJECT(clock), "tavik-key-trace")) {
      g_object_set_data(G_OBJECT(clock), "tavik-key-trace", clock);
      g_signal_connect(clock, "before-paint",
                       G_CALLBACK(+[](GdkFrameClock*, gpointer) { key_trace_frame_began(); }), nullptr);
      g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) { key_trace_painted(); }),
                       nullptr);
    }
  }
  // One flag for all panes. Until some engine has had output, each frame passes through this block
  // again; afterwards it costs a single test.
  static bool prompt_drawn = false;
  if (!prompt_drawn) {
    startup_mark("first-frame");
    // The first frame drawn after the engine took output shows the prompt.
    // (Not the trace's own record: that is kept only when tracing.)
    if (any_engine_output()) {
      startup_mark("prompt-frame");
      prompt_drawn = true;
      release_freed_memory_later(1);
      early_prompt_drawn();
    }
  }
  return TRUE;
}

void on_area_realize(GtkGLArea* area, gpointer data) {
  auto* pane = static_cast<PaneArea*>(data);
  // The area's error is only meaningful once its context has been made current. A failure is
  // logged here, and on_area_render then leaves the area undrawn.
  gtk_gl_area_make_current(area);
  if (GError* e = gtk_gl_area_get_error(area))
    std::fprintf(stderr, "[native-pane] GL context failed for %s: %s\n", pane->pane_id.c_str(), e->message);
}

void on_area_unrealize(GtkGLArea* area, gpointer data) {
  auto* pane = static_cast<PaneArea*>(data);
  // This handler runs before GTK's own unrealize step, so the context still exists and the pane's
  // GL objects can be deleted in it. The second argument tells whether that context is usable, the
  // third whether any pane window is left that needs the shared objects.
  gtk_gl_area_make_current(area);
  dispose_pane_gpu(pane->pane_id, gtk_gl_area_get_error(area) == nullptr, !pane_windows().empty());
}

// The panes of a window draw with one GL context, the layer's: a context of
// its own would make each pane pay for the rasterizer's per-context state
// (megabytes with llvmpipe). Each area still has its own framebuffer in it,
// and the panes' frames are drawn one after another on the main thread.
GdkGLContext* on_area_create_context(GtkGLArea* area, gpointer) {
  GtkWidget* layer = gtk_widget_get_parent(GTK_WIDGET(area));
  // The first area to be realized in a layer makes the context, and later ones take another
  // reference to it. The signal hands its result over to the area, hence the g_object_ref.
  if (auto* shared = layer ? static_cast<GdkGLContext*>(g_object_get_data(G_OBJECT(layer), "tavik-gl-context")) : nullptr)
    return GDK_GL_CONTEXT(g_object_ref(shared));
  GtkNative* native = gtk_widget_get_native(GTK_WIDGET(area));
  GError* error = nullptr;
  GdkGLContext* context = native ? gdk_surface_create_gl_context(gtk_native_get_surface(native), &error) : nullptr;
  if (context) {
    // The version has to be set before the context is realized; it can't be changed afterwards.
    gdk_gl_context_set_required_version(context, 3, 3);
    // A failed realize clears the context, so both kinds of failure go through the one error
    // branch below.
    if (!gdk_gl_context_realize(context, &error)) g_clear_object(&context);
  }
  if (!context) {
    // The area keeps a copy of the error, so the local one is still ours to free.
    if (error) gtk_gl_area_set_error(area, error);
    g_clear_error(&error);
    return nullptr;
  }
  // The layer holds a reference of its own. The context therefore survives when the last pane is
  // hidden, and the next pane shown reuses it.
  if (layer)
    g_object_set_data_full(G_OBJECT(layer), "tavik-gl-context", g_object_ref(context), g_object_unref);
  return context;
}

// Holds a strong reference to its area, while the layer holds another as the parent. When the
// window goes first, the object stays valid but no longer alive(), and ensure_pane_window replaces
// it at the next placement.
class GtkPaneSurface : public PaneSurface {
 public:
  GtkPaneSurface(GtkWidget* layer, const std::string& pane_id) : layer_(layer) {
    area_ = gtk_gl_area_new();
    // A new widget's reference is floating. Sinking it makes it ours, to be matched by the unref
    // in the destructor.
    g_object_ref_sink(area_);
    auto* pane = new PaneArea{pane_id};
    // The area owns the PaneArea and frees it when it is finalized. The signal handlers below
    // receive the same pointer, which stays valid for as long as they can be called.
    g_object_set_data_full(G_OBJECT(area_), "tavik-pane", pane, [](gpointer p) { delete static_cast<PaneArea*>(p); });
    GtkGLArea* gl = GTK_GL_AREA(area_);
    gtk_gl_area_set_required_version(gl, 3, 3);
    gtk_gl_area_set_has_depth_buffer(gl, FALSE);
    gtk_gl_area_set_has_stencil_buffer(gl, FALSE);
    gtk_widget_set_can_target(area_, FALSE);
    gtk_widget_set_can_focus(area_, FALSE);
    g_signal_connect(area_, "create-context", G_CALLBACK(on_area_create_context), nullptr);
    g_signal_connect(area_, "render", G_CALLBACK(on_area_render), pane);
    g_signal_connect(area_, "realize", G_CALLBACK(on_area_realize), pane);
    g_signal_connect(area_, "unrealize", G_CALLBACK(on_area_unrealize), pane);
    // GTK 4 widgets start out visible. Hiding the area before it gets a parent keeps it from
    // appearing at its one-pixel starting rectangle; sync_surface shows it once it is placed.
    gtk_widget_set_visible(area_, FALSE);
    gtk_widget_set_parent(area_, layer_);
  }
  // Unparenting unrealizes the area: its context, framebuffer and textures
  // are freed, and with them the pane's GPU state (on_area_unrealize).
  ~GtkPaneSurface() override {
    // The parent is already gone if the layer was disposed first, and unparenting again would be
    // an error.
    if (gtk_widget_get_parent(area_)) gtk_widget_unparent(area_);
    g_object_unref(area_);
  }
  // An unchanged rectangle costs no layout pass, so callers may place a pane as often as they
  // like.
  void place(const DeviceRect& r) override {
    auto* pane = static_cast<PaneArea*>(g_object_get_data(G_OBJECT(area_), "tavik-pane"));
    GdkRectangle rect{r.x, r.y, r.w, r.h};
    if (pane->rect.x == rect.x && pane->rect.y == rect.y && pane->rect.width == rect.width &&
        pane->rect.height == rect.height)
      return;
    pane->rect = rect;
    // Only the stored rectangle has changed so far. The parent's size_allocate is what moves the
    // area, at the next layout.
    if (GtkWidget* parent = gtk_widget_get_parent(area_)) gtk_widget_queue_allocate(parent);
  }
  void set_shown(bool shown) override { gtk_widget_set_visible(area_, shown); }
  // gtk_widget_is_visible also looks at the ancestors, so a pane inside a hidden window doesn't
  // count as shown.
  bool shown() const override { return gtk_widget_get_parent(area_) && gtk_widget_is_visible(area_); }
  void set_opacity(double alpha) override { gtk_widget_set_opacity(area_, alpha); }
  void queue_frame() override {
    if (gtk_widget_get_realized(area_)) gtk_gl_area_queue_render(GTK_GL_AREA(area_));
  }
  bool alive() const override { return gtk_widget_get_parent(area_) != nullptr; }

 private:
  // Borrowed, and used only while the constructor attaches the area. Later code asks the area for
  // its parent, which becomes null when the layer goes.
  GtkWidget* layer_;
  GtkWidget* area_;
};

class GtkPaneSurfaces : public PaneSurfaces {
 public:
  // Cheap to repeat: the layer pointer stored on the window's GtkFixed marks the setup as done,
  // and later calls return at that test.
  bool prepare(Window& window) override {
    auto* host = dynamic_cast<HostWindow*>(&window);
    if (!host || !host->alive() || !host->pane_layer()) return false;
    GtkWidget* fixed = host->pane_layer();
    if (g_object_get_data(G_OBJECT(fixed), "tavik-pane-layer")) return true;
    // One provider serves the whole display, so only the first window makes it. Its priority is
    // one above the application's own styles, so at equal footing these rules win.
    if (!g_backdrop_css) {
      g_backdrop_css = gtk_css_provider_new();
      load_backdrop_css();
      gtk_style_context_add_provider_for_display(gtk_widget_get_display(fixed), GTK_STYLE_PROVIDER(g_backdrop_css),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    // The view, and its page until the page's script takes over, see through
    // (now or when the view joins the window).
    host->set_web_view_transparent(true);
    gtk_widget_add_css_class(fixed, "tavik-pane-backdrop");
    if (GtkWindow* top = host->gtk_window()) gtk_widget_add_css_class(GTK_WIDGET(top), "tavik-under-backdrop");
    GtkWidget* layer = GTK_WIDGET(g_object_new(tavik_pane_layer_get_type(), nullptr));
    gtk_fixed_put(GTK_FIXED(fixed), layer, 0, 0);
    // A borrowed pointer: the GtkFixed owns the layer as its child. create() reads this entry to
    // find where new areas go.
    g_object_set_data(G_OBJECT(fixed), "tavik-pane-layer", layer);
    std::fprintf(stderr, "[native-pane] overlay ready (transparent web view + backdrop) in %s\n",
                 window.label().c_str());
    return true;
  }
  double scale(Window& window) override {
    auto* host = dynamic_cast<HostWindow*>(&window);
    return host ? static_cast<double>(host->scale_factor()) : 1.0;
  }
  // Null unless prepare has succeeded for this window, which callers must treat as "no surface".
  std::unique_ptr<PaneSurface> create(Window& window, const std::string& pane_id) override {
    auto* host = dynamic_cast<HostWindow*>(&window);
    if (!host || !host->pane_layer()) return nullptr;
    auto* layer = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(host->pane_layer()), "tavik-pane-layer"));
    if (!layer) return nullptr;
    return std::make_unique<GtkPaneSurface>(layer, pane_id);
  }
  void backdrop_changed() override { load_backdrop_css(); }
};

// Stays null until a source is set or first needed, which lets invalidate_backdrop find out that
// there is nothing to tell without making one.
std::unique_ptr<PaneSurfaces>& surfaces_slot() {
  static std::unique_ptr<PaneSurfaces> s;
  return s;
}

PaneSurfaces& surfaces() {
  auto& s = surfaces_slot();
  if (!s) s = std::make_unique<GtkPaneSurfaces>();
  return *s;
}

int32_t round_saturated(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// Whole numbers for the log only: 300.4 prints as 300, and a value too long for the buffer is cut
// short.
std::string plain_number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

// Dimmed panes get 90/255, about 0.35. A hidden pane has no surface to set; sync_surface calls
// this again when it makes one.
void apply_alpha(PaneWindow& pw) {
  if (pw.surface) pw.surface->set_opacity(overlay_host().dim ? kDimAlpha : 1.0);
}

// Gives a shown pane a surface at its place, and takes a hidden one's away.
void sync_surface(const std::string& pane_id, PaneWindow& pw) {
  // Hiding destroys the surface but keeps the PaneWindow record, so the pane can come back at its
  // last rectangle without a new placement.
  if (!pane_visible(pane_id)) {
    if (!pw.surface) return;
    pw.surface.reset();
    // Resetting the surface has already freed the GPU state if the area was realized. This call
    // covers an area that never was; it passes false because no context is current, and true
    // because this pane's own record still exists.
    dispose_pane_gpu(pane_id, false, true);
    release_pane_frame_state(pane_id);
    // A full-window pane's buffers are megabytes the allocator would keep.
    release_freed_memory_later(2);
    return;
  }
  if (!pw.surface) {
    WindowPtr window = pw.window.lock();
    // The window has closed. The record stays without a surface until a placement names a living
    // window.
    if (!window) return;
    pw.surface = surfaces().create(*window, pane_id);
    if (!pw.surface) return;
  }
  // GTK places widgets in logical pixels, which are the page's CSS pixels.
  pw.surface->place(device_rect(pw.x, pw.y, pw.width, pw.height, 1.0));
  // Shown only after place(), so a new area isn't seen at its starting rectangle.
  pw.surface->set_shown(true);
  apply_alpha(pw);
}

// Places a pane window, made now when there is none; true when it was made.
bool ensure_pane_window(const WindowPtr& window, const std::string& pane_id, double x, double y, double w, double h) {
  auto& map = pane_windows();
  auto it = map.find(pane_id);
  // A pane whose page moved to another window is drawn there from now on.
  if (it != map.end() &&
      (it->second.window_label != window->label() || it->second.window.lock() != window ||
       (it->second.surface && !it->second.surface->alive()))) {
    // Erasing the record also destroys its surface, which detaches the area from the old window
    // before a new one is made.
    map.erase(it);
    it = map.end();
  }
  bool created = false;
  if (it == map.end()) {
    // Keeps an entry that is already there, so a pane hidden before its first placement stays
    // hidden.
    pane_visibility().try_emplace(pane_id, true);
    PaneWindow pw;
    pw.x = x;
    pw.y = y;
    pw.width = w;
    pw.height = h;
    pw.window_label = window->label();
    pw.window = window;
    if (pane_visible(pane_id)) {
      pw.surface = surfaces().create(*window, pane_id);
      // No record is kept after a failure, so the next placement tries again from the start.
      if (!pw.surface) {
        std::fprintf(stderr, "[native-pane] pane hwnd create failed for %s: %s\n", pane_id.c_str(),
                     "no pane layer in the window");
        return false;
      }
    }
    it = map.emplace(pane_id, std::move(pw)).first;
    created = true;
  }
  PaneWindow& pw = it->second;
  // A record made just above already holds these values and skips this. Only a moved or resized
  // pane gets here.
  if (pw.x != x || pw.y != y || pw.width != w || pw.height != h) {
    pw.x = x;
    pw.y = y;
    pw.width = w;
    pw.height = h;
    invalidate_backdrop();
  }
  // Runs even when nothing moved, because a visible pane may still lack a surface, for instance
  // after an earlier create failed.
  sync_surface(pane_id, pw);
  return created;
}

}  // namespace

OverlayHost& overlay_host() {
  static OverlayHost host;
  return host;
}

Rgb backdrop_rgb() {
  const OverlayHost& o = overlay_host();
  return {static_cast<float>(o.backdrop_r), static_cast<float>(o.backdrop_g), static_cast<float>(o.backdrop_b)};
}

// At scale 1.5, the rectangle 10.5, 20, 100.25, 0 becomes 16, 30, 150, 1. A scale of 0.5 is
// treated as 1.
DeviceRect device_rect(double x, double y, double w, double h, double scale) {
  const double s = std::max(scale, 1.0);
  DeviceRect r{round_saturated(x * s), round_saturated(y * s), round_saturated(w * s), round_saturated(h * s)};
  r.w = std::max(r.w, 1);
  r.h = std::max(r.h, 1);
  return r;
}

void set_pane_surfaces(std::unique_ptr<PaneSurfaces> s) {
  // The surfaces are destroyed while the source that made them still exists; only then is it
  // replaced.
  pane_windows().clear();
  pane_visibility().clear();
  surfaces_slot() = std::move(s);
}

// The closure shares ownership of the window, so it can't be destroyed before the placement runs.
// The app is captured by reference and must outlive the queue. If posting fails, the request is
// dropped.
void post_pane_upsert(App& app, WindowPtr window, std::string pane_id, double x, double y, double w, double h) {
  (void)app.post_main([&app, window = std::move(window), id = std::move(pane_id), x, y, w, h] {
    upsert_native_pane(app, window, id, x, y, w, h);
  });
}

void post_pane_visibility(App& app, std::string pane_id, bool visible) {
  (void)app.post_main([id = std::move(pane_id), visible] { apply_pane_visibility(id, visible); });
}

void post_pane_dispose(App& app, std::string pane_id) {
  (void)app.post_main([&app, id = std::move(pane_id)] { dispose_native_pane(app, id); });
}

void upsert_native_pane(App& app, const WindowPtr& caller, const std::string& pane_id, double x, double y, double w,
                        double h) {
  startup_mark("pane-upsert");
  WindowPtr window = caller ? caller : app.window("main");
  // Runs before the placement itself, and only for placements sent by the page; place_native_pane
  // called directly skips it.
  if (window) early_pane_page_placement(app, *window, pane_id, x, y, w, h);
  place_native_pane(app, window, pane_id, x, y, w, h);
}

void place_native_pane(App& app, const WindowPtr& window, const std::string& pane_id, double x, double y, double w,
                       double h) {
  // Without a window that can hold panes, nothing is recorded and no engine is started.
  if (!window || !surfaces().prepare(*window)) {
    std::fprintf(stderr, "[native-pane] upsert %s: no main window to splice\n", pane_id.c_str());
    return;
  }
  attach_pane_ime(app, *window);
  overlay_host().scale = surfaces().scale(*window);
  // The font scale is set before anything is measured, since grid_for_css_size further down
  // depends on the cell size.
  const bool rescaled = set_font_scale(overlay_host().scale);
  if (ensure_pane_window(window, pane_id, x, y, w, h))
    std::fprintf(stderr, "[native-pane] created pane hwnd id=%s rect=(%s,%s,%s,%s)\n", pane_id.c_str(),
                 plain_number(x).c_str(), plain_number(y).c_str(), plain_number(w).c_str(), plain_number(h).c_str());
  if (rescaled) {
    // Every pane is drawn with the new cells.
    regrid_all_panes(app);
    repaint_all_panes();
  }
  render_pane(pane_id);
  const GridSize g = grid_for_css_size(w, h);
  // Also reached for a hidden pane, or one whose surface could not be made: the engine runs
  // whether or not anything is drawn.
  ensure_pane_engine(app, pane_id, g.cols, g.rows, window->label());
}

std::optional<PanePlacement> pane_placement(std::string_view pane_id) {
  auto it = pane_windows().find(pane_id);
  if (it == pane_windows().end()) return std::nullopt;
  return PanePlacement{it->second.window_label, it->second.x, it->second.y};
}

void apply_pane_visibility(const std::string& pane_id, bool visible) {
  // Recorded even when the pane has no window yet; ensure_pane_window reads it at the first
  // placement.
  pane_visibility()[pane_id] = visible;
  auto it = pane_windows().find(pane_id);
  if (it != pane_windows().end()) sync_surface(pane_id, it->second);
  // Comes after sync_surface, which may only now have made the surface that this frame is queued
  // on.
  if (visible) render_pane(pane_id);
  else invalidate_backdrop();
}

void dispose_native_pane(App& app, const std::string& pane_id) {
  // Forgetting the entry means that a later pane with the same id starts out visible.
  pane_visibility().erase(pane_id);
  auto it = pane_windows().find(pane_id);
  const bool had_window = it != pane_windows().end();
  if (had_window) {
    // The surface's GL objects go with its context when it is unrealized,
    // the panes' shared ones with the last pane window: it is gone first.
    std::unique_ptr<PaneSurface> surface = std::move(it->second.surface);
    pane_windows().erase(it);
    surface.reset();
  }
  // Also needed for a hidden pane, or an id without a window, where no unrealize handler ran.
  dispose_pane_gpu(pane_id, false, !pane_windows().empty());
  if (had_window) std::fprintf(stderr, "[native-pane] disposed pane hwnd id=%s\n", pane_id.c_str());
  else std::fprintf(stderr, "[native-pane] dispose id=%s: no hwnd (already free)\n", pane_id.c_str());
  dispose_pane_engine(app, pane_id);
  invalidate_backdrop();
}

// Quietly ignores unknown and hidden panes and those whose window is gone, so callers needn't
// check first.
void render_pane(std::string_view pane_id) {
  auto it = pane_windows().find(pane_id);
  if (it == pane_windows().end() || !it->second.surface || !it->second.surface->alive()) return;
  it->second.surface->queue_frame();
}

void repaint_all_panes() {
  // Works on a copy of the ids, so the loop doesn't depend on the map staying unchanged.
  for (const auto& id : pane_window_ids()) render_pane(id);
}

void reapply_pane_alpha() {
  for (auto& [id, pw] : pane_windows()) {
    apply_alpha(pw);
    render_pane(id);
  }
}

void invalidate_backdrop() {
  if (surfaces_slot()) surfaces_slot()->backdrop_changed();
}

// Hidden panes are included, with the size last sent for them.
std::vector<PaneWindowSize> pane_window_sizes() {
  std::vector<PaneWindowSize> out;
  for (const auto& [id, pw] : pane_windows()) out.push_back({id, pw.width, pw.height});
  return out;
}

std::vector<std::string> pane_window_ids() {
  std::vector<std::string> out;
  for (const auto& [id, _] : pane_windows()) out.push_back(id);
  return out;
}

bool has_pane_window(std::string_view pane_id) { return pane_windows().find(pane_id) != pane_windows().end(); }

bool pane_visible(std::string_view pane_id) {
  auto it = pane_visibility().find(pane_id);
  return it == pane_visibility().end() || it->second;
}

std::string describe_native_panes() {
  // The scale of the last placement is applied to every pane. At scale 2, pane "a" at 10, 20 sized
  // 300 by 200 reads "a=20,40,600,400,visible=true". Unlike device_rect, a width of zero stays
  // zero.
  const double s = std::max(overlay_host().scale, 1.0);
  std::vector<std::string> lines;
  for (const auto& [id, pw] : pane_windows()) {
    const DeviceRect r{round_saturated(pw.x * s), round_saturated(pw.y * s), round_saturated(pw.width * s),
                       round_saturated(pw.height * s)};
    const bool visible = pw.surface && pw.surface->alive() && pw.surface->shown();
    lines.push_back(id + "=" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                    std::to_string(r.h) + ",visible=" + (visible ? "true" : "false"));
  }
  // Sorting the finished lines can differ from the map's order: "a-b=" comes before "a=" because
  // '-' sorts below '='.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ";";
    out += lines[i];
  }
  return out;
}

std::optional<std::string> main_thread_request(App& app, std::function<std::string()> work, int wait_ms,
                                               bool* posted) {
  if (posted) *posted = true;
  // Waiting here on the main thread would block the very thread that has to run the work. The work
  // runs at once, and wait_ms plays no part.
  if (app.on_main_thread()) return work();
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> answer;
  };
  // Shared by the caller and the closure, because after a time-out the closure may still run and
  // write its answer when the caller has already returned.
  auto slot = std::make_shared<Slot>();
  const bool sent = app.post_main([slot, work = std::move(work)] {
    // Runs outside the lock. Holding it would keep a timed-out caller from waking until the work
    // was finished.
    std::string text = work();
    std::lock_guard lock(slot->mutex);
    slot->answer = std::move(text);
    slot->cv.notify_all();
  });
  if (!sent) {
    if (posted) *posted = false;
    return std::nullopt;
  }
  std::unique_lock lock(slot->mutex);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wake-ups. A time-out doesn't cancel the work, so it must not refer to the caller's locals.
  if (!slot->cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return slot->answer.has_value(); }))
    return std::nullopt;
  return std::move(*slot->answer);
}

std::string main_thread_call(App& app, std::function<std::string()> work, int wait_ms) {
  bool posted = true;
  auto answer = main_thread_request(app, std::move(work), wait_ms, &posted);
  // Tested before the answer, since a failed post and a time-out both come back empty.
  if (!posted) return "main-thread hop failed";
  return answer ? std::move(*answer) : "timeout";
}

uint64_t pane_frames_drawn() { return g_frames.load(std::memory_order_relaxed); }

}  // namespace tavik

/*
 * Lets the user resize a window by pressing thin strips laid over its content. add_resize_edges
 * walks the kEdges table, makes a strip widget for each entry, gives it a press gesture and hands
 * it to the overlay; the strips are also listed on the window itself. A press goes to on_pressed,
 * which passes the resize on to the window system, while changes of the window's state go to
 * update_shown, which shows or hides the listed strips together. The table is static, so its
 * entries serve as signal data without being freed.
 */
#include "platform/resize_edges.h"

#include <array>
#include <vector>

// A strip that holds the points of its own pixels only. GTK's default hit
// test counts the far border as inside, so a strip of 2 pixels would also
// take the press on the third one, the first column of a terminal that
// reaches the window's side.
extern "C" {
G_DECLARE_FINAL_TYPE(TavikResizeStrip, tavik_resize_strip, TAVIK, RESIZE_STRIP, GtkWidget)
}

struct _TavikResizeStrip {
  GtkWidget parent_instance;
};

G_DEFINE_FINAL_TYPE(TavikResizeStrip, tavik_resize_strip, GTK_TYPE_WIDGET)

static gboolean tavik_resize_strip_contains(GtkWidget* widget, double x, double y) {
  // With a width of 2, x = 1.9 is held and x = 2.0 is not, so the next pixel stays with the widget
  // below.
  return tavik::strip_holds(x, y, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
}

static void tavik_resize_strip_class_init(TavikResizeStripClass* klass) {
  GTK_WIDGET_CLASS(klass)->contains = tavik_resize_strip_contains;
}

static void tavik_resize_strip_init(TavikResizeStrip*) {}

namespace tavik {
namespace {

struct Edge {
  GdkSurfaceEdge edge;
  const char* cursor;
  GtkAlign halign, valign;
  int width, height;  // -1 stretches along the window's side
};

// Corners last: they lie over the ends of the edges.
constexpr std::array<Edge, 8> kEdges{{
    {GDK_SURFACE_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kResizeEdge},
    {GDK_SURFACE_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kResizeEdge},
    {GDK_SURFACE_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, kResizeSide, -1},
    {GDK_SURFACE_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, kResizeSide, -1},
    {GDK_SURFACE_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, kResizeCorner, kResizeCorner},
    {GDK_SURFACE_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, kResizeCorner, kResizeCorner},
    {GDK_SURFACE_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, kResizeCorner, kResizeCorner},
    {GDK_SURFACE_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, kResizeCorner, kResizeCorner},
}};

void on_pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  const Edge& edge = *static_cast<const Edge*>(data);
  GtkWidget* strip = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  GtkNative* native = gtk_widget_get_native(strip);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkDevice* device = gtk_gesture_get_device(GTK_GESTURE(gesture));
  // Nothing is claimed yet, so a press that cannot start a resize stays open to other gestures. A
  // surface here also means native is not null, which the lines below rely on.
  if (!surface || !GDK_IS_TOPLEVEL(surface) || !device) return;
  // The press in the surface's coordinates: the strip's point in the window,
  // plus where the window's content lies in its surface.
  double wx = 0, wy = 0, sx = 0, sy = 0;
  if (!gtk_widget_translate_coordinates(strip, GTK_WIDGET(native), x, y, &wx, &wy)) return;
  gtk_native_get_surface_transform(native, &sx, &sy);
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  // Where the east strip starts at x = 798, a press at its x = 1 gives wx = 799; with sx = 20 the
  // resize begins at 819.
  gdk_toplevel_begin_resize(GDK_TOPLEVEL(surface), edge.edge, device,
                            static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))),
                            wx + sx, wy + sy, gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(gesture)));
}

void update_shown(GObject* window, GParamSpec*, gpointer) {
  GtkWindow* w = GTK_WINDOW(window);
  const bool on = !gtk_window_is_maximized(w) && !gtk_window_is_fullscreen(w) && !gtk_window_get_decorated(w) &&
                  gtk_window_get_resizable(w);
  auto* strips = static_cast<std::vector<GtkWidget*>*>(g_object_get_data(window, "tavik-resize-edges"));
  if (!strips) return;
  for (GtkWidget* s : *strips) gtk_widget_set_visible(s, on);
}

}  // namespace

bool strip_holds(double x, double y, int width, int height) {
  return x >= 0 && y >= 0 && x < width && y < height;
}

// The strip comes back with a floating reference, which the container it is added to takes over.
// An edge that the table lacks gives null.
GtkWidget* resize_strip(GdkSurfaceEdge edge) {
  for (const Edge& e : kEdges) {
    if (e.edge != edge) continue;
    GtkWidget* strip = GTK_WIDGET(g_object_new(tavik_resize_strip_get_type(), nullptr));
    gtk_widget_set_halign(strip, e.halign);
    gtk_widget_set_valign(strip, e.valign);
    gtk_widget_set_size_request(strip, e.width, e.height);
    gtk_widget_set_cursor_from_name(strip, e.cursor);
    gtk_widget_add_css_class(strip, "tavik-resize-edge");
    return strip;
  }
  return nullptr;
}

void add_resize_edges(GtkWindow* window, GtkOverlay* overlay) {
  auto* strips = new std::vector<GtkWidget*>;
  for (const Edge& e : kEdges) {
    GtkWidget* strip = resize_strip(e.edge);
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    // Taking e by reference matters: the handler keeps the address of the table's own entry, where
    // a loop copy would be gone by the first press. The const_cast only fits gpointer; on_pressed
    // reads it as const again.
    g_signal_connect(press, "pressed", G_CALLBACK(on_pressed), const_cast<Edge*>(&e));
    gtk_widget_add_controller(strip, GTK_EVENT_CONTROLLER(press));
    gtk_overlay_add_overlay(overlay, strip);
    strips->push_back(strip);
  }
  // The list must be on the window before update_shown runs below, which returns early without it.
  // The window's data frees the vector alone; the strips belong to the overlay.
  g_object_set_data_full(G_OBJECT(window), "tavik-resize-edges", strips,
                         [](gpointer p) { delete static_cast<std::vector<GtkWidget*>*>(p); });
  for (const char* property : {"notify::maximized", "notify::fullscreened", "notify::decorated", "notify::resizable"})
    g_signal_connect(window, property, G_CALLBACK(update_shown), nullptr);
  // The signals tell of changes only, so the strips' first state is set by hand.
  update_shown(G_OBJECT(window), nullptr, nullptr);
}

}  // namespace tavik

// Resize borders for an undecorated window: thin strips along its edges and
// corners, above the web view, that show the edge's pointer shape and hand a
// press to the window manager's resize. Hidden while the window is
// maximized, fullscreen or decorated (the system's frame resizes it then).
#pragma once

#include <gtk/gtk.h>

namespace tavik {

// Logical pixels: how far into the window the edges and the corners reach.
// The sides are thinner: a terminal may reach them, and a selection started
// at its first column must stay the terminal's. Headers and status bars lie
// along the top and bottom.
inline constexpr int kResizeSide = 2;
inline constexpr int kResizeEdge = 4;
inline constexpr int kResizeCorner = 12;

void add_resize_edges(GtkWindow* window, GtkOverlay* overlay);

// One edge's strip, not yet placed: its alignment, size request and pointer
// shape, without the press that starts the resize.
GtkWidget* resize_strip(GdkSurfaceEdge edge);

// Whether a strip of that size holds the point: each pixel from its left or
// top side up to, not including, the far one.
bool strip_holds(double x, double y, int width, int height);

}  // namespace tavik

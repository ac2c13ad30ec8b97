// The window's resize strips take the pointer on their own pixels only: a
// terminal may start one pixel past a side strip, and a press there selects.
#include "platform/resize_edges.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace tavik;

TEST(ResizeEdges, AStripHoldsItsOwnPixelsAndNotTheFarBorder) {
  struct Case {
    double x, y;
    bool held;
  };
  // A side strip, 2 pixels wide and 100 high.
  const Case cases[] = {
      {0, 0, true},     {1.9, 50, true}, {2, 50, false},  {2.5, 50, false},  {-0.1, 50, false},
      {1, 99.9, true},  {1, 100, false}, {1, -0.5, false}, {0.5, 0.5, true},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_holds(c.x, c.y, kResizeSide, 100), c.held) << c.x << "," << c.y;
  // At a display scale of 2 the pointer lands on half pixels: the strip's
  // four device pixels are 0 .. 1.5, the fifth is outside.
  EXPECT_TRUE(strip_holds(1.5, 10, kResizeSide, 100));
  EXPECT_FALSE(strip_holds(2.0, 10, kResizeSide, 100));
}

TEST(ResizeEdges, TheRealStripsPickAsTheyAreDrawn) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display";
  struct Case {
    GdkSurfaceEdge edge;
    int w, h;        // allocated size
    double in_x, in_y, out_x, out_y;  // the last point inside, the first past the far border
  };
  const Case cases[] = {
      {GDK_SURFACE_EDGE_WEST, kResizeSide, 400, kResizeSide - 0.1, 200, kResizeSide, 200},
      {GDK_SURFACE_EDGE_EAST, kResizeSide, 400, 0, 200, kResizeSide, 200},
      {GDK_SURFACE_EDGE_NORTH, 600, kResizeEdge, 300, kResizeEdge - 0.1, 300, kResizeEdge},
      {GDK_SURFACE_EDGE_SOUTH_EAST, kResizeCorner, kResizeCorner, kResizeCorner - 0.1, 1, kResizeCorner, 1},
  };
  for (const auto& c : cases) {
    GtkWidget* strip = resize_strip(c.edge);
    ASSERT_TRUE(strip) << c.edge;
    g_object_ref_sink(strip);
    int min = 0, natural = 0;
    gtk_widget_measure(strip, GTK_ORIENTATION_HORIZONTAL, -1, &min, &natural, nullptr, nullptr);
    gtk_widget_measure(strip, GTK_ORIENTATION_VERTICAL, c.w, &min, &natural, nullptr, nullptr);
    const GtkAllocation a{0, 0, c.w, c.h};
    gtk_widget_size_allocate(strip, &a, -1);
    // The hit test a pick asks of a shown widget.
    auto contains = GTK_WIDGET_GET_CLASS(strip)->contains;
    EXPECT_TRUE(contains(strip, c.in_x, c.in_y)) << c.edge;
    EXPECT_FALSE(contains(strip, c.out_x, c.out_y)) << c.edge;
    g_object_unref(strip);
  }
}

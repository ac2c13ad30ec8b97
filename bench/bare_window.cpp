// The start-up bench's reference: a bare GTK 4 window of the program's size,
// without decorations as the program's, filled with one colour and nothing
// else. The bench times it from its start to that colour on the screen.
//
// bench_bare_window <#rrggbb> <width> <height>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <#rrggbb> <width> <height>\n", argv[0]);
    return 2;
  }
  gtk_init();
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background: ") + argv[1] + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, std::atoi(argv[2]), std::atoi(argv[3]));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  gtk_window_present(window);
  g_main_loop_run(loop);
  return 0;
}

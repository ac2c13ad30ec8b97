// GTK's own key bindings on widgets nobody sees. The web view reads a key as
// editing commands by passing it through a text view of its own, a child it
// never draws, and that view's bindings act on the view itself as well: F7 turns
// caret browsing on and its blink timer then aborts the program, Ctrl+. and
// Ctrl+; open the emoji chooser at the window's corner, Shift+F10 and Menu a
// context menu. Those keys belong to the page and the terminals.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace tavik {

// From now on, each text view realized without a parent or inside a web
// view is guarded.
void keep_unseen_bindings_inert();

// Puts a guard before the view's own bindings that takes every key bound to
// anything but an editing signal someone listens to, so the key goes on to
// the web view's page as it would without the binding. Once per view.
void guard_unseen_text_view(GtkWidget* text_view);

// The triggers the view's guard takes (GTK's text form, "<Control>period"),
// empty when it has none.
std::vector<std::string> guarded_triggers(GtkWidget* text_view);

}  // namespace tavik

#include "unseen_bindings.h"

#include <gtk/gtk.h>

namespace tavik {

namespace {

constexpr const char* kGuard = "tavik-unseen-guard";

GtkShortcutController* guard_of(GtkWidget* view) {
  return static_cast<GtkShortcutController*>(g_object_get_data(G_OBJECT(view), kGuard));
}

// The web view listens to the editing signals (cursor moves, deletions,
// clipboard) it turns into commands for the page; everything else a binding
// does happens to the view alone.
bool translated(GtkWidget* view, GtkShortcutAction* action) {
  if (!GTK_IS_SIGNAL_ACTION(action)) return false;
  const guint id = g_signal_lookup(gtk_signal_action_get_signal_name(GTK_SIGNAL_ACTION(action)), G_OBJECT_TYPE(view));
  return id != 0 && g_signal_has_handler_pending(view, id, 0, FALSE);
}

gboolean take_key(GtkWidget*, GVariant*, gpointer) { return TRUE; }

// No parent, or the web view itself, which draws nothing of its children:
// the text view it keeps for reading keys sits there.
bool unseen(GtkWidget* view) {
  GtkWidget* parent = gtk_widget_get_parent(view);
  // By name: WebKit is loaded only with the first web view, which registers the type.
  const GType web_view = g_type_from_name("WebKitWebView");
  return !parent || (web_view != 0 && G_TYPE_CHECK_INSTANCE_TYPE(parent, web_view));
}

gboolean on_realize(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n < 1 || !G_VALUE_HOLDS_OBJECT(&values[0])) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (GTK_IS_TEXT_VIEW(object) && unseen(GTK_WIDGET(object))) guard_unseen_text_view(GTK_WIDGET(object));
  return TRUE;  // for every later view too
}

}  // namespace

void keep_unseen_bindings_inert() {
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  // The web view realizes its text view when it first hands it a key. The
  // signal exists once the class does.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_TEXT_VIEW));
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr, nullptr);
}

void guard_unseen_text_view(GtkWidget* view) {
  if (guard_of(view)) return;
  GtkEventController* guard = gtk_shortcut_controller_new();
  // Before the view's own bindings, which run in the bubble phase.
  gtk_event_controller_set_propagation_phase(guard, GTK_PHASE_CAPTURE);
  gtk_event_controller_set_name(guard, kGuard);
  GListModel* controllers = gtk_widget_observe_controllers(view);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
      GListModel* shortcuts = G_LIST_MODEL(controller);
      for (guint k = 0; k < g_list_model_get_n_items(shortcuts); ++k) {
        auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, k));
        if (!translated(view, gtk_shortcut_get_action(shortcut))) {
          GtkShortcutTrigger* trigger = gtk_shortcut_get_trigger(shortcut);
          g_object_ref(trigger);
          gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(guard),
                                               gtk_shortcut_new(trigger, gtk_callback_action_new(take_key, nullptr, nullptr)));
        }
        g_object_unref(shortcut);
      }
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  g_object_set_data(G_OBJECT(view), kGuard, guard);
  gtk_widget_add_controller(view, guard);
}

std::vector<std::string> guarded_triggers(GtkWidget* view) {
  std::vector<std::string> out;
  GtkShortcutController* guard = guard_of(view);
  if (!guard) return out;
  GListModel* shortcuts = G_LIST_MODEL(guard);
  for (guint i = 0; i < g_list_model_get_n_items(shortcuts); ++i) {
    auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, i));
    char* text = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
    out.emplace_back(text);
    g_free(text);
    g_object_unref(shortcut);
  }
  return out;
}

}  // namespace tavik

// The web view's text view with no parent: the keys its bindings would act
// on it with are taken before them, the editing keys the web view reads from
// it are left to it.
#include "platform/unseen_bindings.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>

using namespace tavik;

namespace {

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void listened(GtkWidget*) {}

}  // namespace

TEST(UnseenBindings, AHiddenTextViewKeepsOnlyTheEditingBindingsSomeoneReads) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display";
  keep_unseen_bindings_inert();
  GtkWidget* view = gtk_text_view_new();
  g_object_ref_sink(view);
  // As the web view does: it reads these signals as editing commands.
  for (const char* signal : {"move-cursor", "delete-from-cursor", "backspace", "select-all", "copy-clipboard",
                             "cut-clipboard", "paste-clipboard", "toggle-overwrite"})
    g_signal_connect(view, signal, G_CALLBACK(listened), nullptr);
  gtk_widget_realize(view);
  const auto taken = guarded_triggers(view);
  for (const char* key : {"F7", "<Control>period", "<Control>semicolon", "<Shift>F10", "Menu", "<Control>z"})
    EXPECT_TRUE(has(taken, key)) << key;
  for (const char* key : {"Left", "<Control>Left", "BackSpace", "<Control>a", "<Control>c", "<Control>v", "Insert"})
    EXPECT_FALSE(has(taken, key)) << key;
  // Once per view.
  guard_unseen_text_view(view);
  EXPECT_EQ(guarded_triggers(view).size(), taken.size());

  // One the web view holds as a child of its own, as it does for reading keys.
  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, nullptr));
  g_object_ref_sink(web);
  GtkWidget* inner = gtk_text_view_new();
  gtk_widget_set_parent(inner, web);
  gtk_widget_realize(inner);
  EXPECT_TRUE(has(guarded_triggers(inner), "F7"));
  gtk_widget_unparent(inner);
  g_object_unref(web);

  // A text view inside a window is somebody's and keeps its bindings.
  GtkWidget* window = gtk_window_new();
  GtkWidget* shown = gtk_text_view_new();
  gtk_window_set_child(GTK_WINDOW(window), shown);
  gtk_widget_realize(shown);
  EXPECT_TRUE(guarded_triggers(shown).empty());
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(view);
}

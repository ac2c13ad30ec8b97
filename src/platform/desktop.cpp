/*
 * Asks the desktop, through GIO and GTK, to open things and to report its look. open_uri and
 * launch_environment build the same launch context, so the listed environment matches the one an
 * opened program is given. reveal tries the file manager over D-Bus first and falls back to
 * open_uri on the parent folder. The settings readers answer an empty string or false while GTK
 * has no default settings.
 */
#include "platform/desktop.h"
#include "platform/process.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

namespace tavik::desktop {

std::string file_uri(const std::string& path) {
  // Null for a path that is not absolute; the caller then gets an empty string.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

namespace {

// The program's own tuning (of GTK, Mesa, WebKit) is not the opened program's.
GAppLaunchContext* launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  // Unsetting changes the context's copy of the environment, not this process's. The caller owns
  // the context and must unref it.
  for (const auto& name : own_environment_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace

std::vector<std::string> launch_environment() {
  GAppLaunchContext* context = launch_context();
  char** env = g_app_launch_context_get_environment(context);
  std::vector<std::string> out;
  for (char** e = env; e && *e; ++e) out.emplace_back(*e);
  g_strfreev(env);
  g_object_unref(context);
  return out;
}

std::optional<std::string> open_uri(const std::string& uri) {
  GError* error = nullptr;
  GAppLaunchContext* context = launch_context();
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!opened) {
    std::string text = error ? error->message : "cannot open " + uri;
    if (error) g_error_free(error);
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> reveal(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    // Blocks the calling thread for at most 2000 ms. The error is not collected: a null result,
    // whatever the reason, leads to the folder below.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (result) {
      g_variant_unref(result);
      return std::nullopt;
    }
  } else if (error) {
    g_error_free(error);
  }
  std::string parent = path;
  auto slash = parent.find_last_of('/');
  // "/home/a/b.txt" has its last slash at 7 and gives "/home/a"; "/b.txt" has it at 0, where
  // substr would give an empty path, so "/" is used.
  parent = slash == 0 ? "/" : parent.substr(0, slash);
  return open_uri(file_uri(parent));
}

std::string button_layout() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return "";
  char* layout = nullptr;
  g_object_get(s, "gtk-decoration-layout", &layout, nullptr);
  std::string out = layout ? layout : "";
  g_free(layout);
  return out;
}

bool prefers_dark() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean dark = FALSE;
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (dark) return true;
  auto dark_name = [](std::string_view name) { return name.ends_with("-dark") || name.ends_with("-Dark"); };
  // A forced theme decides alone, as it does for the web view.
  if (const char* forced = g_getenv("GTK_THEME")) return dark_name(forced) || std::string_view(forced).ends_with(":dark");
  // Reached only when GTK_THEME is unset: with GTK_THEME=Adwaita the answer is false even if this
  // name is Adwaita-dark.
  char* theme = nullptr;
  g_object_get(s, "gtk-theme-name", &theme, nullptr);
  const bool named_dark = theme && dark_name(theme);
  g_free(theme);
  return named_dark;
}

}  // namespace tavik::desktop

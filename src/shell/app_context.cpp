/*
 * Builds the configuration the application starts from and decides which framework commands a page
 * may call. app_context copies the constants of the header into an AppConfig and hands over
 * page_grant_allows as a callback. That callback checks the window's label first and the command
 * second, and both must match. It keeps no state, so the same question gets the same answer.
 */
#include "app_context.h"

#include "app_icons.h"

namespace tavik {
namespace {

// Entries are compared as whole strings, with no wildcards, so a command that is not spelled out
// here is refused. Adding one grants it to every window whose label matches, not just to the main
// window.
constexpr std::string_view kGrant[] = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|version",
    "plugin:app|tauri_version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|inner_position",
    "plugin:window|inner_size", "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|start_dragging",
    "plugin:window|theme", "plugin:window|title",
};

// "main" must match exactly, while "detach-" is a prefix: "detach-2" passes, "main2" and
// "detached" do not.
bool label_matches(std::string_view label) {
  return label == "main" || label.starts_with("detach-");
}

}  // namespace

size_t page_grant_size() { return std::size(kGrant); }

// A listed command is still refused when the label does not match. The table is searched from the
// start, so its order has no effect on the answer.
bool page_grant_allows(std::string_view command, std::string_view window_label) {
  if (!label_matches(window_label)) return false;
  for (auto g : kGrant)
    if (g == command) return true;
  return false;
}

AppConfig app_context(std::span<const AssetEntry> assets) {
  AppConfig c;
  // An AssetEntry holds bare pointers, so the paths and compressed bytes behind the table must
  // outlive the configuration.
  c.assets = assets;
  // label_matches looks for this exact label; a different name here would leave the main window
  // without a single granted command.
  c.main_window.label = "main";
  c.main_window.url = "index.html";
  c.main_window.title = std::string(kProductName);
  c.main_window.width = kMainWindowWidth;
  c.main_window.height = kMainWindowHeight;
  c.main_window.visible = false;  // the setup hook shows it without decorations
  c.main_web_view_later = true;    // and has its web view join it after the first prompt
  c.main_window.decorations = true;
  c.background = "#171717";
  // The function itself is stored, not a result, so the check is made with the command and label
  // of the moment.
  c.grant = page_grant_allows;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
             "icons/icon.ico", "icons/icon.png"};
  c.icon_name = kAppIconName;
  c.icon_resource_path = kAppIconResourcePath;
  // The feeds are a list, here with one element, while a single public key stands for them all.
  c.update_endpoints = {std::string(kUpdateEndpoint)};
  c.update_public_key = std::string(kUpdatePublicKey);
  return c;
}

}  // namespace tavik

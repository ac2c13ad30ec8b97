// The native half of the application menu. The page draws its own menu; the
// record it sends is read in full (so a malformed one is refused) and then
// dropped, and the table of native menu commands stays empty.
#pragma once

#include "platform/app.h"
#include "record_rules.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavik {

struct AppMenuItemDto;

struct MenuCommandItem {
  std::string id;
  std::string label;
  std::optional<std::string> accelerator;
  std::optional<Json> arg;
  static const records::Rule<MenuCommandItem>& rule();
};
struct MenuRoleItem {
  std::string role;
  std::optional<std::string> label;
  static const records::Rule<MenuRoleItem>& rule();
};
struct MenuSubmenuItem {
  std::string label;
  std::vector<AppMenuItemDto> items;
  static const records::Rule<MenuSubmenuItem>& rule();
};
struct MenuSeparatorItem {
  static const records::Rule<MenuSeparatorItem>& rule();
};

struct AppMenuItemDto {
  std::variant<MenuCommandItem, MenuRoleItem, MenuSubmenuItem, MenuSeparatorItem> item;
};

struct AppMenuDto {
  std::vector<AppMenuItemDto> items;
  static const records::Rule<AppMenuDto>& rule();
};

// Reads the `menu` argument; throws ReadError with the reason.
AppMenuDto read_app_menu(const Json& value);

// Empties the menu-command table and removes any native application menu.
// Main thread. Never fails.
void clear_app_menu(App& app);

// A clicked native menu item: sends "menu/run" to the focused window when the
// table knows the id; otherwise nothing.
void run_menu_command(App& app, std::string id);

// The label of a web-view window that reports having the focus, else "main".
std::string focused_window_label(App& app);

}  // namespace tavik

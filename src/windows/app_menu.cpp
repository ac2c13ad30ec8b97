/*
 * Reads the page's menu record into typed items and looks up clicked menu commands by id. Reading
 * is driven by tables: each row ties a JSON key to a small function that fills one member, and the
 * rule() methods hand those tables to the shared record reader. Submenus make it recursive, since
 * their "items" row calls read_items again. The command table is shared state behind one mutex,
 * and events are sent only after that mutex is released.
 */
#include "app_menu.h"

#include <map>
#include <mutex>

namespace tavik {

using records::Field;
using records::Rule;

namespace {

struct MenuCommand {
  std::string command;
  std::optional<Json> arg;
};

// Nothing on this platform stores into it; it is only emptied and read.
std::mutex g_menu_mutex;
std::map<std::string, MenuCommand>* g_menu_commands = nullptr;

// Declared early because the rows for submenus and for the whole menu call it, while its body
// needs the item rule built further down.
std::vector<AppMenuItemDto> read_items(const Json& v);

// The second value of a row is true exactly where the member is a std::optional, here accelerator
// and arg. A new row has to keep the two in step. arg is stored as raw Json, so no type check is
// made on it here.
constexpr Field<MenuCommandItem> kCommand[] = {
    {"id", false, [](const Json& v, MenuCommandItem& r) { r.id = read_string(v); }},
    {"label", false, [](const Json& v, MenuCommandItem& r) { r.label = read_string(v); }},
    {"accelerator", true, [](const Json& v, MenuCommandItem& r) { r.accelerator = read_string(v); }},
    {"arg", true, [](const Json& v, MenuCommandItem& r) { r.arg = v; }},
};
constexpr Field<MenuRoleItem> kRole[] = {
    {"role", false, [](const Json& v, MenuRoleItem& r) { r.role = read_string(v); }},
    {"label", true, [](const Json& v, MenuRoleItem& r) { r.label = read_string(v); }},
};
constexpr Field<MenuSubmenuItem> kSubmenu[] = {
    {"label", false, [](const Json& v, MenuSubmenuItem& r) { r.label = read_string(v); }},
    {"items", false, [](const Json& v, MenuSubmenuItem& r) { r.items = read_items(v); }},
};
constexpr Field<AppMenuDto> kMenu[] = {
    {"items", false, [](const Json& v, AppMenuDto& r) { r.items = read_items(v); }},
};

// Binds each tag text to the struct that is read for it. A new kind of item needs an entry here
// and a place in the variant.
constexpr records::Alternative<AppMenuItemDto> kItemAlternatives[] = {
    records::alternative<AppMenuItemDto, MenuCommandItem>("command"),
    records::alternative<AppMenuItemDto, MenuRoleItem>("role"),
    records::alternative<AppMenuItemDto, MenuSeparatorItem>("separator"),
    records::alternative<AppMenuItemDto, MenuSubmenuItem>("submenu"),
};
constexpr records::TaggedRule<AppMenuItemDto> kItemRule{"internally tagged enum AppMenuItemDto",
                                                        kItemAlternatives};

std::vector<AppMenuItemDto> read_items(const Json& v) {
  // A value that is not an array is refused with an exception. Nothing in these tables catches it,
  // so a bad list deep in a submenu also stops the reading of the lists around it.
  if (!v.is_array()) throw ReadError{invalid_type(v, "a sequence")};
  std::vector<AppMenuItemDto> out;
  out.reserve(v.size());
  for (const Json& e : v) out.push_back(records::read_tagged(e, kItemRule));
  return out;
}

}  // namespace

const Rule<MenuCommandItem>& MenuCommandItem::rule() {
  // Static storage keeps the returned reference valid after the call. The count in the second text
  // is written by hand and has to follow the table: kCommand has four rows, hence "4 elements".
  static constexpr Rule<MenuCommandItem> r{"struct variant AppMenuItemDto::Command",
                                           "struct variant AppMenuItemDto::Command with 4 elements", kCommand};
  return r;
}
const Rule<MenuRoleItem>& MenuRoleItem::rule() {
  static constexpr Rule<MenuRoleItem> r{"struct variant AppMenuItemDto::Role",
                                        "struct variant AppMenuItemDto::Role with 2 elements", kRole};
  return r;
}
const Rule<MenuSubmenuItem>& MenuSubmenuItem::rule() {
  static constexpr Rule<MenuSubmenuItem> r{"struct variant AppMenuItemDto::Submenu",
                                           "struct variant AppMenuItemDto::Submenu with 2 elements", kSubmenu};
  return r;
}
const Rule<MenuSeparatorItem>& MenuSeparatorItem::rule() {
  // The field list is empty because a separator has no members to fill.
  static constexpr Rule<MenuSeparatorItem> r{"unit variant AppMenuItemDto::Separator",
                                             "unit variant AppMenuItemDto::Separator", {}};
  return r;
}
const Rule<AppMenuDto>& AppMenuDto::rule() {
  static constexpr Rule<AppMenuDto> r{"struct AppMenuDto", "struct AppMenuDto with 1 element", kMenu};
  return r;
}

AppMenuDto read_app_menu(const Json& value) {
  return records::read_plain(value, AppMenuDto::rule(), records::Depth::Argument);
}

void clear_app_menu(App&) {
  {
    std::lock_guard lock(g_menu_mutex);
    // Deleting a null pointer does nothing, so repeated calls are harmless. The pointer is reset
    // under the same lock, so a lookup finds either a whole table or none.
    delete g_menu_commands;
    g_menu_commands = nullptr;
  }
  // Windows here never carry a native application menu, so there is nothing
  // to take off them.
}

void run_menu_command(App& app, std::string id) {
  std::optional<MenuCommand> found;
  {
    std::lock_guard lock(g_menu_mutex);
    if (g_menu_commands) {
      auto it = g_menu_commands->find(id);
      // The entry is copied because the table may be deleted as soon as the lock is released.
      if (it != g_menu_commands->end()) found = it->second;
    }
  }
  if (!found) return;
  // Assembled as a map: keys in ascending order.
  Json payload = Json::object();
  // A command without an argument still sends the key, with null as its value.
  payload["arg"] = found->arg ? *found->arg : Json(nullptr);
  payload["command"] = found->command;
  app.emit_to(focused_window_label(app), "menu/run", payload);
}

std::string focused_window_label(App& app) {
  for (const auto& w : app.windows())
    if (w->is_focused()) return w->label();
  // A fixed fallback: whether a window with this label exists is not checked.
  return "main";
}

}  // namespace tavik

// Moving panes between windows, each window's unsaved files, the menu the
// page sends, and the hello with which a window's page learns what it holds.
#include "app_menu.h"
#include "core/commands.h"
#include "dirty_registry.h"
#include "drag_router.h"
#include "pane_records.h"
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "window_manager.h"

#include <future>
#include <memory>

namespace tavik {

namespace {

// The label alone decides the answer, and the error text is read only when there is none. The page
// learns that a window opened, but not which label it got.
Answer opened_answer(const OpenedWindow& opened) {
  if (!opened.label) return Answer::fail(opened.error);
  return Answer::ok();
}

Answer pane_detach(Invocation& inv) {
  App& app = inv.app();
  PaneDetachPayload payload = inv.record("payload", read_pane_detach_payload);
  Registry& registry = registry_of(app);
  if (auto* t = std::get_if<DetachTerminal>(&payload))
    return opened_answer(open_detached_terminal_window(app, registry, t->id, std::nullopt));
  // What is not a terminal is taken to be an editor pane, so a further alternative in the payload
  // needs its own branch before this one, or std::get throws std::bad_variant_access. Neither
  // branch gives a point, so detached_window_options leaves the position unset.
  return opened_answer(
      open_detached_editor_window(app, registry, std::move(std::get<DetachEditor>(payload).pane), std::nullopt));
}

Answer pane_drag_start(Invocation& inv) {
  App& app = inv.app();
  auto window = inv.window();
  auto router = inv.service<DragRouter>("router");
  PaneDragMetaDto meta = inv.record("meta", read_pane_drag_meta);
  router->start(app, window->label(), std::move(meta));
  return Answer::ok();
}

Answer pane_drag_move(Invocation& inv) {
  App& app = inv.app();
  auto window = inv.window();
  auto router = inv.service<DragRouter>("router");
  double x = inv.number("clientX");
  double y = inv.number("clientY");
  if (auto err = router->move(app, *window, x, y)) return Answer::fail(*err);
  return Answer::ok();
}

Answer pane_drag_drop(Invocation& inv) {
  App& app = inv.app();
  auto window = inv.window();
  auto registry = inv.service<Registry>("registry");
  auto router = inv.service<DragRouter>("router");
  double x = inv.number("clientX");
  double y = inv.number("clientY");
  PaneDragDropPayload payload = inv.record("payload", read_pane_drag_drop_payload);
  std::string error;
  // The responder goes in before it is known whether it will be needed, because a drop can end in
  // three ways: no outcome, with the reason in `error`; an outcome that still awaits its target;
  // or a finished outcome, which is answered here at once.
  auto outcome = router->drop(app, *registry, *window, x, y, std::move(payload), inv.responder(), &error);
  if (!outcome) return Answer::fail(error);
  // This must be tested before the outcome is turned into JSON. Answering now would settle a call
  // whose reply is still to come through the responder handed to the router.
  if (outcome->awaiting_target) return Answer::later();
  return Answer::ok(to_json(*outcome));
}

// The label comes from the calling window and not from an argument, so the router is told which
// window really speaks for this drop id.
Answer pane_drag_taken(Invocation& inv) {
  auto window = inv.window();
  auto router = inv.service<DragRouter>("router");
  auto drop_id = inv.integer<uint64_t>("dropId");
  auto paths = inv.strings("taken");
  auto reason = inv.opt_str("reason");
  if (auto err = router->taken(window->label(), drop_id, std::move(paths), std::move(reason))) return Answer::fail(*err);
  return Answer::ok();
}

Answer pane_drag_cancel(Invocation& inv) {
  App& app = inv.app();
  auto window = inv.window();
  auto router = inv.service<DragRouter>("router");
  if (auto err = router->cancel(app, window->label())) return Answer::fail(*err);
  return Answer::ok();
}

Answer report_dirty_files_command(Invocation& inv) {
  auto window = inv.window();
  report_dirty_files(window->label(), inv.strings("files"));
  return Answer::ok();
}

Answer list_dirty_files_command(Invocation& inv) {
  auto window = inv.window();
  // Leaving out `all` means false, which lists the calling window's files only. With true, the
  // empty optional takes the place of a label and the list is not narrowed to one window.
  bool all = inv.opt_bool("all").value_or(false);
  Json out = Json::array();
  for (auto& f : list_dirty_files(all ? std::nullopt : std::optional<std::string>(window->label())))
    out.push_back(std::move(f));
  return Answer::ok(std::move(out));
}

Answer window_hello(Invocation& inv) {
  auto window = inv.window();
  auto registry = inv.service<Registry>("registry");
  const std::string& label = window->label();
  // A shell started for the window before its page asked is the page's.
  await_window_shells();
  Json terminals = Json::array();
  for (const auto& t : window_terminals(*registry, label)) terminals.push_back(Json(t));
  // The Registry lock is released before the editor store's is taken.
  Json editors = Json::array();
  // The array holds one pane or none. Reading the pane does not use it up, so a page that loads
  // again and repeats its hello gets the same pane.
  if (auto pane = detached_editor_payload(label)) editors.push_back(to_json(*pane));
  Json out = Json::object();
  out["windowId"] = label;
  out["isMain"] = label == "main";
  out["terminals"] = std::move(terminals);
  out["editorPanes"] = std::move(editors);
  return Answer::ok(std::move(out));
}

Answer set_application_menu(Invocation& inv) {
  App& app = inv.app();
  // Reading is the only check of the record; nothing of it is used after.
  auto menu = std::make_shared<AppMenuDto>(inv.record("menu", read_app_menu));
  // The promise is shared by this function and the posted task. The value is set after
  // clear_app_menu returns, so a successful wait means the menu has been cleared.
  auto reply = std::make_shared<std::promise<bool>>();
  auto result = reply->get_future();
  bool posted = app.post_main([&app, menu, reply]() mutable {
    clear_app_menu(app);
    reply->set_value(true);
    menu.reset();
  });
  if (!posted) return Answer::fail("set_application_menu: the event loop is not running");
  // The task must hold the last reference to the promise. If the loop drops the task without
  // running it, the promise then dies unset and get() throws std::future_error; with a reference
  // still held here, get() would wait forever.
  reply.reset();
  try {
    result.get();
  } catch (const std::future_error&) {
    return Answer::fail("set_application_menu: receiving on a closed channel");
  }
  return Answer::ok();
}

constexpr CommandDef kCommands[] = {
    {"pane_detach", Mode::Plain, pane_detach},
    {"pane_drag_start", Mode::Plain, pane_drag_start},
    {"pane_drag_move", Mode::Plain, pane_drag_move},
    {"pane_drag_drop", Mode::Plain, pane_drag_drop},
    {"pane_drag_cancel", Mode::Plain, pane_drag_cancel},
    {"pane_drag_taken", Mode::Plain, pane_drag_taken},
    {"report_dirty_files", Mode::Plain, report_dirty_files_command},
    {"list_dirty_files", Mode::Plain, list_dirty_files_command},
    {"window_hello", Mode::Plain, window_hello},
    {"set_application_menu", Mode::Plain, set_application_menu},
};

}  // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const CommandDef> transfer_commands() { return kCommands; }

}  // namespace tavik

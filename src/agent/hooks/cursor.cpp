/*
 * Registers our scripts in Cursor's hooks.json beside whatever the user has there. The install
 * syncs the scripts, reads the settings, swaps our entries event by event and writes the file
 * back. The status check searches the same file as text and does not parse it.
 */
#include "agent/hooks/providers.h"

namespace tavik {

namespace {
struct CursorEvent {
  const char* key;
  const char* script;
  const char* phase;
};
constexpr CursorEvent kEvents[] = {
    {"beforeSubmitPrompt", "on-prompt-submit.sh", nullptr},
    {"stop", "on-stop.sh", nullptr},
    {"beforeShellExecution", "on-pre-tool-use.sh", "pre_tool_use"},
    {"afterShellExecution", "on-pre-tool-use.sh", "post_tool_use"},
};

std::string cursor_file() { return home_dir() + "/.cursor/hooks.json"; }
}  // namespace

// Cursor's entries hold the command directly, without the inner "hooks" list that the Gemini and
// Grok entries have.
Json cursor_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& phase) {
  return Json::array({Json{{"command", hook_command_line("cursor", folder, script, phase)}}});
}

AgentStatusEntry cursor_hooks_status(const UserDataDir& data) {
  auto f = read_provider_file(cursor_file(), data);
  // Both strings must be present, so a file with our older hooks is reported as stale.
  bool up_to_date = f.text && f.text->find("afterShellExecution") != std::string::npos &&
                    f.text->find("TAVIK_HOOK_EVENT") != std::string::npos;
  return {"cursor", provider_state(f.mentioned, up_to_date, data), agent_present(".cursor", {"cursor", "cursor-agent"})};
}

Failure install_cursor_hooks(const std::string& resources, const UserDataDir& data) {
  std::string error;
  auto folder = sync_hook_scripts(resources, data, &error);
  if (!folder) return error;
  std::string path = cursor_file();
  auto settings = read_settings_object(path);
  if (!settings.object) return settings.error;
  Json& root = *settings.object;
  root["version"] = 1;
  // Works on a copy that is put back below; a "hooks" value that is not an object is replaced by
  // an empty one.
  Json hooks = root.contains("hooks") && root["hooks"].is_object() ? root["hooks"] : Json::object();
  // An event not yet in the file arrives as null, which merge_hook_entries treats as an empty
  // list.
  for (const auto& e : kEvents)
    hooks[e.key] = merge_hook_entries(hooks.value(e.key, Json()), cursor_hook_entry(*folder, e.script, optional_text(e.phase)));
  // Older installations used this event; only our entries leave it.
  if (hooks.contains("afterAgentResponse") && drop_our_entries(hooks["afterAgentResponse"])) hooks.erase("afterAgentResponse");
  root["hooks"] = std::move(hooks);
  return write_json_pretty(path, root);
}

}  // namespace tavik

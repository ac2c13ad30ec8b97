/*
 * Registers our scripts in Gemini CLI's settings.json, a file that also holds the user's other
 * settings. The install changes the "hooks" key and carries the rest over from the parsed object.
 * The status check looks for the scripts folder and for strings that current hooks contain.
 */
#include "agent/hooks/providers.h"

namespace tavik {

namespace {
// One event to register; phase separates the tool events, which share a script.
struct GeminiEvent {
  const char* key;
  const char* script;
  const char* phase;
};
constexpr GeminiEvent kEvents[] = {
    {"SessionStart", "on-session-start.sh", nullptr},
    {"BeforeAgent", "on-prompt-submit.sh", nullptr},
    {"AfterAgent", "on-stop.sh", nullptr},
    {"SessionEnd", "on-session-start.sh", nullptr},
    {"PreToolUse", "on-pre-tool-use.sh", "pre_tool_use"},
    {"PostToolUse", "on-pre-tool-use.sh", "post_tool_use"},
    {"PostToolUseFailure", "on-pre-tool-use.sh", "post_tool_use_failure"},
};

std::string gemini_file() { return home_dir() + "/.gemini/settings.json"; }
}  // namespace

// Builds a list with one group, whose inner "hooks" list holds the single command. Returning a
// list lets merge_hook_entries append it as it is.
Json gemini_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& phase) {
  Json hook{{"type", "command"}, {"command", hook_command_line("gemini", folder, script, phase)}, {"timeout", 10}};
  return Json::array({Json{{"hooks", Json::array({hook})}}});
}

AgentStatusEntry gemini_hooks_status(const UserDataDir& data) {
  auto f = read_provider_file(gemini_file(), data);
  bool up_to_date = f.text && f.text->find("PostToolUse") != std::string::npos &&
                    f.text->find("TAVIK_HOOK_EVENT") != std::string::npos;
  return {"gemini", provider_state(f.mentioned, up_to_date, data), agent_present(".gemini", {"gemini"})};
}

Failure install_gemini_hooks(const std::string& resources, const UserDataDir& data) {
  std::string error;
  auto folder = sync_hook_scripts(resources, data, &error);
  if (!folder) return error;
  std::string path = gemini_file();
  auto settings = read_settings_object(path);
  // Unreadable or invalid settings end the install here, with the file untouched.
  if (!settings.object) return settings.error;
  Json& root = *settings.object;
  // The user's own hooks stay beside ours.
  Json hooks = root.contains("hooks") && root["hooks"].is_object() ? root["hooks"] : Json::object();
  // Our earlier entries are dropped before the new one is added, so installing twice still leaves
  // one of ours per event.
  for (const auto& e : kEvents)
    hooks[e.key] = merge_hook_entries(hooks.value(e.key, Json()), gemini_hook_entry(*folder, e.script, optional_text(e.phase)));
  root["hooks"] = std::move(hooks);
  return write_json_pretty(path, *settings.object);
}

}  // namespace tavik

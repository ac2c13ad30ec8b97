/*
 * Writes a hooks file of our own for Grok CLI, so nothing has to be merged and each install
 * replaces the file whole. The status check goes further than a text search: it also parses the
 * file to see that the entries have the nested layout. Debug and release use different file names
 * and can be installed side by side.
 */
#include "agent/hooks/providers.h"

namespace tavik {

namespace {
// tool marks the events that get a "*" matcher; the others are written without one.
struct GrokEvent {
  const char* key;
  const char* script;
  bool tool;
  const char* phase;
};
constexpr GrokEvent kEvents[] = {
    {"SessionStart", "on-session-start.sh", false, nullptr},
    {"UserPromptSubmit", "on-prompt-submit.sh", false, nullptr},
    {"PreToolUse", "on-pre-tool-use.sh", true, "pre_tool_use"},
    {"PostToolUse", "on-pre-tool-use.sh", true, "post_tool_use"},
    {"PostToolUseFailure", "on-pre-tool-use.sh", true, "post_tool_use_failure"},
    {"Notification", "on-notification.sh", false, nullptr},
    {"Stop", "on-stop.sh", false, nullptr},
    {"StopFailure", "on-stop-failure.sh", false, nullptr},
};

// The current layout: event -> [ {"hooks": [...]} ].
bool grok_structure_ok(const std::string& path) {
  // Looks at one event and its first entry as a sample. {"hooks":{"SessionStart":[{"hooks":[]}]}}
  // passes, while an entry holding "command" directly fails.
  auto root = read_json_object(path);
  if (!root || !root->contains("hooks") || !(*root)["hooks"].is_object()) return false;
  const Json& hooks = (*root)["hooks"];
  const char* key = hooks.contains("UserPromptSubmit") ? "UserPromptSubmit" : "SessionStart";
  // Needed before the lookup below: operator[] on a const object must not be given a missing key.
  if (!hooks.contains(key)) return false;
  const Json& list = hooks[key];
  return list.is_array() && !list.empty() && list[0].is_object() && list[0].contains("hooks");
}
}  // namespace

std::string grok_hooks_file(bool debug) {
  return home_dir() + "/.grok/hooks/" + (debug ? "tavik-debug.json" : "tavik.json");
}

// Without a matcher the key is left out altogether, not written as null.
Json grok_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& matcher,
                     const std::optional<std::string>& phase) {
  Json hook{{"type", "command"}, {"command", hook_command_line("grok", folder, script, phase)}, {"timeout", 10}};
  Json entry{{"hooks", Json::array({hook})}};
  if (matcher) entry["matcher"] = *matcher;
  return Json::array({entry});
}

AgentStatusEntry grok_hooks_status(const UserDataDir& data) {
  std::string path = grok_hooks_file(data.debug);
  auto f = read_provider_file(path, data);
  // The layout check comes last because it reads and parses the file again; the text searches
  // usually settle a stale file first.
  bool up_to_date = f.text && f.text->find("PostToolUseFailure") != std::string::npos &&
                    f.text->find("TAVIK_HOOK_EVENT") != std::string::npos && grok_structure_ok(path);
  return {"grok", provider_state(f.mentioned, up_to_date, data), agent_present(".grok", {"grok"})};
}

Failure install_grok_hooks(const std::string& resources, const UserDataDir& data) {
  std::string error;
  auto folder = sync_hook_scripts(resources, data, &error);
  if (!folder) return error;
  // Starts from an empty object, so an event removed from the table disappears from the file on
  // the next install.
  Json hooks = Json::object();
  for (const auto& e : kEvents)
    hooks[e.key] = grok_hook_entry(*folder, e.script, optional_text(e.tool ? "*" : nullptr),
                                   optional_text(e.phase));
  return write_json_pretty(grok_hooks_file(data.debug), Json{{"hooks", std::move(hooks)}});
}

}  // namespace tavik

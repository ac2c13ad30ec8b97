/*
 * Writes a Kiro agent definition that carries our hooks. The file is ours alone, so an install
 * builds it from scratch and replaces the old one without reading it. The status check then
 * searches it for the scripts folder and for strings that current hooks contain.
 */
#include "agent/hooks/providers.h"

namespace tavik {

namespace {
struct KiroEvent {
  const char* key;
  const char* script;
  const char* phase;
};
constexpr KiroEvent kEvents[] = {
    {"agentSpawn", "on-session-start.sh", nullptr},
    {"userPromptSubmit", "on-prompt-submit.sh", nullptr},
    {"stop", "on-stop.sh", nullptr},
    {"preToolUse", "on-pre-tool-use.sh", "pre_tool_use"},
    {"postToolUse", "on-pre-tool-use.sh", "post_tool_use"},
};
}  // namespace

std::string kiro_agent_file(bool debug) {
  return home_dir() + "/.kiro/agents/" + (debug ? "tavik-debug.json" : "tavik.json");
}

// The command sits directly in the entry, and the timeout is in milliseconds: 5000 is 5 seconds.
Json kiro_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& phase) {
  return Json::array({Json{{"command", hook_command_line("kiro", folder, script, phase)}, {"timeout_ms", 5000}}});
}

AgentStatusEntry kiro_hooks_status(const UserDataDir& data) {
  auto f = read_provider_file(kiro_agent_file(data.debug), data);
  // Kiro's event names start with a small letter and the search is case-sensitive, so
  // "PostToolUse" would not match here.
  bool up_to_date = f.text && f.text->find("postToolUse") != std::string::npos &&
                    f.text->find("TAVIK_HOOK_EVENT") != std::string::npos;
  return {"kiro", provider_state(f.mentioned, up_to_date, data), agent_present(".kiro", {"kiro", "kiro-cli"})};
}

Failure install_kiro_hooks(const std::string& resources, const UserDataDir& data) {
  std::string error;
  auto folder = sync_hook_scripts(resources, data, &error);
  // Stops before the agent file is written, so a new definition does not point at scripts that
  // failed to copy.
  if (!folder) return error;
  Json hooks = Json::object();
  for (const auto& e : kEvents)
    hooks[e.key] = kiro_hook_entry(*folder, e.script, optional_text(e.phase));
  Json root{{"name", "tavik"},
            {"description", "Tavik cooperative hooks for Kiro"},
            {"tools", Json::array({"*"})},
            {"hooks", std::move(hooks)}};
  return write_json_pretty(kiro_agent_file(data.debug), root);
}

}  // namespace tavik

// The per-agent hook installers and status checks. Every installer first
// syncs the shared scripts, then writes the agent's settings; an existing
// settings file it cannot understand is left untouched and answered as an error.
#pragma once

#include "agent/hooks/shared.h"

#include <optional>
#include <string>

namespace tavik {

// Claude Code plug-in.
struct ClaudePluginStatus {
  std::string state;  // "current", "stale", "none", "newer-installed"
  std::optional<std::string> resource_version;
  std::optional<std::string> installed_version;
  bool available = false;
};
std::vector<uint64_t> parse_dotted_version(std::string_view text);
std::string hooks_sync_decision(const std::optional<std::string>& resource, const std::optional<std::string>& installed,
                                const std::optional<std::string>& marker, std::string_view app_version);
std::optional<std::string> read_json_version(const std::string& path);
Failure check_claude_cli_result(const std::optional<Captured>& run, std::string_view step);
const std::vector<std::string>& claude_plugin_hook_files();
const std::vector<std::string>& claude_bundle_files();
ClaudePluginStatus claude_plugin_status(const std::string& resources, const UserDataDir& data);
void refresh_claude_plugin(const std::string& resources, const UserDataDir& data);
Failure install_claude_plugin(const std::string& resources, const UserDataDir& data);
// The `claude` tool: the usual install places under the home folder, else PATH.
std::optional<std::string> find_claude_binary();

// Codex: managed blocks in ~/.codex/config.toml.
std::string codex_hook_command(const std::string& folder, std::string_view event, std::string_view script,
                               const std::optional<std::string>& phase);
// The new config text from the old one (our old blocks replaced).
std::string codex_config_with_hooks(std::string_view old_text, const std::string& folder, bool debug);
AgentStatusEntry codex_hooks_status(const UserDataDir& data);
Failure install_codex_hooks(const std::string& resources, const UserDataDir& data);

// Cursor (~/.cursor/hooks.json) and Gemini CLI (~/.gemini/settings.json).
Json cursor_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& phase);
Json gemini_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& phase);
AgentStatusEntry cursor_hooks_status(const UserDataDir& data);
AgentStatusEntry gemini_hooks_status(const UserDataDir& data);
Failure install_cursor_hooks(const std::string& resources, const UserDataDir& data);
Failure install_gemini_hooks(const std::string& resources, const UserDataDir& data);

// Grok CLI (~/.grok/hooks/tavik.json) and Kiro CLI (~/.kiro/agents/tavik.json).
std::string grok_hooks_file(bool debug);
std::string kiro_agent_file(bool debug);
Json grok_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& matcher,
                     const std::optional<std::string>& phase);
Json kiro_hook_entry(const std::string& folder, std::string_view script, const std::optional<std::string>& phase);
AgentStatusEntry grok_hooks_status(const UserDataDir& data);
AgentStatusEntry kiro_hooks_status(const UserDataDir& data);
Failure install_grok_hooks(const std::string& resources, const UserDataDir& data);
Failure install_kiro_hooks(const std::string& resources, const UserDataDir& data);

// A provider's settings file as text (none when missing or unreadable) and
// whether it names the scripts folder.
struct ProviderFile {
  std::optional<std::string> text;
  bool mentioned = false;
};
ProviderFile read_provider_file(const std::string& path, const UserDataDir& data);
// The agent folder under home exists, else one of the tools is on PATH.
bool agent_present(std::string_view folder, std::initializer_list<const char*> tools);

}  // namespace tavik

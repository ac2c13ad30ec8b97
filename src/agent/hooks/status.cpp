/*
 * Builds the page's picture of every agent's hooks and installs those that are missing or stale. A
 * status call first refreshes what is already on disk, then lists claude, the providers with an
 * installer and the unsupported kinds, and folds their states into one. Installing takes its work
 * list from such a status call, so the same refresh runs there before anything is installed. The
 * App overloads only supply the resource folder.
 */
#include "agent/hooks/status.h"

#include "agent/hooks/providers.h"

#include <cstdio>

namespace tavik {

namespace {
Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// One stale or missing entry decides the result: "current" with "stale" gives "none". States such
// as "newer-installed" and "unsupported" do not count against it, and an empty list gives
// "current".
std::string overall_state(const std::vector<AgentStatusEntry>& entries) {
  for (const auto& e : entries)
    if (e.state == "stale" || e.state == "none") return "none";
  return "current";
}
}  // namespace

Json to_json(const AgentHooksStatus& s) {
  Json agents = Json::array();
  for (const auto& a : s.agents) agents.push_back(to_json(a));
  return Json{{"dismissed", s.dismissed},
              {"agents", std::move(agents)},
              {"state", s.state},
              {"bundledVersion", text_or_null(s.bundled_version)},
              {"installedVersion", text_or_null(s.installed_version)}};
}

const std::vector<std::string>& unsupported_agent_kinds() {
  static const std::vector<std::string> kinds = {"copilot", "hermes", "openclaude", "opencode",     "amp",
                                                 "antigravity", "droid", "command-code", "devin", "kimi"};
  return kinds;
}

AgentStatusEntry unsupported_agent_status(const std::string& kind) { return {kind, "unsupported", false}; }

std::vector<AgentStatusEntry> available_supported_agents(const std::vector<AgentStatusEntry>& entries) {
  std::vector<AgentStatusEntry> out;
  for (const auto& e : entries)
    if (e.available && e.state != "unsupported") out.push_back(e);
  return out;
}

std::vector<AgentStatusEntry> provider_hook_statuses(const UserDataDir& data) {
  return {codex_hooks_status(data), grok_hooks_status(data), cursor_hooks_status(data), gemini_hooks_status(data),
          kiro_hooks_status(data)};
}

// The two optional layers mean different things: an empty outer value says no installer knows the
// kind ("claude" included), while a filled outer value holding an empty Failure is a successful
// install.
std::optional<Failure> install_provider_hooks(const std::string& kind, const std::string& resources,
                                              const UserDataDir& data) {
  if (kind == "grok") return install_grok_hooks(resources, data);
  if (kind == "kiro") return install_kiro_hooks(resources, data);
  if (kind == "cursor") return install_cursor_hooks(resources, data);
  if (kind == "gemini") return install_gemini_hooks(resources, data);
  if (kind == "codex") return install_codex_hooks(resources, data);
  return std::nullopt;
}

AgentHooksStatus agent_hooks_status(const std::string& resources) {
  UserDataDir data = user_data_dir();
  // Both refreshes come before any status is read, so the entries below describe what they leave
  // behind.
  refresh_claude_plugin(resources, data);
  refresh_hook_scripts(resources, data);

  ClaudePluginStatus claude = claude_plugin_status(resources, data);
  AgentHooksStatus s;
  s.agents.push_back({"claude", claude.state, claude.available});
  for (auto& e : provider_hook_statuses(data)) s.agents.push_back(std::move(e));
  for (const auto& k : unsupported_agent_kinds()) s.agents.push_back(unsupported_agent_status(k));

  // Software offers are dismissed into the same list, so other ids can appear here and are passed
  // over.
  for (const auto& id : read_dismissed(data))
    if (id == "agent-hooks") s.dismissed = true;

  auto available = available_supported_agents(s.agents);
  // Agents that are not available count only when none is: codex available and "current" beside an
  // unavailable gemini at "none" gives "current".
  s.state = overall_state(available.empty() ? s.agents : available);
  s.bundled_version = claude.resource_version;
  s.installed_version = claude.installed_version;
  return s;
}

Failure agent_hooks_install(const std::string& resources) {
  UserDataDir data = user_data_dir();
  AgentHooksStatus status = agent_hooks_status(resources);
  int succeeded = 0;
  std::string failures;
  for (const auto& e : status.agents) {
    if (e.state == "current" || e.state == "unsupported" || e.state == "newer-installed") continue;
    Failure result;
    if (e.kind == "claude") {
      // Only claude is held back by availability here; other kinds go to their installer whatever
      // the flag says.
      if (!e.available) continue;
      result = install_claude_plugin(resources, data);
    } else {
      auto r = install_provider_hooks(e.kind, resources, data);
      // A kind without an installer counts as neither success nor failure.
      if (!r) continue;
      result = *r;
    }
    if (!result) {
      ++succeeded;
    } else {
      if (!failures.empty()) failures += "; ";
      failures += e.kind + ": " + *result;
    }
  }
  // One success makes the whole call succeed, and the failures then go to standard error only. If
  // nothing succeeded they are returned joined, as in "grok: x; kiro: y"; if nothing was attempted
  // the result is also success.
  if (succeeded > 0) {
    if (!failures.empty()) std::fprintf(stderr, "[tavik] agent hooks partial install: %s\n", failures.c_str());
    return std::nullopt;
  }
  if (failures.empty()) return std::nullopt;
  return failures;
}

void agent_hooks_dismiss() { add_dismissed(user_data_dir(), "agent-hooks"); }

AgentHooksStatus agent_hooks_status(App& app) { return agent_hooks_status(integrations_dir(app)); }
Failure agent_hooks_install(App& app) { return agent_hooks_install(integrations_dir(app)); }

}  // namespace tavik

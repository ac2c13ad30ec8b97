// The hook offer as the page sees it: every agent's status, installing what
// is missing or stale, and dismissing the offer.
#pragma once

#include "agent/hooks/shared.h"

#include <optional>
#include <string>
#include <vector>

namespace tavik {

struct AgentHooksStatus {
  bool dismissed = false;
  std::vector<AgentStatusEntry> agents;
  std::string state;  // "none" or "current"
  std::optional<std::string> bundled_version, installed_version;
};
Json to_json(const AgentHooksStatus& status);

const std::vector<std::string>& unsupported_agent_kinds();
AgentStatusEntry unsupported_agent_status(const std::string& kind);
std::vector<AgentStatusEntry> available_supported_agents(const std::vector<AgentStatusEntry>& entries);
std::vector<AgentStatusEntry> provider_hook_statuses(const UserDataDir& data);
// None when there is no installer for the kind; else the installer's result.
std::optional<Failure> install_provider_hooks(const std::string& kind, const std::string& resources,
                                              const UserDataDir& data);

// With the resource folder given (the commands pass integrations_dir()).
AgentHooksStatus agent_hooks_status(const std::string& resources);
Failure agent_hooks_install(const std::string& resources);
void agent_hooks_dismiss();

AgentHooksStatus agent_hooks_status(App& app);
Failure agent_hooks_install(App& app);

}  // namespace tavik

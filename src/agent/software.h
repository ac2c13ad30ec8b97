// Tools the program relies on but does not ship (git, gh): whether they are
// installed, the command line that installs one, and dismissed offers.
#pragma once

#include "platform/app.h"

#include <optional>
#include <string>
#include <vector>

namespace tavik {

struct SoftwareEntry {
  const char* id;
  const char* probe;
  bool on_demand;
  const char* homebrew;
  const char* winget;
  const char* apt;
  const char* dnf;
  const char* pacman;
};
const std::vector<SoftwareEntry>& software_catalogue();

struct SoftwareProgramStatus {
  std::string id;
  bool installed = false, dismissed = false, on_demand = false;
};

// Runs `command --version`; true when it starts and exits 0.
bool probe_tool(const std::string& command);
std::vector<std::string> read_software_dismissed();
std::vector<SoftwareProgramStatus> collect_software_statuses();
Json software_status();
// {"command": "sudo apt-get install -y <package>"}, or none for an unknown id.
std::optional<Json> software_install(const std::string& id);
void software_dismiss(const std::string& id);

}  // namespace tavik

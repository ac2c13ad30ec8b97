/*
 * Reports which catalogue tools can be run and which offers were dismissed, and supplies the
 * command text that installs one. Each status call starts every tool's probe again, one after
 * another, so nothing is cached between calls. Dismissals share one stored list with the agent
 * hook offer.
 */
#include "software.h"

#include "agent/hooks/shared.h"
#include "core/user_data.h"
#include "platform/process.h"

namespace tavik {

const std::vector<SoftwareEntry>& software_catalogue() {
  static const std::vector<SoftwareEntry> catalogue = {
      {"git", "git", false, "git", "Git.Git", "git", "git", "git"},
      {"gh", "gh", true, "gh", "GitHub.cli", "gh", "gh", "github-cli"},
  };
  return catalogue;
}

// An empty process result and a non-zero exit both read as not installed; the error text is
// dropped.
bool probe_tool(const std::string& command) {
  ProcessOptions o;
  o.argv = {command, "--version"};
  o.max_output = 0;
  o.capture_stderr = false;
  std::string error;
  auto r = run_process(o, &error);
  return r && r->exit_code == 0;
}

std::vector<std::string> read_software_dismissed() { return read_dismissed(user_data_dir()); }

std::vector<SoftwareProgramStatus> collect_software_statuses() {
  auto dismissed = read_software_dismissed();
  std::vector<SoftwareProgramStatus> out;
  for (const auto& e : software_catalogue()) {
    SoftwareProgramStatus s{e.id, probe_tool(e.probe), false, e.on_demand};
    for (const auto& d : dismissed)
      if (d == e.id) s.dismissed = true;
    out.push_back(std::move(s));
  }
  return out;
}

Json software_status() {
  Json programs = Json::array();
  for (const auto& s : collect_software_statuses())
    programs.push_back(Json{{"id", s.id}, {"installed", s.installed}, {"dismissed", s.dismissed}, {"onDemand", s.on_demand}});
  return Json{{"programs", std::move(programs)}};
}

// Nothing is run here. The id only selects an entry and the package name comes from the catalogue,
// so caller text never enters the command: "gh" gives "sudo apt-get install -y gh".
std::optional<Json> software_install(const std::string& id) {
  for (const auto& e : software_catalogue())
    if (id == e.id) return Json{{"command", std::string("sudo apt-get install -y ") + e.apt}};
  return std::nullopt;
}

void software_dismiss(const std::string& id) { add_dismissed(user_data_dir(), id); }

}  // namespace tavik

// What every agent's hook installer shares: the shipped resource folder, the
// shared hook scripts and their version marker, the status entry, the
// dismissed-offers file, and careful file and tool routines.
#pragma once

#include "core/user_data.h"
#include "platform/app.h"
#include "version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

inline constexpr std::string_view kAppVersion = kVersion;
inline constexpr std::string_view kHooksMarker = "2.0.0+hooks.14";
inline constexpr std::string_view kScriptsFolderName = "agent-hooks-tavik";

// The shared scripts in copy order.
const std::vector<std::string>& hook_scripts();

struct AgentStatusEntry {
  std::string kind;
  std::string state;  // "none", "stale", "current", "newer-installed", "unsupported"
  bool available = false;
  bool operator==(const AgentStatusEntry&) const = default;
};
Json to_json(const AgentStatusEntry& entry);

// Error text, or none on success.
using Failure = std::optional<std::string>;

// Parent folders created; written through a temporary file and a rename.
Failure write_text_file(const std::string& path, std::string_view text);
// Two-space indent, keys in ascending byte order, one final line end.
std::string pretty_json(const Json& value);
Failure write_json_pretty(const std::string& path, const Json& value);
// The file's top-level object; none when missing, unreadable, not JSON or not an object.
std::optional<Json> read_json_object(const std::string& path);

// A settings file we are about to rewrite: none when it is absent (start from
// an empty object); an error when it exists but is not a JSON object, which
// must then be left as it is.
struct SettingsRead {
  std::optional<Json> object;
  Failure error;
};
SettingsRead read_settings_object(const std::string& path);

// The whole file as text when it is a readable UTF-8 regular file.
std::optional<std::string> read_text(const std::string& path);
bool is_dir(const std::string& path);
bool is_file(const std::string& path);

bool file_mentions_path(std::string_view text, std::string_view folder);

struct Captured {
  int exit_code = -1;
  std::string output;  // standard output, then standard error
};
// None when the program cannot be started.
std::optional<Captured> run_capture(const std::string& program, const std::vector<std::string>& args);
bool command_on_path(const std::string& tool);

Failure copy_bundle_files(const std::string& source, const std::string& dest, const std::vector<std::string>& names);

// The hook scripts and the Claude Code marketplace the program carries,
// written out as the "integrations" tree into `folder`.
Failure write_integrations(const std::string& folder);
// That tree in a private folder of this run (removed at exit), written on
// first use; empty when it cannot be written.
std::string integrations_dir(App& app);
std::string integrations_dir();

std::string scripts_folder(const UserDataDir& data);
// Copies the shared scripts and writes the marker; answers the scripts folder.
std::optional<std::string> sync_hook_scripts(const std::string& resources, const UserDataDir& data,
                                             std::string* error);
bool hook_scripts_current(const UserDataDir& data);
void refresh_hook_scripts(const std::string& resources, const UserDataDir& data);

// The command an agent runs for one hook: "env TAVIK_AGENT_KIND=<kind>
// [TAVIK_HOOK_EVENT=<phase>] '<folder>/<script>'", the path quoted for sh.
std::string hook_command_line(std::string_view kind, const std::string& folder, std::string_view script,
                              const std::optional<std::string>& phase);

// The event tables hold plain C strings; null is "none".
inline std::optional<std::string> optional_text(const char* s) {
  return s ? std::optional<std::string>(s) : std::nullopt;
}

// An event's list of hook entries with ours replaced: the user's own entries
// (those that do not run a script of ours) stay, in order, and ours follow.
Json merge_hook_entries(const Json& existing, const Json& ours);
// Drops our entries from an event's list; true when the list is then empty.
bool drop_our_entries(Json& list);

// Status of a provider whose settings text mentions the scripts folder.
std::string provider_state(bool mentioned, bool up_to_date, const UserDataDir& data);

std::vector<std::string> read_dismissed(const UserDataDir& data);
// Appends the id unless present; failures are ignored.
void add_dismissed(const UserDataDir& data, const std::string& id);

}  // namespace tavik

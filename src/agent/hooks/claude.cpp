/*
 * Decides whether the installed Claude Code plug-in matches the bundled one, and brings it up to
 * date. Status and refresh feed the same three values (bundled version, installed version, marker
 * text) to hooks_sync_decision, so the state shown and the action taken follow one rule. A refresh
 * replaces the hook files of an existing copy and writes the marker last. An install rebuilds the
 * whole folder, syncs the shared scripts and then registers the result through the claude tool,
 * old registration out before the new one goes in.
 */
#include "agent/hooks/providers.h"

#include "core/utf8.h"
#include "platform/process.h"

#include <charconv>
#include <filesystem>

namespace tavik {

namespace {

// The folder has this name for debug data too; debug differs in the name written into
// marketplace.json and in the ids given to the CLI.
constexpr const char* kMarketplace = "claude-code-tavik";
constexpr const char* kMarker = "plugins/tavik/.hooks-synced-app-version";
constexpr const char* kPluginJson = "plugins/tavik/.claude-plugin/plugin.json";

std::string marketplace_name(bool debug) { return debug ? "claude-code-tavik-debug" : "claude-code-tavik"; }
std::string plugin_id(bool debug) { return "tavik@" + marketplace_name(debug); }

// Missing places count as 0, so {1,2} equals {1,2,0}. Places compare as numbers, so {1,10} is
// above {1,9}.
int compare_versions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  for (size_t i = 0; i < 3; ++i) {
    uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<std::string> read_marker(const std::string& installed) {
  auto text = read_text(installed + "/" + kMarker);
  if (!text) return std::nullopt;
  return std::string(trim_unicode_space(*text));
}

struct Versions {
  std::optional<std::string> resource, installed, marker;
};
// The braces fill Versions by position and its members share one type, so reordering the fields
// would swap the values without a compile error.
Versions read_versions(const std::string& resource_dir, const std::string& installed_dir) {
  return {read_json_version(resource_dir + "/" + kPluginJson), read_json_version(installed_dir + "/" + kPluginJson),
          read_marker(installed_dir)};
}

// No character outside ASCII lower-cases into the letters of "already", so
// an ASCII fold finds it exactly as a full Unicode fold would.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string resource_market(const std::string& resources) { return resources + "/" + kMarketplace; }
std::string installed_market(const UserDataDir& data) { return user_data_path(data.dir, kMarketplace); }

}  // namespace

// Collects the first three runs of digits and treats everything else as a separator:
// "v1.2.3-beta4" gives {1,2,3}. Text without digits gives an empty list, which compare_versions
// takes as 0.0.0.
std::vector<uint64_t> parse_dotted_version(std::string_view text) {
  std::vector<uint64_t> out;
  size_t places = 0, i = 0;
  while (i < text.size() && places < 3) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + j, v);
    (void)ptr;
    if (ec == std::errc()) out.push_back(v);  // too large: left out, place used
    ++places;
    i = j;
  }
  return out;
}

// Nothing installed means "skip", so a refresh never installs the plug-in by itself. Versions are
// compared before the marker: bundled 1.2.0 against installed 1.3.0 keeps the installed copy
// whatever the marker says. The marker decides when the versions are equal or the bundled one
// cannot be read.
std::string hooks_sync_decision(const std::optional<std::string>& resource, const std::optional<std::string>& installed,
                                const std::optional<std::string>& marker, std::string_view app_version) {
  if (!installed) return "skip";
  if (resource) {
    int c = compare_versions(parse_dotted_version(*resource), parse_dotted_version(*installed));
    if (c < 0) return "keep-newer-installed";
    if (c > 0) return "sync";
  }
  if (marker && trim_unicode_space(*marker) == app_version) return "skip";
  return "sync";
}

// A version that is not a JSON string counts as none. The contains test comes first because
// operator[] on a non-const object would insert the missing key.
std::optional<std::string> read_json_version(const std::string& path) {
  auto v = read_json_object(path);
  if (!v || !v->contains("version") || !(*v)["version"].is_string()) return std::nullopt;
  return (*v)["version"].get<std::string>();
}

// An empty result means success. A failing exit whose output contains "already" in any letter case
// also passes, so repeating an add or install is not an error.
Failure check_claude_cli_result(const std::optional<Captured>& run, std::string_view step) {
  std::string s(step);
  if (!run) return s + ": claude CLI could not be spawned";
  if (run->exit_code == 0) return std::nullopt;
  if (lower(run->output).find("already") != std::string::npos) return std::nullopt;
  return s + " failed: " + std::string(trim_unicode_space(run->output));
}

const std::vector<std::string>& claude_plugin_hook_files() {
  static const std::vector<std::string> files = [] {
    const char* scripts[] = {"distill-goal.sh",       "tavik-fork.sh",        "tavik-signal.sh",
                             "on-notification.sh",    "on-permission-request.sh", "on-post-tool-use-failure.sh",
                             "on-post-tool-use.sh",   "on-pre-compact.sh",    "on-pre-tool-use.sh",
                             "on-prompt-submit.sh",   "on-session-end.sh",    "on-session-start.sh",
                             "on-stop-failure.sh",    "on-stop.sh",           "on-subagent-start.sh",
                             "on-subagent-stop.sh",   "on-task-created.sh",   "read-ai-title.sh",
                             "should-emit.sh"};
    std::vector<std::string> v;
    for (const char* s : scripts) v.push_back(std::string("plugins/tavik/scripts/") + s);
    v.push_back("plugins/tavik/hooks/hooks.json");
    // The manifest is copied last: if an earlier file fails, the installed version number stays
    // old and the next check can still see the difference.
    v.push_back(kPluginJson);
    return v;
  }();
  return files;
}

// Everything a full install needs. The hook files are appended at the end, which keeps the
// manifest last here too.
const std::vector<std::string>& claude_bundle_files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> v = {".claude-plugin/marketplace.json", "LICENSE", "README.md",
                                  "plugins/tavik/commands/fork.md"};
    const auto& hooks = claude_plugin_hook_files();
    v.insert(v.end(), hooks.begin(), hooks.end());
    return v;
  }();
  return files;
}

ClaudePluginStatus claude_plugin_status(const std::string& resources, const UserDataDir& data) {
  Versions v = read_versions(resource_market(resources), installed_market(data));
  std::string decision = hooks_sync_decision(v.resource, v.installed, v.marker, kAppVersion);
  ClaudePluginStatus s;
  // "skip" covers both an absent plug-in and one in step, so the installed version has to tell
  // "none" from "current".
  if (decision == "keep-newer-installed") s.state = "newer-installed";
  else if (decision == "sync") s.state = "stale";
  else s.state = v.installed ? "current" : "none";
  s.resource_version = v.resource;
  s.installed_version = v.installed;
  s.available = v.resource.has_value();
  return s;
}

void refresh_claude_plugin(const std::string& resources, const UserDataDir& data) {
  std::string installed = installed_market(data);
  Versions v = read_versions(resource_market(resources), installed);
  if (hooks_sync_decision(v.resource, v.installed, v.marker, kAppVersion) != "sync") return;
  // A failed copy returns before the marker is written, so a later refresh does not mistake the
  // partial copy for a finished one.
  if (copy_bundle_files(resource_market(resources), installed, claude_plugin_hook_files())) return;
  (void)write_text_file(installed + "/" + kMarker, kAppVersion);
}

// The fixed places are tried in order and win over PATH. An unset or empty NPM_CONFIG_PREFIX falls
// back to .npm-global under home.
std::optional<std::string> find_claude_binary() {
  std::string home = home_dir();
  std::string npm_prefix;
  if (!env_text("NPM_CONFIG_PREFIX", &npm_prefix) || npm_prefix.empty()) npm_prefix = home + "/.npm-global";
  for (const std::string& c : {home + "/.local/bin/claude", npm_prefix + "/bin/claude", home + "/.bun/bin/claude"})
    if (is_file(c)) return c;
  std::string found = find_on_path("claude");
  if (!found.empty()) return found;
  return std::nullopt;
}

Failure install_claude_plugin(const std::string& resources, const UserDataDir& data) {
  auto claude = find_claude_binary();
  // Checked before anything is deleted, so a missing tool leaves the existing copy as it was.
  if (!claude) return "claude binary not found";
  std::string installed = installed_market(data);
  std::string source = resource_market(resources);
  std::error_code ec;
  // Clears files that the new bundle no longer lists; copying alone would leave them behind.
  std::filesystem::remove_all(installed, ec);
  if (auto err = copy_bundle_files(source, installed, claude_bundle_files())) return err;

  // The name in the copied file has to match the debug marketplace name used in the CLI calls
  // below.
  if (data.debug) {
    std::string path = installed + "/.claude-plugin/marketplace.json";
    auto text = read_text(path);
    if (!text) return std::string("marketplace.json");
    Json v;
    try {
      v = Json::parse(*text);
    } catch (const Json::parse_error& e) {
      return std::string(e.what());
    }
    if (v.is_object()) v["name"] = marketplace_name(true);
    if (auto err = write_json_pretty(path, v)) return err;
  }
  if (auto err = write_text_file(installed + "/" + kMarker, kAppVersion)) return err;
  std::string error;
  if (!sync_hook_scripts(resources, data, &error)) return error;

  // The results of uninstall and remove are ignored, because on a first install there is nothing
  // to take out.
  std::string folder = utf8::lossy(installed);
  (void)run_capture(*claude, {"plugin", "uninstall", plugin_id(data.debug)});
  (void)run_capture(*claude, {"plugin", "marketplace", "remove", marketplace_name(data.debug)});
  // The marketplace must be known before the install below, whose plug-in id refers to it by name.
  if (auto err = check_claude_cli_result(
          run_capture(*claude, {"plugin", "marketplace", "add", folder, "--scope", "user"}), "plugin marketplace add"))
    return err;
  return check_claude_cli_result(run_capture(*claude, {"plugin", "install", plugin_id(data.debug), "--scope", "user"}),
                                 "plugin install");
}

}  // namespace tavik

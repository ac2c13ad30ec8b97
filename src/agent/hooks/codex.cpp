/*
 * Adds our notify line and hook tables to Codex's config.toml by editing its lines as text, so the
 * user's comments and layout survive. The install syncs the scripts, reads the old config, and
 * lets codex_config_with_hooks strip our earlier blocks and write new ones around what is left.
 * Marker comments are how a later run finds those blocks, so their wording must stay stable. The
 * status check searches the same file for the marker, the scripts folder and strings that current
 * hooks contain.
 */
#include "agent/hooks/providers.h"

#include "core/utf8.h"
#include "platform/file_io.h"

#include <vector>

namespace tavik {

namespace {

// One hook to register. Several events run the same script, and phase is what sets their command
// lines apart.
struct CodexEvent {
  const char* event;
  const char* script;
  const char* phase;
};
constexpr CodexEvent kEvents[] = {
    {"SessionStart", "on-session-start.sh", nullptr},
    {"UserPromptSubmit", "on-prompt-submit.sh", nullptr},
    {"Stop", "on-stop.sh", nullptr},
    {"PreToolUse", "on-pre-tool-use.sh", "pre_tool_use"},
    {"PostToolUse", "on-pre-tool-use.sh", "post_tool_use"},
    {"PostToolUseFailure", "on-pre-tool-use.sh", "post_tool_use_failure"},
    {"PermissionRequest", "on-permission-request.sh", nullptr},
};

std::string notify_marker(bool debug) { return debug ? "# tavik-notify-debug" : "# tavik-notify"; }
std::string hooks_marker(bool debug) { return debug ? "# tavik-hooks-debug" : "# tavik-hooks"; }
// Our hooks block ends here, so what the user writes after it is kept.
std::string hooks_end_marker(bool debug) { return hooks_marker(debug) + "-end"; }

// Escapes for a TOML basic string: a\b becomes a\\b, and a double quote gets a backslash before
// it.
std::string toml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  return out;
}

// The lines are views into text, which must outlive them. "a\r\nb\n" gives "a" and "b": the
// carriage return goes, and a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string codex_home() { return home_dir() + "/.codex"; }
std::string codex_config() { return codex_home() + "/config.toml"; }

}  // namespace

// The command is quoted for the shell first and escaped for TOML second, so that Codex's parser
// gives back the exact shell line. For "Stop" the headers are [[hooks.Stop]] and
// [[hooks.Stop.hooks]].
std::string codex_hook_command(const std::string& folder, std::string_view event, std::string_view script,
                               const std::optional<std::string>& phase) {
  std::string e(event);
  return "[[hooks." + e + "]]\n[[hooks." + e + ".hooks]]\ntype = \"command\"\ncommand = \"" +
         toml_escape(hook_command_line("codex", folder, script, phase)) + "\"\ntimeout = 10\n\n";
}

// Feeding the result back in with the same folder and flag gives the same text, so repeated
// installs do not grow the file.
std::string codex_config_with_hooks(std::string_view old_text, const std::string& folder, bool debug) {
  const std::string nmark = notify_marker(debug), hmark = hooks_marker(debug), hend = hooks_end_marker(debug);
  auto lines = split_lines(old_text);
  std::vector<std::string_view> kept;
  bool skipping = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim_unicode_space(lines[i]);
    if (t.starts_with(nmark)) {
      // The line after the marker goes only if it still begins with "notify"; otherwise it is the
      // user's and stays.
      if (i + 1 < lines.size() && trim_unicode_space(lines[i + 1]).starts_with("notify")) {
        ++i;
        // The empty line our block ends with goes too, or every install
        // would add one more above the user's text.
        if (i + 1 < lines.size() && trim_unicode_space(lines[i + 1]).empty()) ++i;
      }
      continue;
    }
    // The end line also begins with the start marker, so it has to be tested first or the block
    // would never close.
    if (skipping && t.starts_with(hend)) {
      skipping = false;
      continue;
    }
    if (skipping || t.starts_with(hmark)) {
      // Our block starts with an empty line; it leaves with the block.
      if (!skipping && !kept.empty() && trim_unicode_space(kept.back()).empty()) kept.pop_back();
      skipping = true;
      continue;
    }
    kept.push_back(lines[i]);
  }
  std::string kept_text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) kept_text += "\n";
    kept_text += kept[i];
  }

  // A user's own top-level notify is respected and ours is then left out, since TOML forbids
  // defining a key twice. The search stops at the first table header, because a notify below it
  // belongs to that table.
  bool own_notify = false;
  for (auto line : split_lines(kept_text)) {
    std::string_view t = trim_unicode_space(line);
    if (t.empty()) continue;
    if (t.starts_with("[")) break;
    if (t.starts_with("notify") && t.find('=') != std::string_view::npos) {
      own_notify = true;
      break;
    }
  }

  std::string out;
  // Ours goes at the very top: after a table header it would become a key of that table.
  if (!own_notify) {
    out += nmark + " (managed by Tavik \u2014 remove these 2 lines to uninstall)\nnotify = [\"env\", "
                   "\"TAVIK_AGENT_KIND=codex\", \"" +
           toml_escape(folder + "/codex-notify.sh") + "\"]\n\n";
  }
  std::string_view trimmed = trim_unicode_space(kept_text);
  // Cuts blank space from the end but keeps it at the start. For "\na = 1\n\n" the trimmed part
  // starts at 1 and is 5 long, so end is 6.
  size_t end = trimmed.empty() ? 0 : static_cast<size_t>(trimmed.data() - kept_text.data()) + trimmed.size();
  std::string_view body = std::string_view(kept_text).substr(0, end);
  out += body;
  if (!trimmed.empty()) out += "\n";
  // The hook tables come last, so that no top-level key of the user falls under one of our
  // headers.
  out += "\n" + hmark + " (managed by Tavik \u2014 delete from this line through the end line to uninstall)\n";
  for (const auto& e : kEvents)
    out += codex_hook_command(folder, e.event, e.script, optional_text(e.phase));
  out += hend + "\n";
  return out;
}

AgentStatusEntry codex_hooks_status(const UserDataDir& data) {
  std::string folder = scripts_folder(data);
  std::string text = read_text(codex_config()).value_or("");
  bool mentioned = text.find(hooks_marker(data.debug)) != std::string::npos && file_mentions_path(text, folder);
  // Hooks written without these strings count as stale, not current.
  bool up_to_date = text.find("PostToolUse") != std::string::npos && text.find("TAVIK_HOOK_EVENT") != std::string::npos;
  return {"codex", provider_state(mentioned, up_to_date, data), agent_present(".codex", {"codex"})};
}

Failure install_codex_hooks(const std::string& resources, const UserDataDir& data) {
  std::string error;
  auto folder = sync_hook_scripts(resources, data, &error);
  if (!folder) return error;
  std::string path = codex_config();
  auto r = read_regular_file(path, 16u << 20);
  // A missing file is a normal first install; any other read failure stops here, before the config
  // could be overwritten.
  if (r.status != ReadStatus::Ok && r.status != ReadStatus::Missing)
    return path + ": " + (r.error.empty() ? "cannot be read" : r.error) + "; left unchanged";
  if (!utf8::valid(r.data)) return path + ": not UTF-8 text; left unchanged";
  std::string old = r.status == ReadStatus::Ok ? std::move(r.data) : std::string();
  return write_text_file(path, codex_config_with_hooks(old, *folder, data.debug));
}

}  // namespace tavik

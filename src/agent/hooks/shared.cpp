/*
 * Common ground for the agent installers: reading and writing settings, copying the hook scripts,
 * building the command lines and recognising our own entries later. An install calls
 * sync_hook_scripts, puts the returned folder into commands through hook_command_line, and writes
 * the settings through write_text_file. Status checks go the other way: they search the settings
 * for that folder and compare the marker beside the scripts with kHooksMarker. The folder path and
 * the command format therefore tie both sides together and must change in step.
 */
#include "agent/hooks/shared.h"

#include "agent/hooks/providers.h"
#include "agent/integrations_table.h"

#include "core/utf8.h"
#include "platform/file_io.h"
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace tavik {

namespace fs = std::filesystem;

namespace {
// 16 MiB, the limit given to the reads of settings, scripts and markers here.
constexpr size_t kSettingsLimit = 16u << 20;

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives an empty text, which write_text_file
// takes as no folder to create.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

const std::vector<std::string>& hook_scripts() {
  static const std::vector<std::string> names = {
      "emit.sh",      "codex-notify.sh",   "on-permission-request.sh", "on-notification.sh", "on-pre-tool-use.sh",
      "on-prompt-submit.sh", "on-session-start.sh", "on-stop-failure.sh", "on-stop.sh", "read-session.sh",
      "read-grok-title.sh", "README.md", "test-session-emit.sh",
  };
  return names;
}

Json to_json(const AgentStatusEntry& e) {
  return Json{{"kind", e.kind}, {"state", e.state}, {"available", e.available}};
}

Failure write_text_file(const std::string& link_or_path, std::string_view text) {
  // Settings kept in a dotfiles repository are often symlinks: write the file
  // they point to, or the rename would replace the link with a copy.
  std::string path = link_or_path;
  std::error_code ec;
  if (fs::is_symlink(link_or_path, ec)) {
    // If the link cannot be resolved, path keeps the name that was passed in.
    auto target = fs::weakly_canonical(link_or_path, ec);
    if (!ec) path = target.string();
  }
  // Taken from the resolved path, so the folder created is the one the file really lands in.
  std::string parent = parent_of(path);
  if (!parent.empty())
    if (auto err = make_dirs(parent)) return err;
  return write_file_atomic(path, text);
}

// Goes through text to turn Json into the sorted kind: {"b":1,"a":2} comes out with "a" first. The
// replace handler matters because the default one throws on text that is not UTF-8.
std::string pretty_json(const Json& value) {
  // A plain json keeps its object keys in a std::map: ascending byte order.
  nlohmann::json sorted = nlohmann::json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  return sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Failure write_json_pretty(const std::string& path, const Json& value) { return write_text_file(path, pretty_json(value)); }

// Missing, unreadable and non-UTF-8 files all give an empty result; callers that must tell them
// apart use read_settings_object.
std::optional<std::string> read_text(const std::string& path) {
  auto r = read_regular_file(path, kSettingsLimit);
  if (r.status != ReadStatus::Ok || !utf8::valid(r.data)) return std::nullopt;
  // The move is spelled out because a member of a local is not moved on return by itself.
  return std::move(r.data);
}

std::optional<Json> read_json_object(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, which the next line turns into an
  // empty result.
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// Keeps a missing file apart from a broken one. Missing gives an empty object to fill in; anything
// unreadable or not a JSON object gives an error, so the installer stops and the user's file is
// not overwritten.
SettingsRead read_settings_object(const std::string& path) {
  auto r = read_regular_file(path, kSettingsLimit);
  if (r.status == ReadStatus::Missing) return {Json::object(), std::nullopt};
  if (r.status != ReadStatus::Ok) return {std::nullopt, path + ": " + (r.error.empty() ? "cannot be read" : r.error)};
  if (!utf8::valid(r.data)) return {std::nullopt, path + ": not UTF-8 text; left unchanged"};
  Json v = Json::parse(r.data, nullptr, false);
  if (v.is_discarded()) return {std::nullopt, path + ": not valid JSON; left unchanged"};
  if (!v.is_object()) return {std::nullopt, path + ": not a JSON object; left unchanged"};
  return {std::move(v), std::nullopt};
}

// stat follows symlinks, so a link to a folder counts as one.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// JSON and TOML write a backslash as two, so a folder with backslashes is also searched in doubled
// form: C:\a as C:\\a. Without backslashes both forms are equal and the second search is skipped.
bool file_mentions_path(std::string_view text, std::string_view folder) {
  if (text.find(folder) != std::string_view::npos) return true;
  std::string doubled;
  for (char c : folder) {
    doubled.push_back(c);
    if (c == '\\') doubled.push_back('\\');
  }
  return doubled.size() != folder.size() && text.find(doubled) != std::string_view::npos;
}

// An empty result means the program could not be run. A failing exit code still returns a
// Captured, with standard output followed by standard error.
std::optional<Captured> run_capture(const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions o;
  o.argv.push_back(program);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  std::string error;
  auto r = run_process(o, &error);
  if (!r) return std::nullopt;
  return Captured{r->exit_code, utf8::lossy(r->out) + utf8::lossy(r->err)};
}

bool command_on_path(const std::string& tool) { return !find_on_path(tool).empty(); }

// Stops at the first file that fails and leaves those already copied in place, so callers write
// their marker after this succeeds. Files pass through read_text and must be UTF-8.
Failure copy_bundle_files(const std::string& source, const std::string& dest, const std::vector<std::string>& names) {
  std::vector<std::string> scripts;
  for (const auto& name : names) {
    std::string from = source + "/" + name;
    auto text = read_text(from);
    if (!text) return "missing bundle file: " + from;
    std::string to = dest + "/" + name;
    if (auto err = write_text_file(to, *text)) return err;
    // Writing does not carry over the source's mode, so scripts are remembered and made executable
    // at the end.
    if (name.ends_with(".sh")) scripts.push_back(to);
  }
  // chmod as a library call: the same effect without a tool run.
  for (const auto& s : scripts) ::chmod(s.c_str(), 0755);
  return std::nullopt;
}

// Fills the folder that private_temp_dir hands over. Paths in the table may contain subfolders, so
// the parent is created for each file.
Failure write_integrations(const std::string& folder) {
  for (const auto& f : integrations::kFiles) {
    std::string path = folder + "/" + std::string(f.path);
    if (auto err = make_dirs(parent_of(path))) return err;
    if (auto err = write_file_atomic(path, f.text)) return path + ": " + *err;
    if (f.path.ends_with(".sh")) ::chmod(path.c_str(), 0755);
  }
  return std::nullopt;
}

std::string integrations_dir() {
  // Written out once a run, from the program itself: files kept beside an
  // executable stay behind when an update replaces it.
  static const std::string folder = [] {
    std::string error;
    auto dir = private_temp_dir("tavik-integrations", write_integrations, &error);
    if (!dir) {
      std::fprintf(stderr, "[tavik] agent hook resources: %s\n", error.c_str());
      // The empty text is kept by the static as well, so after a failure later calls do not try
      // again in this run.
      return std::string();
    }
    return *dir;
  }();
  return folder;
}

std::string integrations_dir(App&) { return integrations_dir(); }

// Installers write this exact text into settings and the status checks search for it, so both must
// get the folder from here.
std::string scripts_folder(const UserDataDir& data) {
  return utf8::lossy(user_data_path(data.dir, kScriptsFolderName));
}

std::optional<std::string> sync_hook_scripts(const std::string& resources, const UserDataDir& data,
                                             std::string* error) {
  std::string folder = scripts_folder(data);
  if (auto err = copy_bundle_files(resources + "/" + std::string(kScriptsFolderName), folder, hook_scripts())) {
    *error = *err;
    return std::nullopt;
  }
  // Written after the scripts, so a copy that failed halfway does not gain the new marker.
  if (auto err = write_text_file(folder + "/.synced-app-version", kHooksMarker)) {
    *error = *err;
    return std::nullopt;
  }
  return folder;
}

bool hook_scripts_current(const UserDataDir& data) {
  std::string folder = scripts_folder(data);
  auto marker = read_text(folder + "/.synced-app-version");
  if (!marker || trim_unicode_space(*marker) != kHooksMarker) return false;
  // A matching marker is not enough: if this script has been deleted, the folder counts as out of
  // date and is copied again.
  return is_file(folder + "/read-session.sh");
}

void refresh_hook_scripts(const std::string& resources, const UserDataDir& data) {
  struct stat st;
  // No marker means the scripts were never synced, and a refresh must not install them unasked.
  // lstat looks at the entry itself, so a link with a missing target still counts as present.
  if (::lstat((scripts_folder(data) + "/.synced-app-version").c_str(), &st) != 0) return;
  if (hook_scripts_current(data)) return;
  std::string ignored;
  sync_hook_scripts(resources, data, &ignored);
}

namespace {
// Inside single quotes the shell treats everything literally except the quote itself, so that one
// closes, escapes and reopens: it's becomes 'it'\''s'.
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}
}  // namespace

// For kind "kiro", phase "pre_tool_use" and folder /d the line is: env TAVIK_AGENT_KIND=kiro
// TAVIK_HOOK_EVENT=pre_tool_use '/d/on-pre-tool-use.sh'. Kind and phase are not quoted and must be
// plain words. The status checks search for TAVIK_HOOK_EVENT, so renaming it would make new
// installs look stale.
std::string hook_command_line(std::string_view kind, const std::string& folder, std::string_view script,
                              const std::optional<std::string>& phase) {
  std::string line = "env TAVIK_AGENT_KIND=" + std::string(kind) + " ";
  if (phase) line += "TAVIK_HOOK_EVENT=" + *phase + " ";
  return line + sh_quote(folder + "/" + std::string(script));
}

namespace {
// Searches the whole entry as text, so it works for flat and nested layouts alike. The slash keeps
// out a folder whose name merely begins the same way.
bool is_our_entry(const Json& entry) {
  return entry.dump(-1, ' ', false, Json::error_handler_t::replace).find(std::string(kScriptsFolderName) + "/") !=
         std::string::npos;
}
}  // namespace

// Other entries keep their order and ours go last. An existing value that is not a list is
// dropped.
Json merge_hook_entries(const Json& existing, const Json& ours) {
  Json out = Json::array();
  if (existing.is_array())
    for (const auto& e : existing)
      if (!is_our_entry(e)) out.push_back(e);
  for (const auto& e : ours) out.push_back(e);
  return out;
}

// True tells the caller that the list is now empty and its key can go. A value that is not a list
// is left alone and gives false.
bool drop_our_entries(Json& list) {
  if (!list.is_array()) return false;
  Json kept = Json::array();
  for (const auto& e : list)
    if (!is_our_entry(e)) kept.push_back(e);
  list = std::move(kept);
  return list.empty();
}

// "current" needs both halves: settings in today's form and scripts with today's marker. If either
// lags, the state is "stale".
std::string provider_state(bool mentioned, bool up_to_date, const UserDataDir& data) {
  if (!mentioned) return "none";
  return up_to_date && hook_scripts_current(data) ? "current" : "stale";
}

// A missing or malformed file reads as nothing dismissed, and items that are not texts are
// skipped.
std::vector<std::string> read_dismissed(const UserDataDir& data) {
  std::vector<std::string> ids;
  auto text = read_text(user_data_path(data.dir, "dismissed.json"));
  if (!text) return ids;
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return ids;
  for (const auto& e : v)
    if (e.is_string()) ids.push_back(e.get<std::string>());
  return ids;
}

void add_dismissed(const UserDataDir& data, const std::string& id) {
  auto ids = read_dismissed(data);
  for (const auto& i : ids)
    if (i == id) return;
  ids.push_back(id);
  Json list = Json::array();
  for (const auto& i : ids) list.push_back(i);
  // A file that did not read as a list of texts is rewritten from what was
  // read; its old content is kept beside it first.
  std::string path = user_data_path(data.dir, "dismissed.json");
  auto old = read_regular_file(path, kSettingsLimit);
  if (old.status == ReadStatus::Ok) {
    Json v = Json::parse(old.data, nullptr, false);
    bool list_of_texts = !v.is_discarded() && v.is_array() &&
                         std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    // With ["a",1] in the file and "b" to add, the new list is ["a","b"]; the backup, made before
    // the overwrite, still has the 1.
    if (!list_of_texts) (void)write_text_file(path + ".bak", old.data);
  }
  (void)write_text_file(path, list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tavik

namespace tavik {

ProviderFile read_provider_file(const std::string& path, const UserDataDir& data) {
  ProviderFile f;
  f.text = read_text(path);
  f.mentioned = f.text && file_mentions_path(*f.text, scripts_folder(data));
  return f;
}

// The folder is tested first, so an agent that has run once counts as present even when its tool
// is not on our PATH.
bool agent_present(std::string_view folder, std::initializer_list<const char*> tools) {
  if (is_dir(home_dir() + "/" + std::string(folder))) return true;
  for (const char* t : tools)
    if (command_on_path(t)) return true;
  return false;
}

}  // namespace tavik

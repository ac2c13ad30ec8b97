// The updater and process plug-ins of the framework: the update check
// against the release feed, the download with its signature check, the
// atomic replacement of the installed program and the restart into it.
#pragma once

#include "platform/https.h"
#include "updater/manifest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class GtkHost;

// From the configuration record.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS addresses of the release feed
  std::string public_key;              // base64 of a minisign public-key file
};

// What a check and a download actually use.
struct UpdateSource {
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string ca_file;  // empty: the system's trust store
};

// The settings as they are; only with the automation probe on may
// TAVIK_UPDATE_ENDPOINT, TAVIK_UPDATE_CA and TAVIK_UPDATE_PUBKEY replace them,
// so tests can serve a feed of their own.
UpdateSource update_source(const UpdaterSettings& settings);

struct UpdateCheck {
  std::optional<ReleaseManifest> offer;  // none: no newer version
  std::string error;                     // set when the check failed
};
// `fetch` makes the feed's request: https_get, or https_get_apart.
using HttpsFetch = std::function<HttpsResult(const HttpsRequest&)>;
UpdateCheck check_for_update(const UpdateSource& source, std::string_view current_version,
                             const HttpsFetch& fetch = https_get);

struct DownloadProgress {
  std::function<void(std::optional<uint64_t> length)> on_start;
  std::function<void(size_t piece)> on_piece;
};
// Downloads the offered package and verifies its signature; the package, or
// none and `error`.
std::optional<std::string> download_update(const UpdateSource& source, const ReleaseManifest& offer,
                                           const DownloadProgress& progress, std::string* error);

// Replaces the program at `target` with `program`: written beside it, synced,
// given the old file's mode and renamed over it. On failure the old program is
// untouched and nothing is left behind; answers why.
std::optional<std::string> install_program(const std::string& target, std::string_view program);

// Where the running program is installed, read once at start-up (after an
// install the old file is gone from that path).
const std::string& installed_program_path();

// Re-executes the installed program in this process; answers only when that
// fails, with why.
std::string exec_installed_program();

// "plugin:updater|check", "download", "download_and_install", "install".
void register_updater_plugin(GtkHost& host, const UpdaterSettings& settings);
// "plugin:process|restart": ends the event loop; the process then re-executes
// the installed program (restart_requested, after the loop).
void register_process_plugin(GtkHost& host);
bool restart_requested();

}  // namespace tavik

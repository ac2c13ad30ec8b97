// The updater and process plug-ins of the framework: the update check
// against the release feed, the download with its signature check, the
// atomic replacement of the installed program and the restart into it.
#pragma once

#include "platform/https.h"
#include "updates/manifest.h"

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
  // The slowest a package may arrive, in bytes a second (slower for the stall
  // time fails), and so the time a whole download may take: the package cap
  // at that rate. Tests make them small.
  size_t slowest_rate = 64u << 10;
  long stall_timeout_s = 30;
  long download_deadline_s = 0;  // 0: the cap at the slowest rate
};

// The largest package, and the longest any download of one may take.
inline constexpr size_t kPackageLimit = 512u << 20;
long download_deadline_s(const UpdateSource& source);

// The settings as they are; only with the automation probe on may
// TAVIK_UPDATE_ENDPOINT, TAVIK_UPDATE_CA and TAVIK_UPDATE_PUBKEY replace them,
// so tests can serve a feed of their own, and TAVIK_UPDATE_DEADLINE (seconds)
// shorten a download's deadline.
UpdateSource update_source(const UpdaterSettings& settings);

struct UpdateCheck {
  std::optional<ReleaseManifest> offer;  // none: no newer version
  std::string error;                     // set when the check failed or the offer was refused
};
// Only the signature's trusted comment is vouched for by the release key: an
// offer counts only when it names, in minisign's "key:value" fields, the
// feed's version and our platform, and that version is newer than
// `current_version`. None when it does, else why the offer is refused.
std::optional<std::string> refuse_offer(const UpdateSource& source, const ReleaseManifest& offer,
                                        std::string_view current_version);
// `fetch` makes the feed's request: https_get, or https_get_apart.
using HttpsFetch = std::function<HttpsResult(const HttpsRequest&)>;
UpdateCheck check_for_update(const UpdateSource& source, std::string_view current_version,
                             const HttpsFetch& fetch = https_get);

struct DownloadProgress {
  std::function<void(std::optional<uint64_t> length)> on_start;
  std::function<void(size_t piece)> on_piece;
};
// Downloads the offered package and verifies its signature, its signed
// version and platform (refuse_offer) and that it is a program for this
// machine; the package, or none and `error`.
std::optional<std::string> download_update(const UpdateSource& source, const ReleaseManifest& offer,
                                           std::string_view current_version, const DownloadProgress& progress,
                                           std::string* error);

// None when `program` is an ELF executable for this machine's architecture,
// else why not.
std::optional<std::string> refuse_program(std::string_view program);

// Replaces the program at `target` with `program`: written beside it, synced,
// given the old file's mode and renamed over it. A target that is a symbolic
// link is refused (the rename would write over the link, not the program it
// names, and a link put there later may name any file). On failure the old
// program is untouched and nothing is left behind; answers why.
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

/*
 * Checks for, downloads, verifies and installs updates of the running program, and serves the
 * page's updater and process commands. A check stores an accepted offer in the UpdateStore and
 * gives the page its id; a download adds the verified bytes under that id, and an install takes
 * them out and replaces the program file. Download and install jobs share one flag, so only one
 * runs at a time. refuse_offer runs at the check and again before the download, since the feed's
 * fields count only as far as the signed comment confirms them. The installed path must be read
 * before the first install, which the register functions see to.
 */
#include "updater.h"

#include "core/user_data.h"
#include "platform/file_io.h"
#include "platform/gtk_app.h"
#include "platform/https.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "shell/app_context.h"
#include "updates/minisign.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tavik {
namespace {

// 1 MiB, the most that is accepted as a feed answer; packages have their own limit.
constexpr size_t kFeedLimit = 1u << 20;

// The machine the running program was built for, as ELF names it.
#if defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
constexpr unsigned char kElfClass = ELFCLASS64;
#elif defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
constexpr unsigned char kElfClass = ELFCLASS64;
#elif defined(__i386__)
constexpr uint16_t kElfMachine = EM_386;
constexpr unsigned char kElfClass = ELFCLASS32;
#else
#error "the updater knows no ELF machine for this architecture"
#endif

// Reads errno, so it must run before another call can change it.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// "/opt/x/tavik" gives "/opt/x", "/tavik" gives "/", and a bare "tavik" gives ".".
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Offers the page has been told about, by resource id, until installed.
struct Pending {
  ReleaseManifest offer;
  std::optional<std::string> package;  // downloaded and verified
};

// The lock is needed because commands run on background tasks. The methods hand out copies or
// moved values, never references into the map, so nothing is used after the lock is released. Ids
// count up from 1 and are not reused.
class UpdateStore {
 public:
  int64_t add(ReleaseManifest offer) {
    std::lock_guard lock(mutex_);
    int64_t rid = next_++;
    pending_[rid] = Pending{std::move(offer), std::nullopt};
    return rid;
  }
  std::optional<ReleaseManifest> offer(int64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second.offer;
  }
  // When the id is unknown the package is dropped without a report.
  void set_package(int64_t rid, std::string package) {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(rid); it != pending_.end()) it->second.package = std::move(package);
  }
  // Taking the package removes the offer with it, so the id is spent even if the install then
  // fails, and the page has to check again. Without a package the entry stays, and a download can
  // still follow.
  std::optional<std::string> take_package(int64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end() || !it->second.package) return std::nullopt;
    std::string p = std::move(*it->second.package);
    pending_.erase(it);
    return p;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int64_t, Pending> pending_;
  int64_t next_ = 1;
};

UpdateStore& store() {
  static UpdateStore s;
  return s;
}

// Held from run_update_job until its `finish`, for downloads as well as installs.
std::atomic<bool> g_installing{false};
std::atomic<bool> g_restart{false};

// Only a JSON integer counts: 3 is accepted, while 3.0 and "3" are not.
std::optional<int64_t> rid_of(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Sends the download's progress to the page's channel as the framework's
// updater does: Started, Progress for every piece, Finished.
DownloadProgress channel_progress(const ChannelPtr& channel) {
  DownloadProgress p;
  // Without a channel the callbacks stay empty and the download runs without reports.
  if (!channel) return p;
  p.on_start = [channel](std::optional<uint64_t> length) {
    Json data = Json::object();
    // The length is left out when it is not known, so the page must cope without it.
    if (length) data["contentLength"] = *length;
    channel->send(Json{{"event", "Started"}, {"data", std::move(data)}});
  };
  p.on_piece = [channel](size_t piece) {
    channel->send(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece}}}});
  };
  return p;
}

// Runs one download-and-or-install job off the main thread, one at a time.
void run_update_job(App& app, const UpdateSource& source, const Json& args, const WindowPtr& window,
                    const ResponderPtr& r, bool download, bool install) {
  auto rid = rid_of(args);
  if (!rid) return r->reject("invalid args `rid`: a number is required");
  // The exchange tests and sets in one step, so two calls cannot both get through. It comes after
  // the id check because that early return would otherwise leave the flag set.
  if (g_installing.exchange(true)) return r->reject("an update is already being installed");
  ChannelPtr channel = args.contains("onEvent") ? app.channel(args["onEvent"], window) : nullptr;
  // The captures are copies because the job can outlive this call and its reference parameters.
  tasks::spawn_blocking([source, rid = *rid, channel, r, download, install] {
    // Each way out of the job must go through here; a plain return would leave the flag set and
    // block later jobs. The flag is cleared before the answer goes out, so the page can start the
    // next job as soon as it hears back.
    auto finish = [](const ResponderPtr& r, std::optional<std::string> error) {
      g_installing = false;
      if (error) r->reject(*error);
      else r->resolve(nullptr);
    };
    if (download) {
      auto offer = store().offer(rid);
      if (!offer) return finish(r, "no such update; check for updates again");
      std::string error;
      auto package = download_update(source, *offer, kVersion, channel_progress(channel), &error);
      if (!package) return finish(r, error);
      store().set_package(rid, std::move(*package));
      // Sent once the package is verified and stored, not when the last byte arrives.
      if (channel) channel->send(Json{{"event", "Finished"}});
    }
    // In a combined job this takes the package stored just above; in an install alone it takes the
    // one left by an earlier download job.
    if (install) {
      auto package = store().take_package(rid);
      if (!package) return finish(r, "the update has not been downloaded");
      if (auto error = install_program(installed_program_path(), *package)) return finish(r, error);
    }
    finish(r, std::nullopt);
  });
}

}  // namespace

UpdateSource update_source(const UpdaterSettings& settings) {
  UpdateSource s{settings.endpoints, settings.public_key, ""};
  // Without this flag the settings stand and the variables below are not read.
  if (!env_flag("TAVIK_PROBE")) return s;
  std::string v;
  // The override replaces the whole endpoint list, so the configured feeds are not tried after it.
  if (env_text("TAVIK_UPDATE_ENDPOINT", &v) && !v.empty()) s.endpoints = {v};
  if (env_text("TAVIK_UPDATE_CA", &v) && !v.empty()) s.ca_file = v;
  if (env_text("TAVIK_UPDATE_PUBKEY", &v) && !v.empty()) s.public_key = v;
  if (env_text("TAVIK_UPDATE_DEADLINE", &v) && !v.empty()) {
    // strtol gives 0 for text that does not start with a number, and then the default deadline
    // stays. "90s" counts as 90.
    long seconds = std::strtol(v.c_str(), nullptr, 10);
    if (seconds > 0) s.download_deadline_s = seconds;
  }
  return s;
}

// Without an explicit deadline, allows the connect timeout plus the time the largest package takes
// at the slowest accepted rate. For example, a timeout of 10 s, a limit of 200,000,000 bytes and a
// rate of 100,000 bytes per second would give 10 + 2000 = 2010 s. The minimum of 1 avoids a
// division by zero.
long download_deadline_s(const UpdateSource& source) {
  if (source.download_deadline_s > 0) return source.download_deadline_s;
  HttpsRequest defaults;
  return defaults.connect_timeout_s + static_cast<long>(kPackageLimit / std::max<size_t>(source.slowest_rate, 1));
}

// Answers none when the offer may be used, otherwise the reason to show. The order matters: the
// comment's signature is checked first, and only then are version and platform read from it. The
// package itself is not needed yet; download_update checks its bytes.
std::optional<std::string> refuse_offer(const UpdateSource& source, const ReleaseManifest& offer,
                                        std::string_view current_version) {
  std::string error;
  auto key = minisign::parse_public_key(source.public_key, &error);
  if (!key) return error;
  auto sig = minisign::parse_signature(offer.signature, &error);
  if (!sig) return error;
  if (auto bad = minisign::verify_comment(*key, *sig)) return bad;
  // Read only now that the key vouches for it; the feed's own fields are anyone's.
  auto fields = minisign::comment_fields(sig->trusted_comment);
  const std::string refused = "the update is refused: ";
  auto version = fields.find("version");
  if (version == fields.end() || version->second.empty())
    return refused + "its signature names no version";
  std::string signed_version = version->second;
  if (signed_version.starts_with('v')) signed_version.erase(0, 1);
  // This is a text comparison after one leading "v" is removed, so "2.1.0+a" does not match
  // "2.1.0". It stops a feed from offering as 2.1.0 a package that was signed as 2.0.0.
  if (signed_version != offer.version)
    return refused + "the feed offers version " + offer.version + ", but the package is signed as version " +
           signed_version;
  auto platform = fields.find("platform");
  if (platform == fields.end() || platform->second.empty())
    return refused + "its signature names no platform";
  if (platform->second != kUpdateTarget)
    return refused + "the package is signed for " + platform->second + ", not for " + std::string(kUpdateTarget);
  auto ours = parse_semver(current_version);
  auto theirs = parse_semver(signed_version);
  if (!theirs) return refused + "its signed version \"" + signed_version + "\" is not a semantic version";
  // A current version that does not parse also refuses, since nothing can then be shown to be
  // newer. An equal version is refused like an older one.
  if (!ours || compare(*theirs, *ours) <= 0)
    return refused + "version " + signed_version + " is not newer than this one (" + std::string(current_version) +
           ")";
  return std::nullopt;
}

// Looks at the ELF header alone, to keep a package for another system or processor from replacing
// a working program.
std::optional<std::string> refuse_program(std::string_view program) {
  const std::string refused = "the update is refused: the package is not a Linux program for this machine";
  // The length check comes first because the class and byte-order bytes are read by index below.
  if (program.size() < EI_NIDENT || program.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG))
    return refused + " (not an ELF file)";
  // This must pass before the header is read: its fields are copied as they lie, which gives right
  // values only in this machine's own layout.
  if (static_cast<unsigned char>(program[EI_CLASS]) != kElfClass ||
      static_cast<unsigned char>(program[EI_DATA]) != ELFDATA2LSB)
    return refused + " (another word size or byte order)";
  uint16_t type = 0, machine = 0;
  uint64_t entry = 0;
  if (kElfClass == ELFCLASS64) {
    Elf64_Ehdr h{};
    if (program.size() < sizeof h) return refused + " (cut short)";
    // Copied out because the text's bytes need not be aligned for the header struct.
    std::memcpy(&h, program.data(), sizeof h);
    type = h.e_type, machine = h.e_machine, entry = h.e_entry;
  } else {
    Elf32_Ehdr h{};
    if (program.size() < sizeof h) return refused + " (cut short)";
    std::memcpy(&h, program.data(), sizeof h);
    type = h.e_type, machine = h.e_machine, entry = h.e_entry;
  }
  if (machine != kElfMachine) return refused + " (built for another processor)";
  // A position-independent program is ET_DYN too; a library has no entry point worth running.
  if ((type != ET_EXEC && type != ET_DYN) || entry == 0) return refused + " (not an executable)";
  return std::nullopt;
}

// Answers an offer, an error, or neither when the program is up to date. `fetch` does the
// transfer, so the caller chooses how and in which process it runs.
UpdateCheck check_for_update(const UpdateSource& source, std::string_view current_version, const HttpsFetch& fetch) {
  UpdateCheck result;
  if (source.endpoints.empty()) {
    result.error = "no update feed is configured";
    return result;
  }
  // The first endpoint that answers a manifest decides.
  for (const auto& endpoint : source.endpoints) {
    HttpsRequest req;
    req.url = endpoint;
    req.ca_file = source.ca_file;
    req.max_bytes = kFeedLimit;
    HttpsResult got = fetch(req);
    if (!got.ok) {
      result.error = got.error;
      // A feed that cannot be fetched or read leaves its error behind and the next one is tried.
      continue;
    }
    std::string error;
    auto manifest = parse_manifest(got.body, kUpdateTarget, &error);
    if (!manifest) {
      result.error = error;
      continue;
    }
    // This feed answered, so errors from earlier endpoints no longer matter. From here on no
    // further endpoint is asked, even when the offer is refused.
    result.error.clear();
    if (!offers_update(*manifest, current_version)) return result;
    if (auto refused = refuse_offer(source, *manifest, current_version)) {
      result.error = *refused;
      return result;
    }
    result.offer = std::move(*manifest);
    return result;
  }
  // Reached only when each endpoint failed; the error is that of the last one.
  return result;
}

std::optional<std::string> download_update(const UpdateSource& source, const ReleaseManifest& offer,
                                           std::string_view current_version, const DownloadProgress& progress,
                                           std::string* error) {
  // The key, the signature and what it vouches for are read before the
  // download, so a broken key or a refused offer costs no traffic.
  if (auto refused = refuse_offer(source, offer, current_version)) {
    *error = *refused;
    return std::nullopt;
  }
  std::string key_error;
  // Parsed again because refuse_offer hands back only its verdict. The same texts have just parsed
  // there.
  auto key = minisign::parse_public_key(source.public_key, &key_error);
  auto sig = minisign::parse_signature(offer.signature, &key_error);
  if (!key || !sig) {
    *error = key_error;
    return std::nullopt;
  }
  HttpsRequest req;
  req.url = offer.url;
  req.ca_file = source.ca_file;
  req.max_bytes = kPackageLimit;
  req.slowest_rate = source.slowest_rate;
  req.stall_timeout_s = source.stall_timeout_s;
  req.deadline_s = download_deadline_s(source);
  req.on_start = progress.on_start;
  req.on_piece = progress.on_piece;
  HttpsResult got = https_get(req);
  if (!got.ok) {
    *error = got.error;
    return std::nullopt;
  }
  // The signature over the whole body is checked before the bytes are looked at as a program.
  if (auto bad = minisign::verify(*key, *sig, got.body)) {
    *error = *bad;
    return std::nullopt;
  }
  if (auto bad = refuse_program(got.body)) {
    *error = *bad;
    return std::nullopt;
  }
  // The body is a member of `got`, so without the move the whole package would be copied.
  return std::move(got.body);
}

// Writes the new program to a temporary file beside the old one and renames it into place, so the
// path holds either the whole old program or the whole new one. Each failure up to the rename
// removes the temporary file and leaves the old program untouched.
std::optional<std::string> install_program(const std::string& target, std::string_view program) {
  struct stat st{};
  // lstat looks at the path itself. stat would follow a link, and the rename would then replace
  // the link and not the program it points to.
  if (::lstat(target.c_str(), &st) != 0) return sys_error("the installed program " + target + " cannot be read");
  if (S_ISLNK(st.st_mode))
    return "the installed program " + target + " is now a link to another file; the update is not installed";
  if (!S_ISREG(st.st_mode)) return "the installed program " + target + " is not a regular file";
  std::string folder = folder_of(target);
  // It must be in the target's folder, since rename cannot cross file systems.
  std::string temp = folder + "/.tavik-update-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return sys_error("cannot write the update into " + folder);
  // The message is built before this runs, so its errno text is still that of the failed call and
  // not of close or unlink.
  auto fail = [&](std::string why) {
    ::close(fd);
    ::unlink(temp.c_str());
    return why;
  };
  if (auto e = write_all(fd, program)) return fail("cannot write the update into " + folder + ": " + *e);
  // mkostemp creates the file readable and writable by its owner only. Without the old mode the
  // new program could not be started.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(sys_error("cannot set the mode of the update"));
  // The contents must be on disk before the rename; otherwise a crash could leave the program's
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail(sys_error("cannot write the update into " + folder));
  // Handled without `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return sys_error("cannot write the update into " + folder);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Built before unlink, which may change errno.
    std::string why = sys_error("cannot replace " + target);
    ::unlink(temp.c_str());
    return why;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is no error, because the program has already been replaced.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

// Read once and kept: after an install has replaced the file, Linux reports the old path with "
// (deleted)" added. The first call must therefore come before an install. Empty when the link
// cannot be read.
const std::string& installed_program_path() {
  static const std::string path = [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not end the text with a zero byte, so the length comes from its result.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}

// Replaces this process with the program now at the installed path, so it returns only on failure,
// with the reason.
std::string exec_installed_program() {
  const std::string& path = installed_program_path();
  if (path.empty()) return "the installed program's path is unknown";
  // Buffered output would be lost, since a successful exec discards the process's memory.
  std::fflush(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The new build sets its own tuning again; GDK_DEBUG as this one left it
  // for its child processes would turn off GL in the new build's own GTK.
  std::vector<std::string> env = user_environment();
  // These pointers lead into the strings of `env`, which must stay unchanged until the exec.
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  ::execve(path.c_str(), argv, envp.data());
  return sys_error("cannot start " + path);
}

bool restart_requested() { return g_restart; }

void register_updater_plugin(GtkHost& host, const UpdaterSettings& settings) {
  installed_program_path();  // before an install replaces the file
  // Worked out once here; each command keeps its own copy, so later changes to the settings or the
  // environment have no effect.
  UpdateSource source = update_source(settings);
  host.add_framework_command("plugin:updater|check", [source](App&, const WindowPtr&, const Json&,
                                                              const ResponderPtr& r) {
    tasks::spawn_blocking([source, r] {
      // Every start checks: in a helper process, which alone loads the TLS stack.
      UpdateCheck c = check_for_update(source, kVersion, [](const HttpsRequest& req) { return https_get_apart(req); });
      if (!c.error.empty()) return r->reject(c.error);
      // A null answer tells the page that there is no update, while a refused offer or a failed
      // feed arrives as a rejection.
      if (!c.offer) return r->resolve(nullptr);
      // The version is the signed one (refuse_offer made sure the feed's equals it).
      Json raw = Json{{"version", c.offer->version}, {"notes", c.offer->notes}, {"pub_date", c.offer->pub_date}};
      // Stored before the answer goes out, so the id is valid by the time the page can send it
      // back.
      int64_t rid = store().add(*c.offer);
      r->resolve(Json{{"rid", rid},
                      {"currentVersion", kVersion},
                      {"version", c.offer->version},
                      {"date", c.offer->pub_date},
                      {"body", c.offer->notes},
                      {"rawJson", std::move(raw)}});
    });
  });
  host.add_framework_command("plugin:updater|download",
                             [source](App& app, const WindowPtr& w, const Json& a, const ResponderPtr& r) {
                               // Download only: the package waits in memory under its id until an
                               // install takes it.
                               run_update_job(app, source, a, w, r, true, false);
                             });
  host.add_framework_command("plugin:updater|install",
                             [source](App& app, const WindowPtr& w, const Json& a, const ResponderPtr& r) {
                               run_update_job(app, source, a, w, r, false, true);
                             });
  host.add_framework_command("plugin:updater|download_and_install",
                             [source](App& app, const WindowPtr& w, const Json& a, const ResponderPtr& r) {
                               // Both steps run in one job under one hold of the flag, so no other
                               // job can come between them.
                               run_update_job(app, source, a, w, r, true, true);
                             });
}

void register_process_plugin(GtkHost& host) {
  installed_program_path();
  host.add_framework_command("plugin:process|restart", [](App& app, const WindowPtr&, const Json&,
                                                          const ResponderPtr& r) {
    const std::string& path = installed_program_path();
    // Checked while the program still runs, so that a missing or non-executable file is reported
    // to the page instead of ending the program with nothing to start.
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
      return r->reject(path.empty() ? "the installed program's path is unknown"
                                    : sys_error("cannot restart " + path));
    // Set before the exit begins, so that restart_requested already answers true during the
    // shutdown.
    g_restart = true;
    r->resolve(nullptr);
    app.exit(0);
  });
}

}  // namespace tavik

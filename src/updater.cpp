/*
 * Checks a release feed, downloads and verifies a package, puts it in place of the installed
 * program and prepares the restart into it. A check stores its offer under a resource id (rid); a
 * download job looks the offer up by that rid and stores the verified package beside it; an
 * install job takes the package out and writes it over the program. The work runs off the main
 * thread over one mutex-guarded store, and g_installing admits one download or install job at a
 * time. The program's path has to be read before an install replaces the file, so registration
 * does that first.
 */
#include "updater.h"

#include "app_context.h"
#include "platform/file_io.h"
#include "platform/gtk_app.h"
#include "platform/https.h"
#include "platform/process.h"
#include "platform/tasks.h"
#include "updater/minisign.h"
#include "user_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tavik {
namespace {

constexpr size_t kFeedLimit = 1u << 20;
// 512 << 20 is 536870912 bytes. The package is held in memory as a whole until it is installed, so
// this also bounds that memory.
constexpr size_t kPackageLimit = 512u << 20;

// Reads errno, so it has to run before any cleanup call that could change it.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// "/opt/app/prog" gives "/opt/app", "/prog" gives "/", and a bare "prog" gives ".".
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

class UpdateStore {
 public:
  int64_t add(ReleaseManifest offer) {
    std::lock_guard lock(mutex_);
    int64_t rid = next_++;
    pending_[rid] = Pending{std::move(offer), std::nullopt};
    return rid;
  }
  // Answers a copy, so the lock is not held during the download that uses it.
  std::optional<ReleaseManifest> offer(int64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second.offer;
  }
  // An rid that is no longer in the store drops the package silently.
  void set_package(int64_t rid, std::string package) {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(rid); it != pending_.end()) it->second.package = std::move(package);
  }
  // Hands the package out once: the entry goes with it, so the same rid needs a new check
  // afterwards, even when the install fails. An entry without a package stays, and can still be
  // downloaded.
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

// True from the moment a job is accepted until its finish runs.
std::atomic<bool> g_installing{false};
// Set by the restart command and read through restart_requested once the event loop has ended.
std::atomic<bool> g_restart{false};

// A missing rid, a text or a fraction such as 1.5 gives nullopt.
std::optional<int64_t> rid_of(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Sends the download's progress to the page's channel as the framework's
// updater does: Started, Progress for every piece, Finished.
DownloadProgress channel_progress(const ChannelPtr& channel) {
  DownloadProgress p;
  // Without a channel both callbacks stay empty.
  if (!channel) return p;
  p.on_start = [channel](std::optional<uint64_t> length) {
    Json data = Json::object();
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
  // exchange tests and sets in one step, so of two calls at once only one gets through. The rid is
  // checked earlier because that return would leave the flag set.
  if (g_installing.exchange(true)) return r->reject("an update is already being installed");
  ChannelPtr channel = args.contains("onEvent") ? app.channel(args["onEvent"], window) : nullptr;
  // Captures are copies, since the job outlives this call and its reference parameters.
  tasks::spawn_blocking([source, rid = *rid, channel, r, download, install] {
    auto finish = [](const ResponderPtr& r, std::optional<std::string> error) {
      // The flag is cleared before the answer goes out, so the page can start the next job as soon
      // as it hears of this one. Every way out of the job has to pass through finish, or later
      // jobs would be refused.
      g_installing = false;
      if (error) r->reject(*error);
      else r->resolve(nullptr);
    };
    if (download) {
      auto offer = store().offer(rid);
      if (!offer) return finish(r, "no such update; check for updates again");
      std::string error;
      auto package = download_update(source, *offer, channel_progress(channel), &error);
      if (!package) return finish(r, error);
      store().set_package(rid, std::move(*package));
      // Sent only once the package is verified and stored, and before any install begins. A failed
      // download ends in the rejection alone.
      if (channel) channel->send(Json{{"event", "Finished"}});
    }
    if (install) {
      // For a plain install the package comes from an earlier download command; for the combined
      // one, from the step above.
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
  if (!env_flag("TAVIK_PROBE")) return s;
  std::string v;
  // An unset or empty variable keeps the configured value; a set endpoint replaces the whole list,
  // not just its first entry.
  if (env_text("TAVIK_UPDATE_ENDPOINT", &v) && !v.empty()) s.endpoints = {v};
  if (env_text("TAVIK_UPDATE_CA", &v) && !v.empty()) s.ca_file = v;
  if (env_text("TAVIK_UPDATE_PUBKEY", &v) && !v.empty()) s.public_key = v;
  return s;
}

// Three outcomes: an offer, an error, or neither, which means the feed answered but holds nothing
// newer. When no endpoint gives a manifest, the error of the last one tried remains.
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
      continue;
    }
    std::string error;
    auto manifest = parse_manifest(got.body, kUpdateTarget, &error);
    if (!manifest) {
      result.error = error;
      continue;
    }
    // Drops the error of an endpoint that failed before this one. A readable manifest ends the
    // search even when it offers no update.
    result.error.clear();
    if (offers_update(*manifest, current_version)) result.offer = std::move(*manifest);
    return result;
  }
  return result;
}

std::optional<std::string> download_update(const UpdateSource& source, const ReleaseManifest& offer,
                                           const DownloadProgress& progress, std::string* error) {
  // The key is read before the download, so a broken key costs no traffic.
  std::string key_error;
  auto key = minisign::parse_public_key(source.public_key, &key_error);
  if (!key) {
    *error = key_error;
    return std::nullopt;
  }
  auto sig = minisign::parse_signature(offer.signature, &key_error);
  if (!sig) {
    *error = key_error;
    return std::nullopt;
  }
  HttpsRequest req;
  req.url = offer.url;
  req.ca_file = source.ca_file;
  req.max_bytes = kPackageLimit;
  req.on_start = progress.on_start;
  req.on_piece = progress.on_piece;
  HttpsResult got = https_get(req);
  if (!got.ok) {
    *error = got.error;
    return std::nullopt;
  }
  // The signature covers the whole body, so nothing is handed on until the download is complete
  // and verified.
  if (auto bad = minisign::verify(*key, *sig, got.body)) {
    *error = *bad;
    return std::nullopt;
  }
  return std::move(got.body);
}

std::optional<std::string> install_program(const std::string& target, std::string_view program) {
  struct stat st{};
  // The old program's status is needed for its mode below, so there must already be one at the
  // target.
  if (::stat(target.c_str(), &st) != 0) return sys_error("the installed program " + target + " cannot be read");
  if (!S_ISREG(st.st_mode)) return "the installed program " + target + " is not a regular file";
  std::string folder = folder_of(target);
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  // mkostemp fills in the X's in place, so temp then holds the real name.
  std::string temp = folder + "/.tavik-update-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return sys_error("cannot write the update into " + folder);
  // Callers build the reason before this runs, so close and unlink cannot spoil the errno in it.
  auto fail = [&](std::string why) {
    ::close(fd);
    ::unlink(temp.c_str());
    return why;
  };
  if (auto e = write_all(fd, program)) return fail("cannot write the update into " + folder + ": " + *e);
  // mkostemp creates the file readable and writable by its owner only; without the old mode the
  // new program could not be executed.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(sys_error("cannot set the mode of the update"));
  // The data has to be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(sys_error("cannot write the update into " + folder));
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return sys_error("cannot write the update into " + folder);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = sys_error("cannot replace " + target);
    ::unlink(temp.c_str());
    return why;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new program is already in place here, so a folder that cannot be opened or synced is not
  // reported as a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

const std::string& installed_program_path() {
  // Read once and kept: after the file is replaced, Linux answers this link with " (deleted)"
  // added to the old path.
  static const std::string path = [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the length comes from n. A failure gives an empty
    // path, which callers test for.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  return path;
}

std::string exec_installed_program() {
  const std::string& path = installed_program_path();
  if (path.empty()) return "the installed program's path is unknown";
  // A successful exec discards the stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The new build sets its own tuning again; GDK_DEBUG as this one left it
  // for its child processes would turn off GL in the new build's own GTK.
  std::vector<std::string> env = user_environment();
  // The pointers refer into env's strings, so env must stay unchanged until execve.
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  ::execve(path.c_str(), argv, envp.data());
  return sys_error("cannot start " + path);
}

bool restart_requested() { return g_restart; }

void register_updater_plugin(GtkHost& host, const UpdaterSettings& settings) {
  installed_program_path();  // before an install replaces the file
  UpdateSource source = update_source(settings);
  host.add_framework_command("plugin:updater|check", [source](App&, const WindowPtr&, const Json&,
                                                              const ResponderPtr& r) {
    tasks::spawn_blocking([source, r] {
      // Every start checks: in a helper process, which alone loads the TLS stack.
      UpdateCheck c = check_for_update(source, kVersion, [](const HttpsRequest& req) { return https_get_apart(req); });
      if (!c.error.empty()) return r->reject(c.error);
      // Null tells the page there is no newer version.
      if (!c.offer) return r->resolve(nullptr);
      Json raw = Json{{"version", c.offer->version}, {"notes", c.offer->notes}, {"pub_date", c.offer->pub_date}};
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
                               run_update_job(app, source, a, w, r, true, false);
                             });
  host.add_framework_command("plugin:updater|install",
                             [source](App& app, const WindowPtr& w, const Json& a, const ResponderPtr& r) {
                               run_update_job(app, source, a, w, r, false, true);
                             });
  host.add_framework_command("plugin:updater|download_and_install",
                             [source](App& app, const WindowPtr& w, const Json& a, const ResponderPtr& r) {
                               run_update_job(app, source, a, w, r, true, true);
                             });
}

void register_process_plugin(GtkHost& host) {
  installed_program_path();
  host.add_framework_command("plugin:process|restart", [](App& app, const WindowPtr&, const Json&,
                                                          const ResponderPtr& r) {
    const std::string& path = installed_program_path();
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
      return r->reject(path.empty() ? "the installed program's path is unknown"
                                    : sys_error("cannot restart " + path));
    // Set before exit, so the code after the event loop finds it; the page is answered before the
    // loop is told to end.
    g_restart = true;
    r->resolve(nullptr);
    app.exit(0);
  });
}

}  // namespace tavik

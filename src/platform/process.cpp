/*
 * Runs child programs to completion, and keeps track of which environment variables the program
 * set for itself. A run looks the program up, makes the pipes, spawns the child, then feeds its
 * input and collects its output in a single poll loop before reaping it. The names of the
 * program's own variables sit in one list under a mutex, so that the user's environment can be
 * rebuilt without them.
 */
#include "core/os_error.h"
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

extern char** environ;

namespace tavik {
namespace {

// Owns one descriptor, -1 for none, so that every early return closes the pipes made so far.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own input
// open and never see its end. The dup2 copies made for the child lose the flag.
bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// Entries of `extra` replace inherited ones in place, and new names go last. With A=1, B=2
// inherited and A=3, C=4 extra, the result is A=3, B=2, C=4.
std::vector<std::string> merged_env(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    auto key = kv.substr(0, eq);
    if (!vars.count(key)) order.push_back(key);
    vars[key] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) {
    if (!vars.count(k)) order.push_back(k);
    vars[k] = v;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& k : order) out.push_back(k + "=" + vars[k]);
  return out;
}

}  // namespace

namespace {
std::mutex g_own_mutex;
std::vector<std::string> g_own_variables;
}  // namespace

// A value the user already set wins and is not recorded, so change_own_environment_variable leaves
// it alone and user_environment passes it on.
void set_own_environment_variable(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_own_mutex);
  if (std::getenv(name.c_str())) return;
  if (::setenv(name.c_str(), value.c_str(), 0) == 0) g_own_variables.push_back(name);
}

void change_own_environment_variable(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_own_mutex);
  if (std::find(g_own_variables.begin(), g_own_variables.end(), name) == g_own_variables.end()) return;
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> user_environment() {
  std::lock_guard lock(g_own_mutex);
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view kv(*e);
    const std::string_view name = kv.substr(0, kv.find('='));
    if (std::find(g_own_variables.begin(), g_own_variables.end(), name) == g_own_variables.end()) out.emplace_back(kv);
  }
  return out;
}

std::vector<std::string> own_environment_variables() {
  std::lock_guard lock(g_own_mutex);
  return g_own_variables;
}

std::string find_on_path(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  // For "/a:/b", `start` goes 0, 3, 6 and stops past the size of 5. An unset or empty PATH gives
  // one empty entry and finds nothing.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the program's own working folder: a git or
    // language server lying there must not be the one that runs.
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

std::optional<ProcessResult> run_process(const ProcessOptions& o, std::string* error) {
  if (o.argv.empty()) {
    if (error) *error = "no program given";
    return std::nullopt;
  }
  std::string program = find_on_path(o.argv[0]);
  if (program.empty()) {
    if (error) *error = os_error_text(ENOENT);
    return std::nullopt;
  }
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || (o.stdin_data && !make_pipe(in_r, in_w))) {
    if (error) *error = os_error_text(errno);
    return std::nullopt;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.stdin_data) {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  if (o.capture_stderr) {
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // The program ignores SIGPIPE; children must get the default back.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (o.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group numbered by the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  // `env` and `args` own the text that `envp` and `argv` point into, so they must stay unchanged
  // until the spawn returns.
  std::vector<std::string> env = merged_env(o.env);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number and need not set errno.
  if (rc != 0) {
    if (error) *error = os_error_text(rc);
    return std::nullopt;
  }
  // The parent must drop the child's ends: while it held a write end, the reads below would never
  // reach end of file.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  ProcessResult result;
  size_t written = 0;
  const std::string* input = o.stdin_data ? &*o.stdin_data : nullptr;
  // Closing at once gives the child an immediate end of input; there is nothing to write.
  if (input && input->empty()) in_w.reset();
  // A blocking write of a large input could wait on a child that is itself stuck on a full output
  // pipe nobody reads.
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int io = -1, oo = -1, eo = -1;
    if (in_w.fd >= 0) { io = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    if (out_r.fd >= 0) { oo = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { eo = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, errors included: the write then fails with EPIPE and closes this end.
    if (io >= 0 && fds[io].revents) {
      ssize_t w = ::write(in_w.fd, input->data() + written, input->size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();  // the child closed its input
      if (written >= input->size()) in_w.reset();
    }
    // Output past the cap is still read but dropped, so the child never blocks on it. With a cap
    // of 100000, two reads of 65536 keep 65536 and then 34464, and set `truncated`.
    auto drain = [&](int idx, Fd& fd, std::string& sink, bool& truncated) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = ::read(fd.fd, buf, sizeof buf);
      if (r > 0) {
        size_t room = o.max_output > sink.size() ? o.max_output - sink.size() : 0;
        size_t take = std::min(room, static_cast<size_t>(r));
        sink.append(buf, take);
        if (take < static_cast<size_t>(r)) truncated = true;
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(oo, out_r, result.out, result.out_truncated);
    drain(eo, err_r, result.err, result.err_truncated);
  }
  int status = 0;
  // Reaps the child, so that no zombie stays; a signal arriving meanwhile only restarts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tavik

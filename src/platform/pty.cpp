#include "platform/pty.h"
#include "platform/proc_stat.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <set>
#include <string>
#include <mutex>
#include <thread>

extern char** environ;

namespace tavik {

namespace {

std::string sys_error() { return std::strerror(errno); }

int dup_cloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void write_all_raw(int fd, const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void signal_event(int fd) {
  uint64_t one = 1;
  write_all_raw(fd, &one, sizeof one);
}

}  // namespace

// Shared by the master and the reader: the master's drop wakes the reader,
// and so does the end of a hold on its output.
struct PtyShared {
  int closed_event = -1;
  int released_event = -1;
  std::atomic<bool> held{false};
  PtyShared()
      : closed_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        released_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~PtyShared() {
    if (closed_event >= 0) ::close(closed_event);
    if (released_event >= 0) ::close(released_event);
  }
};

struct ChildState {
  pid_t pid = -1;
  std::mutex mutex;
  std::condition_variable cv;
  bool reaped = false;
};

// ---- reader ----

PtyReader::PtyReader(int fd, std::shared_ptr<PtyShared> shared, int shell_fd)
    : fd_(fd), shared_(std::move(shared)), shell_fd_(shell_fd) {}
PtyReader::PtyReader(PtyReader&& o) noexcept
    : fd_(o.fd_), shared_(std::move(o.shared_)), shell_fd_(o.shell_fd_), shell_gone_(o.shell_gone_),
      drain_end_(o.drain_end_) {
  o.fd_ = -1;
  o.shell_fd_ = -1;
}
PtyReader::~PtyReader() {
  if (fd_ >= 0) ::close(fd_);
  if (shell_fd_ >= 0) ::close(shell_fd_);
}

namespace {
// After the shell has ended: a pause this long means its last output is in.
constexpr std::chrono::milliseconds kQuietAfterShell{100};
// And reading stops this long after it ended, however much a job still writes.
constexpr std::chrono::milliseconds kDrainAfterShell{1000};
}  // namespace

bool PtyReader::wait_while_held(const std::function<void()>& before_wait) {
  if (before_wait) before_wait();
  while (shared_->held.load()) {
    pollfd fds[2] = {{shared_->released_event, POLLIN, 0}, {shared_->closed_event, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents & POLLIN) return false;
    uint64_t count;
    if (fds[0].revents & POLLIN) (void)!::read(shared_->released_event, &count, sizeof count);
  }
  return true;
}

size_t PtyReader::read(char* buffer, size_t size, const std::function<void()>& before_wait) {
  if (fd_ < 0) return 0;
  for (;;) {
    if (shared_ && shared_->held.load() && !wait_while_held(before_wait)) return 0;
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return 0;  // EIO: every slave fd is closed
    if (before_wait) before_wait();
    int timeout = -1;
    if (shell_gone_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_end_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      timeout = static_cast<int>(std::min(left, kQuietAfterShell).count());
    }
    pollfd fds[3] = {{fd_, POLLIN, 0},
                     {shared_ ? shared_->closed_event : -1, POLLIN, 0},
                     {shell_gone_ ? -1 : shell_fd_, POLLIN, 0}};
    int r = ::poll(fds, 3, timeout);
    if (r < 0 && errno != EINTR) return 0;
    if (fds[1].revents & POLLIN) return 0;
    if (r == 0 && shell_gone_) return 0;
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      shell_gone_ = true;
      drain_end_ = std::chrono::steady_clock::now() + kDrainAfterShell;
    }
  }
}

// ---- writer ----

struct PtyWriter::State {
  int fd = -1;
  int wake = -1;
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::string pending;
  bool busy = false;  // the thread is writing a chunk taken from `pending`
  size_t in_flight = 0;  // bytes of that chunk not yet written
  bool closing = false;
  std::optional<std::string> error;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Writes the whole chunk; false when closing interrupted it or it failed.
  bool write_chunk(std::string_view chunk) {
    size_t off = 0;
    while (off < chunk.size()) {
      ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
        std::lock_guard lock(mutex);
        in_flight = chunk.size() - off;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return fail(sys_error());
        if (fds[1].revents & POLLIN) return false;
        continue;
      }
      return fail(n < 0 ? sys_error() : "write returned zero");
    }
    return true;
  }

  bool fail(std::string text) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(text);
    pending.clear();
    return false;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return closing || !pending.empty(); });
      if (closing) return;
      std::string chunk;
      chunk.swap(pending);
      busy = true;
      in_flight = chunk.size();
      lock.unlock();
      write_chunk(chunk);
      lock.lock();
      busy = false;
      in_flight = 0;
    }
  }
};

PtyWriter::PtyWriter(int fd) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread([s = state_] { s->run(); }).detach();
}

PtyWriter::~PtyWriter() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->pending.clear();
  }
  state_->cv.notify_all();
  if (state_->wake >= 0) signal_event(state_->wake);
}

std::optional<std::string> PtyWriter::write(std::string_view bytes) {
  std::lock_guard lock(state_->mutex);
  if (state_->error) return state_->error;
  if (bytes.empty()) return std::nullopt;
  // When nothing is queued or in flight, write what the pty takes at once;
  // only the rest waits for the thread. Order is kept either way.
  if (!state_->busy && state_->pending.empty()) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(state_->fd, bytes.data() + off, bytes.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        state_->error = n < 0 ? sys_error() : "write returned zero";
        return state_->error;
      }
    }
    bytes.remove_prefix(off);
    if (bytes.empty()) return std::nullopt;
  }
  state_->pending.append(bytes);
  state_->cv.notify_all();
  return std::nullopt;
}

size_t PtyWriter::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size() + state_->in_flight;
}

// ---- master ----

PtyMaster::PtyMaster(int fd, std::shared_ptr<PtyShared> shared) : fd_(fd), shared_(std::move(shared)) {}

PtyMaster::~PtyMaster() {
  if (shared_ && shared_->closed_event >= 0) signal_event(shared_->closed_event);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PtyMaster::resize(uint16_t rows, uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) {
    return "failed to resize pty to " + std::to_string(cols) + "x" + std::to_string(rows) + ": " + sys_error();
  }
  return std::nullopt;
}

void PtyMaster::hold_output(bool hold) {
  // Without its wake-up the reader could not be let go again.
  if (!shared_ || shared_->released_event < 0) return;
  if (hold) {
    shared_->held.store(true);
  } else if (shared_->held.exchange(false)) {
    signal_event(shared_->released_event);
  }
}

bool PtyMaster::output_held() const { return shared_ && shared_->held.load(); }

std::optional<std::pair<uint16_t, uint16_t>> PtyMaster::size() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return std::pair<uint16_t, uint16_t>{ws.ws_row, ws.ws_col};
}

// ---- child and killer ----

PtyChild::PtyChild(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

int PtyChild::pid() const { return state_->pid; }

std::optional<uint32_t> PtyChild::wait() {
  // Wait without reaping first: the pid stays ours until the killer can no
  // longer signal it.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    std::lock_guard lock(state_->mutex);
    state_->reaped = true;
    state_->cv.notify_all();
    return std::nullopt;
  }
  std::lock_guard lock(state_->mutex);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(state_->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  state_->reaped = true;
  state_->cv.notify_all();
  if (r < 0) return std::nullopt;
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<uint32_t>(128 + WTERMSIG(status));
  return std::nullopt;
}

PtyKiller::PtyKiller(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

namespace {

// The process groups of a session other than the leader's own: the shell's
// jobs. A shell forwards its hangup to them only when the signal finds it
// reading commands, so a close that lands while it runs its prompt hook
// would leave them running.
std::set<pid_t> job_groups_of_session(pid_t sid) {
  std::set<pid_t> groups;
  DIR* d = ::opendir("/proc");
  if (!d) return groups;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = proc_stat_fields(pid);
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str(), "%c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
    if (session == sid && pgrp != sid && pgrp > 0) groups.insert(static_cast<pid_t>(pgrp));
  }
  ::closedir(d);
  return groups;
}

// What a hangup of the terminal does: every job hears it (one that ignores
// it, as nohup arranges, lives on). The session's id stays taken while any
// job of it lives, even once the shell is gone.
void hang_up_job_groups(pid_t sid) {
  for (pid_t group : job_groups_of_session(sid)) {
    ::kill(-group, SIGHUP);
    ::kill(-group, SIGCONT);
  }
}

}  // namespace

void PtyChild::hang_up_jobs() { hang_up_job_groups(state_->pid); }

void PtyKiller::kill() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return;
    ::kill(-state_->pid, SIGHUP);
    ::kill(-state_->pid, SIGCONT);
  }
  std::thread([s = state_] {
    // Read off the caller's thread.
    hang_up_job_groups(s->pid);
    std::unique_lock lock(s->mutex);
    if (s->cv.wait_for(lock, std::chrono::seconds(2), [&] { return s->reaped; })) return;
    ::kill(-s->pid, SIGKILL);
  }).detach();
}

// ---- opening and spawning ----

std::optional<Pty> Pty::open(uint16_t rows, uint16_t cols, std::string* error) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    *error = "failed to open pty: " + sys_error();
    return std::nullopt;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    *error = "failed to open pty: " + sys_error();
    ::close(master);
    return std::nullopt;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    *error = "failed to open pty: " + sys_error();
    ::close(master);
    return std::nullopt;
  }
  termios t{};
  if (::tcgetattr(slave, &t) == 0) {
    t.c_iflag |= IUTF8;
    ::tcsetattr(slave, TCSANOW, &t);
  }
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  ::ioctl(master, TIOCSWINSZ, &ws);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return Pty(master, slave);
}

Pty::Pty(Pty&& o) noexcept : master_(o.master_), slave_(o.slave_) {
  o.master_ = -1;
  o.slave_ = -1;
}

Pty::~Pty() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

namespace {

std::vector<std::string> child_environment(const PtyCommand& c) {
  std::vector<std::string> out;
  auto name_of = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
  auto dropped = [&](std::string_view name) {
    for (const auto& u : c.unset)
      if (u == name) return true;
    for (const auto& [k, v] : c.env)
      if (k == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.find('=') == std::string_view::npos || dropped(name_of(kv))) continue;
    out.emplace_back(kv);
  }
  for (const auto& [k, v] : c.env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::optional<PtySpawned> Pty::spawn(const PtyCommand& command, std::string* error) {
  std::vector<std::string> args;
  args.push_back(command.program);
  for (const auto& a : command.args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  char slave_path[128];
  if (::ptsname_r(master_, slave_path, sizeof slave_path) != 0) {
    *error = "failed to spawn " + command.program + ": " + sys_error();
    return std::nullopt;
  }
  // posix_spawn starts the child without copying the program's page tables,
  // which a fork of a process this size took tens of milliseconds to do.
  // The child leads a session of its own; opening the slave there makes it
  // that session's controlling terminal.
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_init(&actions);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!command.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
  ::posix_spawn_file_actions_addopen(&actions, 0, slave_path, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (failed != 0) {
    // The child's steps fail with one error number; a folder it could not
    // enter is told apart by looking at the folder.
    if (!command.cwd.empty() && ::faccessat(AT_FDCWD, command.cwd.c_str(), X_OK, AT_EACCESS) != 0) {
      *error = "failed to enter folder " + command.cwd + ": " + sys_error();
    } else {
      *error = "failed to spawn " + command.program + ": " + std::strerror(failed);
    }
    return std::nullopt;
  }

  // The slave now belongs to the shell alone: the reader sees EIO once the
  // shell and everything it started have closed it.
  ::close(slave_);
  slave_ = -1;

  auto child = std::make_shared<ChildState>();
  child->pid = pid;
  auto shared = std::make_shared<PtyShared>();
  PtySpawned s;
  s.child = std::make_unique<PtyChild>(child);
  s.killer = std::make_unique<PtyKiller>(child);
  int wfd = dup_cloexec(master_);
  int rfd = dup_cloexec(master_);
  // The shell is reaped only by its reader's wait, so the pid is still its own
  // (a pidfd is close-on-exec).
  int shell_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (wfd < 0 || rfd < 0) {
    *error = sys_error();
    if (wfd >= 0) ::close(wfd);
    if (rfd >= 0) ::close(rfd);
    if (shell_fd >= 0) ::close(shell_fd);
    s.killer->kill();
    std::thread([c = std::move(s.child)] { c->wait(); }).detach();
    return std::nullopt;
  }
  s.writer = std::make_unique<PtyWriter>(wfd);
  s.reader = std::make_unique<PtyReader>(rfd, shared, shell_fd);
  s.master = std::make_unique<PtyMaster>(master_, shared);
  master_ = -1;
  return s;
}

}  // namespace tavik

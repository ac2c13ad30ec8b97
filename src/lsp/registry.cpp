#include "lsp/registry.h"

#include "core/utf8.h"
#include "fs/commands.h"
#include "fs/unicode.h"
#include "lsp/framing.h"
#include "lsp/guardian.h"
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

extern char** environ;

namespace tavik::lsp {

// The input side of one server, owned by its writer thread.
struct Writer {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> frames;
  size_t queued = 0;
  bool closed = false;
  bool draining = false;  // close once the queued frames are written
  bool failed = false;    // a write failed: the input is closed for good
  int fd = -1;
  int life = -1;  // the guardian's life line: closing it ends the server and all it started
};

// Ends the server through its guardian; under the writer's lock.
void cut_life_line(Writer& w) {
  if (w.life < 0) return;
  ::close(w.life);
  w.life = -1;
}

// What a server's threads learn about it, told with its end.
struct Status {
  std::mutex mutex;
  std::condition_variable cv;
  std::string last_stderr;  // its last line on standard error
  bool stderr_ended = false;
  std::atomic<bool> stopping{false};  // asked to stop: its output is no one's now
};

struct LspServer {
  pid_t pid = -1;  // its guardian, whose end comes with the server's
  std::shared_ptr<Writer> writer;
  std::shared_ptr<Status> status;
  std::string window;  // whose page started it
};

struct LspRegistry::State {
  std::mutex mutex;
  std::map<std::string, LspServer> servers;
  std::atomic<uint64_t> counter{0};
  std::atomic<bool> ending{false};  // the program ends: nobody is left to tell
  // Threads still running, so tests can wait for them.
  std::mutex threads_mutex;
  std::condition_variable threads_cv;
  size_t threads = 0;
};

namespace {

using State = LspRegistry::State;

// Counts a server thread while it runs.
struct ThreadToken {
  explicit ThreadToken(std::shared_ptr<State> s) : state(std::move(s)) {
    std::lock_guard lock(state->threads_mutex);
    ++state->threads;
  }
  ~ThreadToken() {
    std::lock_guard lock(state->threads_mutex);
    --state->threads;
    state->threads_cv.notify_all();
  }
  std::shared_ptr<State> state;
};

void close_writer(const std::shared_ptr<Writer>& w) {
  std::lock_guard lock(w->mutex);
  w->closed = true;
  w->frames.clear();
  w->cv.notify_all();
}

void writer_loop(std::shared_ptr<Writer> w, std::shared_ptr<ThreadToken>) {
  // A server that went away makes the write fail with EPIPE rather than end us.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (;;) {
    std::string frame;
    {
      std::unique_lock lock(w->mutex);
      w->cv.wait(lock, [&] { return w->closed || w->draining || !w->frames.empty(); });
      if (w->frames.empty()) break;
      frame = std::move(w->frames.front());
      w->frames.pop_front();
      w->queued -= frame.size();
    }
    size_t off = 0;
    while (off < frame.size()) {
      ssize_t n = ::write(w->fd, frame.data() + off, frame.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string error = n == 0 ? std::string("failed to write whole buffer") : fs::os_error(errno);
        // The request that failed was answered long ago: the failure reaches
        // the page as the server's end, which its output pump reports.
        std::fprintf(stderr, "[tavik lsp] write to the server failed: %s; ending it\n", error.c_str());
        std::lock_guard lock(w->mutex);
        w->failed = true;
        w->frames.clear();
        w->queued = 0;
        cut_life_line(*w);
        break;
      }
      off += static_cast<size_t>(n);
    }
  }
  ::close(w->fd);
}

std::optional<int32_t> wait_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return static_cast<int32_t>(WEXITSTATUS(status));
  return std::nullopt;  // ended by a signal: no exit code
}

// Whether the process has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Lets the server end by itself for up to `grace`, then has its guardian end
// it and everything it started, and reaps the guardian.
std::optional<int32_t> end_server(const LspServer& server, std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!has_ended(server.pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(server.writer->mutex);
    cut_life_line(*server.writer);
  }
  close_writer(server.writer);
  auto code = wait_exit(server.pid);
  // Its last words on standard error come with its end.
  std::unique_lock lock(server.status->mutex);
  server.status->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return server.status->stderr_ended; });
  return code;
}

void emit_exit(App& app, const State& state, const std::string& id, std::optional<int32_t> code,
               const LspServer& server, const char* fault) {
  if (state.ending) return;
  Json payload{{"id", id}, {"code", nullptr}};
  if (code) payload["code"] = *code;
  std::string last;
  {
    std::lock_guard lock(server.status->mutex);
    last = server.status->last_stderr;
  }
  if (!last.empty()) payload["stderr"] = last;
  if (fault) payload["fault"] = fault;
  app.emit_all("lsp/exit", payload);
}

void stdout_pump(App* app, std::shared_ptr<State> state, std::string id, int fd, std::shared_ptr<Status> status,
                 std::shared_ptr<ThreadToken>) {
  FrameDecoder decoder;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto messages = decode_lsp_frames(decoder, std::string_view(buf, static_cast<size_t>(n)));
    if (status->stopping) continue;
    for (auto& m : messages) app->emit_all("lsp/message", Json{{"id", id}, {"message", std::move(m)}});
    // A server that breaks the framing cannot be followed any further.
    if (decoder.refused > 0) break;
  }
  const bool malformed = decoder.refused > 0;
  std::optional<LspServer> server;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->servers.find(id);
    if (it != state->servers.end()) {
      server = std::move(it->second);
      state->servers.erase(it);
    }
  }
  if (server) {
    if (malformed) std::fprintf(stderr, "[tavik lsp] %s: wrote a malformed message; ending it\n", id.c_str());
    auto code = end_server(*server, malformed ? std::chrono::milliseconds(0) : kStopGrace);
    emit_exit(*app, *state, id, code, *server, malformed ? "malformed output" : nullptr);
  }
  ::close(fd);
}

// The last non-blank line of `text`, at most 300 bytes of it.
std::string last_line(std::string_view text) {
  std::string_view line;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view part = fs::trim_white_space(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (!part.empty()) line = part;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  line = line.substr(0, 300);
  return std::string(line.substr(0, utf8::complete_prefix(line)));
}

void stderr_drain(std::string id, int fd, std::shared_ptr<Status> status, std::shared_ptr<ThreadToken>) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string text = utf8::lossy(std::string_view(buf, static_cast<size_t>(n)));
    std::string_view trimmed = fs::trim_white_space(text);
    if (!trimmed.empty()) {
      std::fprintf(stderr, "[tavik lsp] %s: %.*s\n", id.c_str(), static_cast<int>(trimmed.size()), trimmed.data());
      std::lock_guard lock(status->mutex);
      status->last_stderr = last_line(trimmed);
    }
  }
  ::close(fd);
  std::lock_guard lock(status->mutex);
  status->stderr_ended = true;
  status->cv.notify_all();
}

// The framed shutdown request and exit notification, queued behind whatever
// the page still sent; the input closes after them.
void ask_to_shut_down(Writer& w) {
  std::lock_guard lock(w.mutex);
  if (w.closed || w.failed) return;
  for (const char* m : {R"({"jsonrpc":"2.0","id":"tavik-shutdown","method":"shutdown"})",
                        R"({"jsonrpc":"2.0","method":"exit"})"}) {
    std::string frame = encode_lsp_frame(m);
    w.queued += frame.size();
    w.frames.push_back(std::move(frame));
  }
  w.draining = true;
  w.cv.notify_all();
}

void close_pair(int p[2]) {
  if (p[0] >= 0) ::close(p[0]);
  if (p[1] >= 0) ::close(p[1]);
}

// Writes all of `data`; false on a failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Starts the server under its guardian (`guard`, run with kGuardArgument)
// with its three streams piped; answers the guardian's pid or -1 with
// `*error` set. `fds` receives the parent's ends: stdin write, stdout read,
// stderr read, and the guardian's life line.
pid_t spawn_server(const std::string& guard, const std::string& program, const std::vector<std::string>& args,
                   const std::optional<std::string>& cwd, int fds[4], std::string* error) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, life[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, life, report}) close_pair(p);
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(life, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    *error = fs::os_error(errno);
    close_all();
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, life[0], kGuardLifeFd);
  posix_spawn_file_actions_adddup2(&actions, report[1], kGuardReportFd);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // A group of its own: a terminal's Ctrl+C or hang-up for the program's
  // group must leave the guardian to clean up after the program.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv = {const_cast<char*>(guard.c_str()), const_cast<char*>(kGuardArgument), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, guard.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int* fd : {&in[0], &out[1], &err[1], &life[0], &report[1]}) {
    ::close(*fd);
    *fd = -1;
  }
  if (rc != 0) {
    // ENOENT also comes from a missing folder to start in.
    *error = rc == ENOENT && ::access(guard.c_str(), F_OK) == 0 && ::access(program.c_str(), F_OK) != 0
                 ? std::string("program not found")
                 : fs::os_error(rc);
    close_all();
    return -1;
  }
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  int start_error = 0;
  if (!write_all(life[1], encode_guard_command(command))) {
    start_error = EPIPE;
  } else {
    // Nothing comes back once the server runs; else the errno of its start.
    size_t got = 0;
    char buf[sizeof start_error];
    for (;;) {
      ssize_t n = ::read(report[0], buf + got, sizeof buf - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got == sizeof buf) break;
    }
    if (got == sizeof buf) std::memcpy(&start_error, buf, sizeof buf);
  }
  if (start_error != 0) {
    *error = start_error == ENOENT && ::access(program.c_str(), F_OK) != 0 ? std::string("program not found")
                                                                            : fs::os_error(start_error);
    close_all();  // the guardian's life line with the rest: it ends
    wait_exit(pid);
    return -1;
  }
  ::close(report[0]);
  fds[0] = in[1];
  fds[1] = out[0];
  fds[2] = err[0];
  fds[3] = life[1];
  return pid;
}

}  // namespace

LspRegistry::LspRegistry(std::string guard) : state_(std::make_shared<State>()), guard_(std::move(guard)) {}

LspRegistry::~LspRegistry() = default;

std::optional<std::string> LspRegistry::start(App& app, const std::string& command,
                                              const std::vector<std::string>& args,
                                              const std::optional<std::string>& cwd, std::string* error,
                                              const std::string& window) {
  std::string program = command;
  if (command.find('/') == std::string::npos) {
    program = find_on_path(command);
    if (program.empty()) {
      *error = "lsp spawn " + command + ": program not found";
      return std::nullopt;
    }
  }
  int fds[4];
  std::string spawn_error;
  pid_t pid = spawn_server(guard_, program, args, cwd, fds, &spawn_error);
  if (pid < 0) {
    *error = "lsp spawn " + command + ": " + spawn_error;
    return std::nullopt;
  }
  std::string id = "lsp" + std::to_string(state_->counter.fetch_add(1) + 1);
  auto writer = std::make_shared<Writer>();
  writer->fd = fds[0];
  writer->life = fds[3];
  auto status = std::make_shared<Status>();
  {
    std::lock_guard lock(state_->mutex);
    state_->servers.emplace(id, LspServer{pid, writer, status, window});
  }
  std::thread(stderr_drain, id, fds[2], status, std::make_shared<ThreadToken>(state_)).detach();
  std::thread(writer_loop, writer, std::make_shared<ThreadToken>(state_)).detach();
  std::thread(stdout_pump, &app, state_, id, fds[1], status, std::make_shared<ThreadToken>(state_)).detach();
  return id;
}

std::optional<std::string> LspRegistry::write(const std::string& id, const std::string& message) {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->servers.find(id);
    if (it == state_->servers.end()) return "unknown lsp session: " + id;
    w = it->second.writer;
  }
  std::string frame = encode_lsp_frame(message);
  std::lock_guard lock(w->mutex);
  if (w->failed) return std::string("lsp: the server's input is closed");
  if (w->queued + frame.size() > kMaxQueuedInput) return std::string("lsp: the server is not reading its input");
  w->queued += frame.size();
  w->frames.push_back(std::move(frame));
  w->cv.notify_all();
  return std::nullopt;
}

void LspRegistry::stop(App& app, const std::string& id) {
  std::optional<LspServer> server;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->servers.find(id);
    if (it == state_->servers.end()) return;
    server = std::move(it->second);
    state_->servers.erase(it);
  }
  server->status->stopping = true;
  ask_to_shut_down(*server->writer);
  std::thread(
      [app = &app, state = state_, id, s = std::move(*server)](std::shared_ptr<ThreadToken>) {
        end_server(s, kStopGrace);
        emit_exit(*app, *state, id, std::nullopt, s, nullptr);
      },
      std::make_shared<ThreadToken>(state_))
      .detach();
}

void LspRegistry::stop_window(App& app, const std::string& window) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, s] : state_->servers)
      if (s.window == window) ids.push_back(id);
  }
  for (auto& id : ids) stop(app, id);
}

void LspRegistry::shutdown(App& app) {
  state_->ending = true;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, s] : state_->servers) ids.push_back(id);
  }
  for (auto& id : ids) stop(app, id);
  std::unique_lock lock(state_->threads_mutex);
  state_->threads_cv.wait_for(lock, kStopGrace + std::chrono::seconds(2), [&] { return state_->threads == 0; });
}

}  // namespace tavik::lsp

#include "lsp/guardian.h"

#include "platform/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavik::lsp {

std::string encode_guard_command(const std::vector<std::string>& argv) {
  std::string out = std::to_string(argv.size());
  out.push_back('\0');
  for (const auto& word : argv) {
    out += word;
    out.push_back('\0');
  }
  return out;
}

namespace {

volatile sig_atomic_t asked_to_end = 0;
void on_end_signal(int) { asked_to_end = 1; }
void on_child(int) {}  // only wakes the wait

// The command from the life line, read up to its last word and no further.
bool read_command(std::vector<std::string>* argv) {
  std::vector<std::string> words(1);
  size_t count = 0;
  bool counted = false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(kGuardLifeFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\0') {
        words.back().push_back(buf[i]);
        continue;
      }
      if (!counted) {
        char* end = nullptr;
        count = std::strtoul(words.back().c_str(), &end, 10);
        if (words.back().empty() || *end != '\0' || count == 0) return false;
        counted = true;
        words.back().clear();
      } else {
        words.emplace_back();
      }
      if (counted && words.size() == count + 1) {
        words.pop_back();
        *argv = std::move(words);
        return true;
      }
    }
  }
}

void report(int error) {
  (void)!::write(kGuardReportFd, &error, sizeof error);
  ::close(kGuardReportFd);
}

// Our direct children: the server while it runs, and whatever it started
// once their parents ended (handed to us as the subreaper).
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const long self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const long pid = std::atol(e->d_name);
    const std::string stat = proc_stat_fields(pid);  // "S ppid ..."
    if (stat.size() > 2 && std::atol(stat.c_str() + 2) == self) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

// Ends the server's process group and every descendant, reaps them all and
// answers the server's wait status. The group is signalled while its leader
// is still unreaped, so its id names no one else; a child of ours cannot be
// reaped by anyone but us, so its pid is safe to signal too.
int end_everything(pid_t server, bool server_reaped, int server_status) {
  if (!server_reaped) ::kill(-server, SIGKILL);
  for (;;) {
    for (pid_t child : children()) ::kill(child, SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;  // none left
    if (r == server) server_status = status;
  }
  return server_status;
}

[[noreturn]] void exit_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  ::kill(::getpid(), SIGKILL);
  ::_exit(128);
}

// Ended at the program's word (or with it): whatever the server managed to
// answer meanwhile is not its own end, so no exit code.
[[noreturn]] void end_at_request(pid_t server) {
  end_everything(server, false, 0);
  exit_as(SIGKILL);
}

}  // namespace

int guard_main() {
  ::fcntl(kGuardLifeFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kGuardReportFd, F_SETFD, FD_CLOEXEC);
  sigset_t ours, waiting;
  sigemptyset(&ours);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&ours, s);
  sigprocmask(SIG_BLOCK, &ours, &waiting);
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(s, &sa, nullptr);
  sa.sa_handler = on_child;
  ::sigaction(SIGCHLD, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> words;
  if (!read_command(&words)) {
    report(EINVAL);
    return 127;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(errno);
    return 127;
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t guardian = ::getpid();
  const pid_t server = ::fork();
  if (server == 0) {
    // Its own group, so ending it ends its helpers too; killed with us should
    // we be killed ourselves.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guardian) ::_exit(127);
    ::close(kGuardLifeFd);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    const int error = errno;
    (void)!::write(kGuardReportFd, &error, sizeof error);
    ::_exit(127);
  }
  if (server < 0) {
    report(errno);
    return 127;
  }
  ::setpgid(server, server);  // whichever of us comes first
  ::close(kGuardReportFd);
  // The server's streams are its own: their ends come with its end only.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);

  pollfd life{kGuardLifeFd, POLLIN, 0};
  for (;;) {
    // Whoever of ours ended: the server takes the rest with it; anyone else
    // (handed to us when its parent ended) is only reaped.
    siginfo_t info{};
    while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      const pid_t ended = info.si_pid;
      if (ended == server) {
        ::kill(-server, SIGKILL);
        int status = 0;
        ::waitpid(server, &status, 0);
        exit_as(end_everything(server, true, status));
      }
      ::waitpid(ended, nullptr, 0);
      info = {};
    }
    if (asked_to_end) end_at_request(server);
    const int r = ::ppoll(&life, 1, nullptr, &waiting);
    if (r > 0) {
      // The program writes nothing more: whatever wakes us is the line's end.
      char byte;
      if ((life.revents & POLLIN) == 0 || ::read(kGuardLifeFd, &byte, 1) <= 0) end_at_request(server);
    } else if (r < 0 && errno != EINTR) {
      end_at_request(server);
    }
  }
}

}  // namespace tavik::lsp

/*
 * Runs a desktop program under test on a virtual X display and questions it over a loopback TCP
 * port. Display must come first, since it supplies the screen, bus address and runtime directory
 * that a Tavik object puts into the program's environment; WindowManager is started on the same
 * display. After wait_ready succeeds, the page helpers build JavaScript text, which eval wraps as
 * a request and probe sends. The fixed port is shared by all runs on the machine, so start waits
 * for it to be free and wait_ready checks who owns it. Destructors end the processes and delete
 * the temporary directories, so Display must outlive what runs on it.
 */
#include "e2e/harness.h"
#include "platform/proc_stat.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavik::e2e {

std::string binary_path() { return std::string(TAVIK_BINARY_DIR) + "/tavik"; }

// Opens a fresh connection for each request. The reply has no length or end mark: reading goes on
// until the peer closes or the deadline passes, and whatever has arrived by then is returned. An
// empty string therefore covers both no connection and no answer.
std::string probe(const std::string& request, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(43117);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // The newline ends the request, so the request itself must not hold a raw one; js_string writes
  // newlines as escapes for that reason.
  std::string line = request + "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The wait is worked out again on every pass, so a reply that trickles in cannot stretch the
    // total beyond the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string eval(const std::string& js, const std::string& label) {
  return probe("{\"label\":" + js_string(label) + ",\"js\":" + js_string(js) + "}");
}

// The result is valid both as a JSON string and as a JavaScript literal. Callers rely on this
// twice over: screen_text quotes an id into its script, then eval quotes the whole script into the
// request.
std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The condition runs many times, so it must bear repeating.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last try after the limit catches a change made during the final sleep, and means that even
  // a zero limit tests once.
  return ok();
}

// Returns the last answer whether or not it matched, so the caller must compare it with the wanted
// text and can show what came instead. The script runs at least once and is run again on each
// pass, so it should only read state.
std::string wait_for(const std::string& js, const std::string& want, std::chrono::milliseconds timeout,
                     const std::string& label) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got;
  for (;;) {
    got = eval(js, label);
    if (got == want || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

// Reads the terminal's buffer rather than the visible rows only, so scrollback is included.
// Trailing blanks are trimmed from each row, which lets has_line compare whole rows. A pane that
// does not exist yet gives an empty text.
std::string screen_text(const std::string& label, const std::string& id) {
  return eval("const v = window.__tavik && window.__tavik.host.get(" + js_string(id) + "); if (!v || !v.term) return '';"
              "const b = v.term.buffer.active; let s = '';"
              "for (let i = 0; i < b.length; i++) s += b.getLine(i).translateToString(true) + '\\n';"
              "return s",
              label);
}

// Matches a whole line, not a part of one: output "done" is found, but a prompt followed by "echo
// done" is not mistaken for it.
bool has_line(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

// Returns a script, not the element's text; pass it to eval or wait_for. The answer 'none' sets a
// missing element apart from one that is empty.
std::string text_of(const std::string& selector) {
  return "const e = document.querySelector(" + js_string(selector) + "); return e ? e.textContent : 'none'";
}

// Gives "x y" in whole pixels, measured from the page's viewport. An element at left 100, top 20,
// 50 wide and 30 high gives "125 35"; a missing element gives an empty string.
std::string centre_on_screen(const std::string& selector, const std::string& label) {
  return unquote(eval("const e = document.querySelector(" + js_string(selector) + "); if (!e) return '';"
                      "const b = e.getBoundingClientRect();"
                      "return Math.round(b.left + b.width / 2) + ' ' + Math.round(b.top + b.height / 2)",
                      label));
}

// Writes straight to the focused pane's pty through the page, so no X key events are involved and
// the window needs no input focus. Enter has to be part of the text, as "\r".
void type_in_terminal(const std::string& text, const std::string& label) {
  eval("await window.__tavik.runtime.commands.ptyWrite({id: window.__tavik.layout.focusedPaneId, data: " +
           js_string(text) + "}); return 'ok'",
       label);
}

nlohmann::json bounds(const std::string& label) {
  // With exceptions turned off, an empty or broken reply becomes a discarded JSON value, which
  // callers can test with is_discarded(). The label goes in unescaped, so it must be a plain name.
  return nlohmann::json::parse(probe("{\"bounds\":\"" + label + "\"}"), nullptr, false);
}

std::string screenshot_path(const std::string& name) {
  std::string dir = std::string(TAVIK_BINARY_DIR) + "/e2e-shots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/" + name;
}

namespace {

// Starts a program that prints one line on the given descriptor; answers the line.
std::string start_and_read_line(const std::vector<std::string>& argv_with_fd, int* pid) {
  // A plain pipe without close-on-exec, because the write end has to stay open in the program that
  // exec starts.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  *pid = ::fork();
  if (*pid == 0) {
    // Its own process group, so what it starts (the accessibility bus) ends with it.
    ::setpgid(0, 0);
    ::close(fds[0]);
    std::vector<std::string> args;
    for (auto a : argv_with_fd) {
      // The placeholder becomes the number of the pipe's write end, known only now:
      // "--print-address=@FD@" turns into "--print-address=5" if that end is descriptor 5.
      if (auto at = a.find("@FD@"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
      args.push_back(a);
    }
    std::vector<char*> argv;
    // Pointers are taken only after args is complete; growing the vector later could move the
    // strings and leave them dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its own write end, so a program that dies early gives end of file here
  // instead of a ten-second wait. The line is then empty or cut short.
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return line;
}

}  // namespace

Display::Display() {
  // Left behind by a web process started as root with no session bus: GTK and
  // WebKit then act as in a sandbox (desktop portals, no _NET_WM_PID), which
  // breaks these tests in ways far from the cause.
  if (std::filesystem::exists("/.flatpak-info"))
    std::fprintf(stderr, "warning: /.flatpak-info exists on this machine: GTK and WebKit take the program for "
                         "sandboxed; remove it unless this is a Flatpak\n");
  // mkdtemp writes the chosen name into its argument, so this must be a writable array.
  char tmpl[] = "/tmp/tavik-e2e-run-XXXXXX";
  runtime_ = ::mkdtemp(tmpl);
  // A bus of the display's own that starts no services: the machine's
  // session services (the desktop portal, the accessibility bus) can hang
  // where no desktop runs, and a program asking for one waits out D-Bus's
  // 25 s timeout.
  const std::string bus_config = runtime_ + "/bus.conf";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before the daemon reads it.
  std::ofstream(bus_config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:dir="
                            << runtime_
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
  // With --nofork the daemon keeps the pid that was forked, which is what the destructor signals
  // and waits for.
  bus_ = start_and_read_line({"dbus-daemon", "--config-file=" + bus_config, "--nofork", "--print-address=@FD@"},
                             &bus_pid_);
  // Display numbers are shared by every run on the machine: a display that
  // another run has just given up can still lose its socket file to that
  // run's server as it exits, which only breaks web processes started later.
  // So each run takes numbers from a range of its own, not the lowest free one.
  const int first = 100 + static_cast<int>(::getpid() % 400) * 2;
  std::string number;
  // Process 1234 gives 100 + 34 * 2 = 168 and tries 168 to 207. The loop stops at the first server
  // that reports its number; if none does, name_ is left unset.
  for (int n = first; n < first + 40 && number.empty(); ++n) {
    if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    // The server writes its number to this pipe once it is up, so waiting for the line also keeps
    // clients from connecting too early.
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string display = ":" + std::to_string(n);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {  // taken meanwhile: that server has ended
      ::waitpid(pid_, nullptr, 0);
      // The pid has been reaped and may be reused, so the destructor must not signal it.
      pid_ = -1;
    }
  }
  if (!number.empty()) name_ = ":" + number;
}

Display::~Display() {
  // The negative pid signals the whole process group that the child made for itself, including
  // services the bus started.
  if (bus_pid_ > 0) {
    ::kill(-bus_pid_, SIGTERM);
    ::waitpid(bus_pid_, nullptr, 0);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Removed last, since the bus has its socket in this directory.
  std::error_code ec;
  std::filesystem::remove_all(runtime_, ec);
}

bool Display::screenshot(const std::string& png_path) const {
  // The line goes through a shell unquoted, so the path must hold no spaces or shell characters.
  std::string cmd = "import -display " + name_ + " -window root " + png_path + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// DISPLAY is exported rather than set as a prefix, so every command of a pipeline sees it. One
// final newline is dropped, and an empty result may mean either failure or no output.
std::string Display::x(const std::string& command) const {
  std::string line = "export DISPLAY=" + name_ + "; " + command + " 2>/dev/null";
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Blocks until openbox announces itself on the root window, or for about ten seconds. The outcome
// is not reported, so a missing openbox shows up only in later window checks.
WindowManager::WindowManager(const Display& display) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("DISPLAY", display.name().c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Managing starts once openbox has taken the screen.
  eventually([&] { return !display.x("xprop -root _NET_SUPPORTING_WM_CHECK | grep -o 'window id'").empty(); },
             std::chrono::seconds(10));
}

WindowManager::~WindowManager() {
  // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// The search goes by the process id that a window declares about itself, so windows without that
// property are not listed.
std::vector<std::string> x_windows(const Display& display, const Tavik& app) {
  std::vector<std::string> ids;
  std::istringstream in(display.x("xdotool search --onlyvisible --pid " + std::to_string(app.pid())));
  for (std::string id; std::getline(in, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// Waits for exactly one visible window; none, or more than one at the end of the wait, gives an
// empty string.
std::string the_window(const Display& display, const Tavik& app) {
  std::vector<std::string> ids;
  eventually([&] { return (ids = x_windows(display, app)).size() == 1; });
  return ids.size() == 1 ? ids[0] : "";
}

bool page_started(const std::string& label, std::chrono::milliseconds timeout) {
  return wait_for("return String(!!window.__tavik && !!window.__tavik.layout.focusedPaneId)", "true", timeout, label) ==
         "true";
}

void focus_window(const Display& display, const std::string& window) {
  // With --sync xdotool waits until the focus has really moved, which may never happen; timeout
  // bounds that wait.
  display.x("timeout 10 xdotool windowfocus --sync " + window);
}

static bool probe_port_taken() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(43117);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return taken;
}

// Entries in env win over the defaults below, because emplace leaves an existing key alone. The
// value "<unset>" removes a variable from the program's environment instead of setting it.
Tavik::Tavik(const Display& display, std::map<std::string, std::string> env, std::string binary)
    : env_(std::move(env)), binary_(std::move(binary)) {
  char tmpl[] = "/tmp/tavik-e2e-XXXXXX";
  home_ = ::mkdtemp(tmpl);
  log_ = home_ + "/stderr.log";
  // The start-up offer of agent hooks would cover the window's lower right
  // corner: a test that wants it brings a HOME of its own.
  if (!env_.count("HOME")) {
    for (const char* dir : {"/.tavik", "/.tavik-debug"}) {
      std::filesystem::create_directories(home_ + dir);
      std::ofstream(home_ + dir + "/dismissed.json") << "[\"agent-hooks\"]";
    }
  }
  // Never the real release feed.
  env_.emplace("TAVIK_UPDATE_ENDPOINT", "https://127.0.0.1:9/updates/tavik/latest.json");
  env_.emplace("TAVIK_PROBE", "1");
  env_.emplace("HOME", home_);
  env_.emplace("DISPLAY", display.name());
  // Never the X11 autolaunch of a bus: that one outlives the test.
  env_.emplace("DBUS_SESSION_BUS_ADDRESS",
               display.bus_address().empty() ? "unix:path=/nonexistent" : display.bus_address());
  env_.emplace("XDG_RUNTIME_DIR", display.runtime_dir());
  start();
}

void Tavik::start() {
  // Only one instance can hold the probe port; wait for another run to end
  // rather than talking to its program.
  for (int i = 0; i < 600 && probe_port_taken(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // -1 means not yet reaped; running() replaces it with the wait status.
  status_ = -1;
  // Emptied before the fork, so that after a restart wait_ready cannot read the previous program's
  // port error and restart again.
  std::ofstream(log_, std::ios::trunc).flush();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    for (auto& [k, v] : env_) {
      if (v == "<unset>") ::unsetenv(k.c_str());
      else ::setenv(k.c_str(), v.c_str(), 1);
    }
    int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::string bin = binary_.empty() ? binary_path() : binary_;
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

// Also reaps the program. A process can be waited for only once, so its status is kept for
// wait_exit and later calls answer from it.
bool Tavik::running() {
  if (status_ != -1) return false;
  int st;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

std::string Tavik::stderr_text() const { return slurp(log_); }

// Whether process `pid` holds the socket listening on the probe port, so that
// what the probe answers comes from it and not from another run's program.
static bool holds_probe_port(int pid) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line, inode;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    // State 0A is a listening socket, and A86D is 43117 in hexadecimal. The local address looks
    // like "0100007F:A86D", so its last five characters are the colon and the port.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == ":A86D") inode = node;
  }
  if (inode.empty()) return false;
  // The links in /proc/<pid>/fd name sockets by inode, which ties the table entry to a process. If
  // the directory cannot be read, the answer is false.
  std::string want = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    if (std::filesystem::read_symlink(e.path(), lec).string() == want) return true;
  }
  return false;
}

// Ready means three things at once: the main page has loaded, this very process owns the port, and
// the probe answers with a JSON array. The log is checked for a port conflict before running(), so
// a program that exited over the conflict is restarted rather than reported as failed.
bool Tavik::wait_ready(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stderr_text().find("probe port 43117:") != std::string::npos) {
      // Another run took the port between the wait for it and the bind:
      // start again once it is free.
      if (++restarts_ > 5) return false;
      ::kill(-pid_, SIGKILL);
      // Reaps the killed program before start() overwrites pid_ and status_.
      wait_exit(std::chrono::seconds(5));
      start();
      // Each restart gets the full timeout again, so the call can last several times longer than
      // asked.
      deadline = std::chrono::steady_clock::now() + timeout;
      continue;
    }
    if (stderr_text().find("page-load Finished main") != std::string::npos && holds_probe_port(pid_) &&
        probe("{\"windows\":1}", std::chrono::seconds(2)).starts_with("["))
      return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Returns -1 if the program still runs at the timeout, its exit code if it exited, or 128 plus the
// signal number as shells do: SIGTERM (15) gives 143. A binary that could not be executed gives
// 127.
int Tavik::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

Tavik::~Tavik() {
  // Asks the group to end and allows three seconds before SIGKILL, so a program that shuts down
  // properly gets the chance to.
  if (running()) {
    ::kill(-pid_, SIGTERM);
    if (wait_exit(std::chrono::seconds(3)) == -1) {
      ::kill(-pid_, SIGKILL);
      wait_exit(std::chrono::seconds(3));
    }
  }
  // Web processes of the program's group go with it.
  ::kill(-pid_, SIGKILL);
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

// Strips the JSON quoting from a string reply. Anything else, such as 42 or text that is not JSON,
// comes back unchanged.
std::string unquote(const std::string& text) {
  try {
    auto v = nlohmann::json::parse(text);
    if (v.is_string()) return v.get<std::string>();
  } catch (...) {
  }
  return text;
}

// For messages only: a newline shows as \x0a, but a backslash in the input is not escaped, so the
// result cannot be turned back reliably.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

// A shell function to type into a terminal, called as bytes START STOP TAG. It prints START,
// switches the tty to raw mode without echo, then prints [TAG], so seeing the tag means it is
// ready. Each byte received is shown in hex as <1b>, until a q (hex 71) ends the loop and STOP is
// printed. The closing clear removes the typed definition from view.
const char* const kByteLoop =
    "bytes() { printf \"$1\"; stty raw -echo; printf '[%s]' \"$3\"; while :; do "
    "b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); [ \"$b\" = 71 ] && break; printf '<%s>' \"$b\"; "
    "done; stty sane; printf \"$2\"; echo; }; clear\r";

// Decodes what kByteLoop printed: "[t]<1b><5b>" and "<41>" on the next row give the three bytes
// ESC, [ and A. The last tag counts, so earlier runs on the screen are ignored. Newlines between
// groups are skipped because long output wraps over rows, and the first thing that is not a group
// ends the result.
std::string bytes_after_tag(const std::string& text, const std::string& tag) {
  const auto at = text.rfind("[" + tag + "]");
  // A marker instead of an empty string, which would mean that the tag is there but no bytes
  // followed.
  if (at == std::string::npos) return "\x01no tag";
  std::string out;
  size_t i = at + tag.size() + 2;
  while (i < text.size()) {
    if (text[i] == '\n') {
      ++i;
      continue;
    }
    if (i + 3 >= text.size() || text[i] != '<' || text[i + 3] != '>') break;
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 4;
  }
  return out;
}

std::string stat_fields(int pid) { return proc_stat_fields(pid); }

int parent_of(int pid) {
  char state = 0;
  int ppid = 0;
  // Zero when the fields cannot be read, for example because the process has gone; that ends the
  // walk in web_processes.
  return std::sscanf(proc_stat_fields(pid).c_str(), "%c %d", &state, &ppid) == 2 ? ppid : 0;
}

std::vector<int> web_processes(int program) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    // Entries that are not processes, such as "self", convert to 0 and are skipped.
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps only 15 characters of a process name, so the final "s" of WebKitWebProcess
    // is missing.
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    // Walks up through the ancestors, since a web process need not be a direct child of the
    // program. It stops at pid 1 or after eight steps, which bounds the walk if pids are reused
    // while it runs.
    for (int p = parent_of(pid), hops = 0; p > 1 && hops < 8; p = parent_of(p), ++hops)
      if (p == program) {
        out.push_back(pid);
        break;
      }
  }
  if (d) ::closedir(d);
  return out;
}

const std::vector<WayOut>& ways_out() {
  // The two page-driven ways delay the call by 50 ms so that eval gets its reply before the
  // program goes away. The signals go to the program alone, not to its group as in ~Tavik, so
  // ending its web processes is left to the program.
  static const std::vector<WayOut> ways = {
      {"quit", [](Tavik&) { eval("setTimeout(() => window.__TAVIK__.invoke('app_quit'), 50); return 1"); }},
      {"last window closed",
       [](Tavik&) { eval("setTimeout(() => window.__TAVIK__.invoke('window_close'), 50); return 1"); }},
      {"SIGTERM", [](Tavik& app) { ::kill(app.pid(), SIGTERM); }},
      {"SIGHUP", [](Tavik& app) { ::kill(app.pid(), SIGHUP); }},
  };
  return ways;
}

}  // namespace tavik::e2e

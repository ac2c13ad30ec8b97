/*
 * Lets a developer inspect and drive the running application over a loopback socket, and reports
 * crashes to standard error. A listener thread takes one JSON request per connection and posts
 * window work to the main thread. For a script it registers a token in ProbeState, sends the
 * script to the page and sleeps until the page's probe_result command delivers the value under
 * that token. Marks sent by the page are kept in the same ProbeState, which both threads reach
 * under its locks. The crash handler is installed separately and shares nothing with the socket.
 */
#include "dev_probe.h"

#include "agent/agent_socket.h"
#include "core/commands.h"
#include "core/startup_trace.h"
#include "core/user_data.h"
#include "core/utf8.h"
#include "platform/gtk_app.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace tavik {

namespace {

constexpr uint16_t kProbePort = 43117;
constexpr size_t kMaxRequest = 1 << 20;           // a request line larger than this is refused
constexpr auto kReadTimeout = std::chrono::seconds(5);  // a silent client does not hold the probe
constexpr auto kEvalTimeout = std::chrono::seconds(15);

// Runs `work` on the main thread and waits for its answer.
template <class T>
std::optional<T> on_main(App& app, std::function<T()> work, std::chrono::milliseconds timeout) {
  // Shared because the posted work may still run after the wait has timed out; it then sets a
  // value nobody reads. For the same reason, work must capture copies of request data, not
  // references to the caller's locals.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if (!app.post_main([promise, work] { promise->set_value(work()); })) return std::nullopt;
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

// The wall clock is read once and later times add the steady clock's progress to it, so marks do
// not jump when the system time is changed. A start of 1000 and 250 ms elapsed give 1250.
ProbeState::ProbeState() : started_at_(std::chrono::steady_clock::now()) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  start_epoch_ms_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint64_t ProbeState::now_ms() const {
  auto elapsed = std::chrono::steady_clock::now() - started_at_;
  return start_epoch_ms_ + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void ProbeState::mark(std::string name) {
  // Taken before the lock, so waiting for it does not shift the time; two threads may therefore
  // store their marks slightly out of order.
  auto t = now_ms();
  std::lock_guard lock(marks_mutex_);
  marks_.push_back({std::move(name), t});
}

std::vector<ProbeState::Mark> ProbeState::marks() const {
  std::lock_guard lock(marks_mutex_);
  return marks_;
}

// Must run before the script is sent: an answer to a token not yet in the map would be dropped by
// deliver. The map and the caller share the slot, so the value survives the removal of the entry.
ProbeState::Evaluation ProbeState::begin() {
  Evaluation e{"p" + std::to_string(next_token_.fetch_add(1)), std::make_shared<Slot>()};
  std::lock_guard lock(pending_mutex_);
  pending_[e.token] = e.slot;
  return e;
}

void ProbeState::deliver(const std::string& token, std::string value) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(token);
  // A token already answered, forgotten or timed out has no entry, and its late value is ignored.
  if (it == pending_.end()) return;
  it->second->value = std::move(value);
  // The waiter holds its own reference; the entry goes now.
  pending_.erase(it);
  // One condition variable serves every token, so all waiters wake and each checks its own slot.
  pending_cv_.notify_all();
}

std::optional<std::string> ProbeState::wait(const Evaluation& e, std::chrono::milliseconds timeout) {
  std::unique_lock lock(pending_mutex_);
  // The predicate covers a value that came before the wait began as well as a wake-up meant for
  // another token.
  bool got = pending_cv_.wait_for(lock, timeout, [&] { return e.slot->value.has_value(); });
  if (!got) {
    // Without this, an evaluation that is not answered would leave its entry in the map.
    pending_.erase(e.token);
    return std::nullopt;
  }
  return e.slot->value;
}

void ProbeState::forget(const std::string& token) {
  std::lock_guard lock(pending_mutex_);
  pending_.erase(token);
}

// js becomes the body of an async function, so it needs a return statement to yield a value and
// may use await. Without one the reply is "undefined"; a thrown error arrives as text beginning
// "ERR:". The token is "p" and digits, so it needs no escaping.
std::string probe_eval_script(const std::string& js, const std::string& token) {
  return "(async () => { let v; try { v = await (async () => { " + js +
         " })(); } catch (e) { v = 'ERR:' + e; } window.__TAVIK__.invoke('probe_result', { token: '" + token +
         "', value: String(v) }); })();";
}

namespace {

std::string close_reply(bool ok) { return ok ? "close: Ok(())" : "close: Err(window is gone)"; }

bool absolute_url(const std::string& url) {
  // scheme ":" rest, the scheme a letter then letters, digits, "+", "-", ".".
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= url.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : url)
    if (c == ' ' || c == '\n' || c == '\t') return false;
  return true;
}

}  // namespace

// The keys are tried in a fixed order and the first match wins: a request with both "windows" and
// "js" only lists the windows. Failures are returned as text to send, not thrown.
std::string probe_handle_request(App& app, ProbeState& state, const std::string& line) {
  Json req = Json::parse(line, nullptr, false);
  if (req.is_discarded()) return "ERR: bad request json\n";
  // Returns a pointer into req, or null when the key is missing or not a string. The lambdas below
  // copy the text, since they may run after this function has returned and req is gone.
  auto text = [&](const char* key) -> const std::string* {
    if (!req.is_object()) return nullptr;
    auto it = req.find(key);
    if (it == req.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  // Only the presence of the key counts; even null or false as its value selects the branch.
  auto has = [&](const char* key) { return req.is_object() && req.contains(key); };
  auto wait = std::chrono::milliseconds(3000);

  if (has("windows")) {
    auto list = on_main<std::string>(app, [&app] {
      // Compact JSON with the map's keys in ascending order.
      nlohmann::json out = nlohmann::json::array();
      for (auto& w : app.windows()) out.push_back({{"label", w->label()}});
      return out.dump();
    }, wait);
    return list.value_or("[]");
  }
  if (const std::string* label = text("bounds")) {
    auto r = on_main<std::string>(app, [&app, l = *label]() -> std::string {
      // Bounds and navigation need a HostWindow, so a window of another type is answered like a
      // missing one.
      auto w = std::dynamic_pointer_cast<HostWindow>(app.window(l));
      if (!w) return "ERR: no window";
      double x, y, width, height;
      if (!w->client_bounds(&x, &y, &width, &height)) return "ERR: bounds unavailable";
      nlohmann::json out = {{"height", height}, {"width", width}, {"x", x}, {"y", y}};
      return out.dump();
    }, wait);
    return r.value_or("ERR: bounds unavailable");
  }
  if (const std::string* label = text("close")) {
    auto r = on_main<std::string>(app, [&app, l = *label]() -> std::string {
      auto w = app.window(l);
      if (!w) return "ERR: no window";
      w->close();
      return close_reply(true);
    }, wait);
    return r.value_or(close_reply(false));
  }
  if (const std::string* url = text("navigate")) {
    std::string label = text("label") ? *text("label") : "main";
    auto r = on_main<std::string>(app, [&app, label, u = *url]() -> std::string {
      auto w = std::dynamic_pointer_cast<HostWindow>(app.window(label));
      if (!w) return "ERR: no window";
      if (!absolute_url(u)) return "ERR: bad url";
      return w->navigate(u) ? "navigate: Ok(())" : "navigate: Err(window is gone)";
    }, wait);
    return r.value_or("navigate: Err(main thread busy)");
  }
  if (has("marks")) {
    nlohmann::json out = nlohmann::json::array();
    for (auto& m : state.marks()) out.push_back({{"epochMs", m.epoch_ms}, {"name", m.name}});
    return out.dump();
  }
  const std::string* label = text("label");
  const std::string* js = text("js");
  if (label && js) {
    // Asked first to give a precise error. The window can still close before the script is posted,
    // so the next step looks it up again.
    auto exists = on_main<bool>(app, [&app, l = *label] { return app.window(l) != nullptr; }, wait);
    if (!exists || !*exists) return "ERR: no window '" + *label + "'";
    auto evaluation = state.begin();
    std::string script = probe_eval_script(*js, evaluation.token);
    auto sent = on_main<bool>(app, [&app, l = *label, script] {
      auto w = app.window(l);
      if (!w) return false;
      w->eval(script);
      return true;
    }, wait);
    if (!sent || !*sent) {
      // Nobody will wait for this token, so its entry is removed here. If the post merely timed
      // out and the script runs later, its result finds no entry.
      state.forget(evaluation.token);
      return "ERR: eval failed\n";
    }
    // The listener thread is held here for up to 15 seconds, and other connections wait their turn
    // meanwhile.
    auto value = state.wait(evaluation, kEvalTimeout);
    if (!value) return "ERR: probe timeout\n";
    return *value;
  }
  return "ERR: need label+js\n";
}

bool loopback_peer_is_same_user(int fd) {
  // The agent socket's rule: the peer's live socket only; one its owner has
  // already closed names no owner (its row says uid 0) and is refused.
  auto uid = connected_peer_uid(fd);
  // An unknown owner is refused just like a different user.
  return uid && *uid == ::geteuid();
}

namespace {

void serve(App& app, ProbeState& state, int fd) {
  if (!loopback_peer_is_same_user(fd)) return;
  std::string line;
  char buf[8192];
  // One deadline covers the whole request, and the time left is worked out again before each poll,
  // so a client sending single bytes cannot stretch it.
  auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return;
    // A client may end its request by closing its sending side instead of sending a newline.
    if (n == 0) break;
    line.append(buf, static_cast<size_t>(n));
    auto nl = line.find('\n');
    if (nl != std::string::npos) {
      // Anything after the first newline is dropped: one connection carries one request.
      line.resize(nl + 1);
      break;
    }
    if (line.size() > kMaxRequest) return;
  }
  if (!utf8::valid(line)) return;
  std::string reply = probe_handle_request(app, state, line);
  size_t off = 0;
  while (off < reply.size()) {
    // send may take only part of the reply, hence the offset. MSG_NOSIGNAL turns a vanished client
    // into an error return; otherwise SIGPIPE could end the process.
    ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void probe_listener(App* app, std::shared_ptr<ProbeState> state) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a restarted program bind the port while connections of the previous run are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kProbePort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "probe port 43117: %s\n", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    serve(*app, *state, c);
    ::close(c);
  }
}

}  // namespace

// ProbeState must be registered with the app before this call, or no listener starts. The thread
// is detached and keeps a bare pointer to app, which must therefore outlive it; the state is held
// by shared ownership.
void start_dev_probe(App& app) {
  if (!env_flag("TAVIK_PROBE")) return;
  auto state = app.state<ProbeState>();
  if (!state) return;
  try {
    std::thread(probe_listener, &app, state).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

namespace {

Answer probe_mark(Invocation& inv) {
  auto state = inv.service<ProbeState>("state");
  std::string name = inv.str("name");
  // The startup trace gets the name with a "page:" prefix, the probe's own list gets it bare. The
  // move comes last because name is still needed here.
  startup_mark("page:" + name);
  state->mark(std::move(name));
  return Answer::ok();
}

Answer probe_result(Invocation& inv) {
  auto state = inv.service<ProbeState>("state");
  std::string token = inv.str("token");
  std::string value = inv.str("value");
  state->deliver(token, std::move(value));
  return Answer::ok();
}

// The page calls these by name; "probe_result" must stay the same as in probe_eval_script, or
// evaluations end in a timeout.
constexpr CommandDef kProbeCommands[] = {
    {"probe_mark", Mode::Plain, probe_mark},
    {"probe_result", Mode::Plain, probe_result},
};

// Crash probe: report the fault, then let it go on exactly as it would have
// without the probe (to the handler installed before, or the default action).
void crash_line(const char* text) { (void)!::write(2, text, std::strlen(text)); }

void symbolize(const char* label, uintptr_t address) {
  char line[512];
  Dl_info info{};
  // dladdr gives the nearest symbol at or below the address. A symbol at 0x1000 and an address of
  // 0x1010 print as name+0x10.
  if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_sname) {
    std::snprintf(line, sizeof line, "[crash-probe]   %s: %s+%#lx\n", label, info.dli_sname,
                  static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(info.dli_saddr)));
  } else {
    std::snprintf(line, sizeof line, "[crash-probe]   %s: %#lx (no symbol)\n", label, static_cast<unsigned long>(address));
  }
  crash_line(line);
}

// Filled by install_crash_probe and read by the handler to pass the signal on.
struct sigaction g_previous_segv{}, g_previous_bus{};

// Moves p past the digits and leaves it on the first other character: "7f-" gives 7 * 16 + 15 =
// 127 with p at "-". Only lowercase digits count, as the kernel writes them.
uintptr_t parse_hex(const char*& p, const char* end) {
  uintptr_t v = 0;
  for (; p < end; ++p) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + static_cast<uintptr_t>(d);
  }
  return v;
}

// The end of the readable mapping that holds `sp` (the thread's stack), read
// from /proc/self/maps with plain system calls: the handler may run while
// the faulting thread holds the allocator's lock. 0 when there is none.
uintptr_t readable_stack_end(uintptr_t sp) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  size_t have = 0;
  uintptr_t found = 0;
  bool done = false;
  while (!done) {
    ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t start = 0;
    for (;;) {
      auto* nl = static_cast<const char*>(std::memchr(buf + start, '\n', have - start));
      if (!nl) break;
      const char* p = buf + start;
      uintptr_t lo = parse_hex(p, nl);
      if (p < nl && *p == '-') ++p;
      uintptr_t hi = parse_hex(p, nl);
      if (p < nl && *p == ' ') ++p;
      // The end is exclusive. With sp 0x2000, the line "1000-3000 rw-p" yields 0x3000. By now p
      // stands on the permissions, and a mapping without "r" ends the search with 0.
      if (lo <= sp && sp < hi) {
        if (p < nl && *p == 'r') found = hi;
        done = true;
        break;
      }
      start = static_cast<size_t>(nl - buf) + 1;
    }
    // Keep an unfinished line for the next read.
    std::memmove(buf, buf + start, have - start);
    have -= start;
    // A line that fills the whole buffer leaves no room to read its end, so the search gives up.
    if (have == sizeof buf) break;
  }
  ::close(fd);
  return found;
}

// A word of the faulting thread's stack: memory that belongs to other
// frames, so the address sanitizer must not check it.
__attribute__((no_sanitize("address"), noinline)) uint64_t stack_word(uintptr_t at) {
  return *reinterpret_cast<const volatile uint64_t*>(at);
}

// Prints the fault, the symbol at the instruction pointer and likely return addresses from the
// stack, then passes the signal on. The first line goes out before symbols are looked up, so the
// basic facts are already written if a later step faults.
void crash_handler(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  // On other processors both stay 0, and there is no stack to scan.
  uintptr_t rip = 0, sp = 0;
  bool write = false;
#if defined(__x86_64__)
  rip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  // Page-fault error code: bit 1 a write, bit 4 an instruction fetch (a
  // data-execution fault counts as a write).
  write = (uc->uc_mcontext.gregs[REG_ERR] & 0x12) != 0;
#endif
  char line[256];
  std::snprintf(line, sizeof line, "[crash-probe] ACCESS VIOLATION rip=%#lx kind=%s target=%#lx\n",
                static_cast<unsigned long>(rip), write ? "write" : "read",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->si_addr)));
  crash_line(line);
  symbolize("rip", rip);
  // The words above the stack pointer, never past the end of the stack.
  uintptr_t top = sp % 8 == 0 ? readable_stack_end(sp) : 0;
  int reported = 0;
  // Looks at no more than 256 words, 2048 bytes, and prints up to 12. This is a scan and not an
  // unwind, so leftover addresses from finished calls can appear among the real callers.
  for (int i = 0; i < 256 && reported < 12; ++i) {
    uintptr_t at = sp + static_cast<uintptr_t>(i) * 8;
    if (at + 8 > top) break;
    uint64_t v = stack_word(at);
    // Skips small numbers and values above the lower 47-bit half, which cannot be user-space code
    // addresses on x86-64.
    if (v >= 0x10001 && v <= 0x7FFFFFFFFFFE) {
      char name[32];
      std::snprintf(name, sizeof name, "stack[%d]", i);
      symbolize(name, static_cast<uintptr_t>(v));
      ++reported;
    }
  }
  const struct sigaction& previous = sig == SIGBUS ? g_previous_bus : g_previous_segv;
  // The two handler fields may share storage, so the flag decides which one is valid. The
  // comparison with crash_handler prevents endless recursion when the probe was installed twice.
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction && previous.sa_sigaction != crash_handler) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  // SIG_DFL and SIG_IGN are markers, not functions, and must not be called.
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // The default action: a fault happens again when the handler returns; a
  // signal that was sent is sent again.
  ::signal(sig, SIG_DFL);
  // A code of 0 or less marks a signal sent by a process, which no instruction would repeat on
  // return. The raised signal stays blocked until this handler returns.
  if (info->si_code <= 0) ::raise(sig);
}

}  // namespace

void install_crash_probe() {
  // After a stack overflow the normal stack has no room for the handler, so it gets its own 64
  // KiB. The memory must stay allocated as long as the handler is installed, and sigaltstack
  // applies only to the calling thread.
  static char* alt_stack = new char[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = 1 << 16;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &g_previous_segv);
  sigaction(SIGBUS, &sa, &g_previous_bus);
  crash_line("[crash-probe] installed\n");
}

std::span<const CommandDef> probe_commands() { return kProbeCommands; }

}  // namespace tavik

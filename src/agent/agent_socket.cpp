#include "agent_socket.h"

#include "agent/agent_state.h"
#include "core/utf8.h"
#include "platform/file_io.h"
#include "sessions/registry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace tavik {

namespace {

// Written once, when the listener is bound and before any shell starts.
std::atomic<uint32_t> g_port{0};
std::atomic<bool> g_port_set{false};
// Written before g_port_set, read only after it.
constexpr size_t kTokenLength = 32;
char g_token[kTokenLength + 1] = {};

// A sender that neither finishes nor closes is given up after this long, and
// at most this many unfinished connections are read side by side, so a
// silent client never holds up the next one.
constexpr auto kConnectionDeadline = std::chrono::seconds(5);
constexpr size_t kMaxOpenConnections = 32;

struct Connection {
  int fd;
  std::string data;
  std::chrono::steady_clock::time_point deadline;
  bool peer_is_ours = false;  // else only the token lets the message in
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Compares in time that does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool make_token() {
  unsigned char bytes[kTokenLength / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    g_token[2 * i] = digits[bytes[i] >> 4];
    g_token[2 * i + 1] = digits[bytes[i] & 15];
  }
  return true;
}

void log_line(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

// The peer and local addresses of an accepted connection.
bool connection_ends(int fd, sockaddr_in* peer, sockaddr_in* local) {
  socklen_t pl = sizeof *peer, ll = sizeof *local;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(peer), &pl) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(local), &ll) == 0;
}

// The owner of the TCP socket at `peer` connected to `local`, asked of the
// kernel's socket table through sock_diag for that one socket: a lookup that
// takes microseconds, where reading /proc/net/tcp takes milliseconds. None
// when the table cannot be asked, lists no such socket, or lists it without
// an owner (a socket already closed).
// `nl` is a NETLINK_SOCK_DIAG socket, kept open by a caller that asks often.
std::optional<std::optional<uint32_t>> diag_socket_owner(int nl, const sockaddr_in& peer, const sockaddr_in& local) {
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = local.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::optional<uint32_t>> out;
  alignas(nlmsghdr) char buf[4096];
  if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    if (n > 0 && NLMSG_OK(h, static_cast<size_t>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // A closed socket kept for the handshake's end has no inode and no owner.
        out = m->idiag_inode == 0 ? std::optional<uint32_t>() : std::optional<uint32_t>(m->idiag_uid);
      } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
                 static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT) {
        out = std::optional<uint32_t>();  // no such socket: asked and answered
      }
    }
  }
  return out;
}

int open_sock_diag() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// Reads what is available; true when the connection is finished (peer
// closed, limit reached, or an error).
bool read_some(Connection& c) {
  char buf[16384];
  for (;;) {
    size_t room = kAgentMessageLimit - c.data.size();
    if (room == 0) return true;
    ssize_t n = ::recv(c.fd, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
    if (n > 0) {
      c.data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return !(errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void finish(App& app, Connection& c) {
  ::close(c.fd);
  std::string data = std::move(c.data);
  auto message = take_agent_token(data);
  if (!c.peer_is_ours && (message.token.empty() || !same_secret(message.token, g_token))) return;
  handle_agent_message(app, message.rest);
}

// Connections that passed the peer check, from the accept thread to the
// reader, which the pipe wakes.
struct Accepted {
  std::mutex mutex;
  std::deque<std::pair<int, bool>> fds;  // with whether the peer was found to be ours
  std::atomic<size_t> in_hand{0};  // queued here or being read
  int wake_read = -1, wake_write = -1;
};

// Reads the accepted connections side by side, each until its sender closes
// or its deadline, and hands each message on in the order they end.
void read_loop(App& app, Accepted& accepted) {
  std::vector<Connection> open;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({accepted.wake_read, POLLIN, 0});
    auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    for (auto& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      ms = std::max<long long>(ms, 0);
      if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Connections in the order they were accepted.
    now = std::chrono::steady_clock::now();
    std::vector<Connection> still;
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      bool done = false;
      if (r > 0 && fds[i + 1].revents) done = read_some(c);
      if (!done && now >= c.deadline) done = true;  // handled with what arrived
      if (done) {
        finish(app, c);
        accepted.in_hand.fetch_sub(1);
      } else {
        still.push_back(std::move(c));
      }
    }
    open.swap(still);

    if (r > 0 && (fds[0].revents & POLLIN)) {
      char drained[64];
      while (::read(accepted.wake_read, drained, sizeof drained) > 0) {
      }
      std::deque<std::pair<int, bool>> taken;
      {
        std::lock_guard lock(accepted.mutex);
        taken.swap(accepted.fds);
      }
      for (auto [fd, ours] : taken) {
        open.push_back({fd, {}, std::chrono::steady_clock::now() + kConnectionDeadline, ours});
        Connection& c = open.back();
        if (read_some(c)) {
          finish(app, c);
          accepted.in_hand.fetch_sub(1);
          open.pop_back();
        }
      }
    }
  }
}

// Accepts connection after connection and checks each peer at once, before
// anything is read: the kernel names a TCP socket's owner only while the
// socket is open. A peer found to be another user's is refused unread; one
// already gone (a sender that closed right after writing) is read, and its
// message counts only with this run's token.
void accept_loop(App& app, int listener) {
  auto accepted = std::make_shared<Accepted>();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_line("[agent-sock] pipe failed: " + std::string(std::strerror(errno)) + " \u2014 hooks sidechannel down");
    ::close(listener);
    return;
  }
  accepted->wake_read = wake[0];
  accepted->wake_write = wake[1];
  std::thread(read_loop, std::ref(app), std::ref(*accepted)).detach();  // throws (fatal) when no thread can start
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &local_size);
  const int diag = open_sock_diag();  // -1: /proc/net/tcp is read instead
  for (;;) {
    // At most so many connections are read side by side: a reader held up
    // by silent senders holds up the accepting, never the memory.
    while (accepted->in_hand.load() >= kMaxOpenConnections) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;  // accept errors are dropped
    }
    std::optional<uint32_t> uid;
    if (peer_size == sizeof peer && peer.sin_family == AF_INET) {
      if (auto asked = diag_socket_owner(diag, peer, local)) {
        uid = *asked;
      } else {
        auto table = read_regular_file("/proc/net/tcp", 64u << 20);
        if (table.status == ReadStatus::Ok)
          uid = peer_uid_in_table(table.data, peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr,
                                  local.sin_port);
      }
    }
    if (uid && *uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    // Our half close tells a waiting sender its peer check is done, so it
    // may close: before that its socket still names its owner.
    ::shutdown(fd, SHUT_WR);
    accepted->in_hand.fetch_add(1);
    {
      std::lock_guard lock(accepted->mutex);
      accepted->fds.emplace_back(fd, uid.has_value());
    }
    const char one = 1;
    (void)!::write(accepted->wake_write, &one, 1);
  }
}

uint32_t parse_hex(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16)); }

}  // namespace

std::optional<uint16_t> agent_socket_port() {
  if (!g_port_set.load(std::memory_order_acquire)) return std::nullopt;
  return static_cast<uint16_t>(g_port.load(std::memory_order_relaxed));
}

std::optional<std::string> agent_socket_token() {
  if (!g_port_set.load(std::memory_order_acquire) || g_token[0] == 0) return std::nullopt;
  return std::string(g_token, kTokenLength);
}

TokenedMessage take_agent_token(std::string_view bytes) {
  if (bytes.size() > kTokenLength && bytes[kTokenLength] == '\n') {
    std::string_view head = bytes.substr(0, kTokenLength);
    if (std::all_of(head.begin(), head.end(), is_lower_hex)) return {head, bytes.substr(kTokenLength + 1)};
  }
  return {{}, bytes};
}

std::optional<uint32_t> peer_uid_in_table(std::string_view table, uint32_t peer_addr, uint16_t peer_port,
                                          uint32_t local_addr, uint16_t local_port) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
    if (!(in >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    auto split = [](const std::string& a, uint32_t* addr, uint32_t* port) {
      auto colon = a.find(':');
      if (colon == std::string::npos) return false;
      *addr = parse_hex(a.substr(0, colon));
      *port = parse_hex(a.substr(colon + 1));
      return true;
    };
    uint32_t la, lp, ra, rp;
    if (!split(local, &la, &lp) || !split(remote, &ra, &rp)) continue;
    if (!(la == peer_addr && lp == ntohs(peer_port) && ra == local_addr && rp == ntohs(local_port))) continue;
    auto owner = static_cast<uint32_t>(std::strtoul(uid.c_str(), nullptr, 10));
    // A socket its owner has closed and the kernel keeps only for the
    // handshake's end (time-wait) lists uid 0 and no inode: unknown, not root.
    if (owner == 0 && std::strtoul(inode.c_str(), nullptr, 10) == 0) return std::nullopt;
    return owner;
  }
  return std::nullopt;
}

std::optional<uint32_t> loopback_peer_uid(uint32_t peer_addr, uint16_t peer_port, uint32_t local_addr,
                                          uint16_t local_port, const std::string& proc_net_tcp) {
  auto file = read_regular_file(proc_net_tcp, 64u << 20);
  if (file.status != ReadStatus::Ok) return std::nullopt;
  return peer_uid_in_table(file.data, peer_addr, peer_port, local_addr, local_port);
}

std::optional<uint32_t> connected_peer_uid(int fd) {
  sockaddr_in peer{}, local{};
  if (!connection_ends(fd, &peer, &local)) return std::nullopt;
  int diag = open_sock_diag();
  auto asked = diag_socket_owner(diag, peer, local);
  if (diag >= 0) ::close(diag);
  if (asked) return *asked;
  return loopback_peer_uid(peer.sin_addr.s_addr, peer.sin_port, local.sin_addr.s_addr, local.sin_port);
}

std::optional<AgentMessage> split_agent_message(std::string_view bytes) {
  std::string text = utf8::lossy(bytes);
  auto semi = text.find(';');
  if (semi == std::string::npos) return std::nullopt;
  AgentMessage m{std::string(trim_unicode_space(std::string_view(text).substr(0, semi))),
                 std::string(trim_unicode_space(std::string_view(text).substr(semi + 1)))};
  if (m.session_id.empty() || m.signal.empty()) return std::nullopt;
  return m;
}

void handle_agent_message(App& app, std::string_view bytes) {
  auto message = split_agent_message(bytes);
  if (!message) return;
  std::optional<AgentUpdate> update;
  std::optional<std::string> label;
  with_session(registry_of(app), message->session_id, [&](Session& s) {
    update = apply_agent_signal(s.agent, message->signal);
    label = s.window_label;
  });
  if (update && label) emit_agent_state(app, *label, message->session_id, *update);
}

void start_agent_socket(App& app) {
  // Blocking: the accept thread waits in accept, to check each peer the
  // moment it connects.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::string err = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    log_line("[agent-sock] bind failed: " + err + " \u2014 hooks sidechannel down");
    return;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    log_line("[agent-sock] local_addr failed: " + std::string(std::strerror(errno)));
    ::close(fd);
    return;
  }
  uint16_t port = ntohs(addr.sin_port);
  bool expected = false;
  if (!g_port_set.load()) {
    // Without random bytes there is no token: only senders still connected
    // when checked are heard.
    if (!make_token()) log_line("[agent-sock] no random bytes for a token: " + std::string(std::strerror(errno)));
    g_port.store(port, std::memory_order_relaxed);
    g_port_set.compare_exchange_strong(expected, true, std::memory_order_release);
  }
  log_line("[agent-sock] listening on 127.0.0.1:" + std::to_string(port));
  std::thread(accept_loop, std::ref(app), fd).detach();  // throws (fatal) when no thread can start
}

}  // namespace tavik

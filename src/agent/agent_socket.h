// The loopback socket through which agent hook scripts report signals: one
// message per connection, "<session id>;<signal>", nothing sent back. A
// message may begin with a line holding this run's token, which proves its
// sender read a session's environment: the kernel forgets a TCP socket's
// owner once it is closed, so a sender that closes at once cannot be
// checked by its uid.
#pragma once

#include "platform/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// Binds 127.0.0.1 on a port the system picks and starts the accept thread.
// Failures are printed and the program goes on without the socket. `app`
// must outlive the process's threads (it is the application's handle).
void start_agent_socket(App& app);

// The listening port once bound; shells get TAVIK_AGENT_PORT only from this.
std::optional<uint16_t> agent_socket_port();

// This run's token, 32 lowercase hex digits, set with the port; shells get
// it as TAVIK_AGENT_TOKEN. None when no random bytes could be had.
std::optional<std::string> agent_socket_token();

// A message's bytes without its first line when that line is a token's
// shape ("<32 hex digits>\n"), and the token; else the bytes whole.
struct TokenedMessage {
  std::string_view token;
  std::string_view rest;
};
TokenedMessage take_agent_token(std::string_view bytes);

// At most this many bytes of a message are read.
constexpr size_t kAgentMessageLimit = 65536;

struct AgentMessage {
  std::string session_id;
  std::string signal;
};

// Decodes (lossy UTF-8) and splits at the first ";"; none when there is no
// ";" or a part is empty after trimming.
std::optional<AgentMessage> split_agent_message(std::string_view bytes);

// Applies one message to its session and sends "agent/state" when that
// changed something and the session has a window.
void handle_agent_message(App& app, std::string_view bytes);

// The uid owning the loopback TCP socket at `peer` whose other end is
// `local` (addresses and ports in network order), from /proc/net/tcp; none
// when no such socket is listed or its owner has already closed it (the
// kernel then keeps no owner). A sender that must never be refused therefore
// keeps its socket open until the listener half-closes, which it does right
// after the check.
std::optional<uint32_t> peer_uid_in_table(std::string_view table, uint32_t peer_addr, uint16_t peer_port,
                                          uint32_t local_addr, uint16_t local_port);
std::optional<uint32_t> loopback_peer_uid(uint32_t peer_addr, uint16_t peer_port, uint32_t local_addr,
                                          uint16_t local_port, const std::string& proc_net_tcp = "/proc/net/tcp");
// The same for the peer of an accepted loopback connection, asked of the
// kernel for that one socket (sock_diag), else read from /proc/net/tcp: what
// every loopback listener of ours checks before it serves a peer.
std::optional<uint32_t> connected_peer_uid(int fd);

}  // namespace tavik

#include "agent/agent_socket.h"
#include "platform/process.h"
#include "sessions/registry.h"
#include "support/fake_app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tavik {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;

// One listener per process, as in the program; the app lives as long.
struct Listener {
  FakeApp* app = new FakeApp;
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  std::string log;
  Listener() {
    app->manage(registry);
    app->add_window("main");
    ::testing::internal::CaptureStderr();
    start_agent_socket(*app);
    log = ::testing::internal::GetCapturedStderr();
  }
};
Listener& listener() {
  static Listener* l = new Listener;
  return *l;
}

uint16_t port() { return agent_socket_port().value_or(0); }

void add_session(const std::string& id, std::optional<std::string> label) {
  std::lock_guard lock(listener().registry->mutex);
  Session s;
  s.window_label = std::move(label);
  listener().registry->sessions.insert_or_assign(id, std::move(s));
}

AgentRecord record_of(const std::string& id) {
  AgentRecord r;
  with_session(*listener().registry, id, [&](Session& s) { r = s.agent; });
  return r;
}

int connect_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void send_message(const std::string& bytes, bool read_whole = true) {
  int fd = connect_port();
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char c;
  // Closed by the listener, nothing sent back; a cut message ends in a reset.
  ssize_t n = ::recv(fd, &c, 1, 0);
  if (read_whole) EXPECT_EQ(n, 0);
  else EXPECT_LE(n, 0);
  ::close(fd);
}

// Waits until the session's record satisfies `pred`.
template <class Pred>
bool wait_record(const std::string& id, Pred pred, std::chrono::milliseconds timeout = 3s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(record_of(id))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::string emit_script() { return TAVIK_SOURCE_DIR "/integrations/agent-hooks-tavik/emit.sh"; }

// "$(seq first last)" for the sessions t<first>, t<first+1>, ...
std::string session_numbers(int first, int count) {
  return "$(seq " + std::to_string(first) + " " + std::to_string(first + count - 1) + ")";
}

// Makes the sessions, runs `script` in bash ("$0" is emit.sh) with the port
// and `env`, and expects every session's record to come to satisfy `done`.
template <class Pred>
void senders_reach_every_session(const std::string& script, std::vector<std::pair<std::string, std::string>> env,
                                 int first, int count, Pred done) {
  for (int i = 0; i < count; ++i) add_session("t" + std::to_string(first + i), std::nullopt);
  ProcessOptions o;
  o.argv = {"bash", "-c", script, emit_script()};
  o.env = std::move(env);
  o.env.emplace_back("TAVIK_AGENT_PORT", std::to_string(port()));
  std::string error;
  auto r = run_process(o, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->exit_code, 0) << r->err;
  for (int i = 0; i < count; ++i) {
    std::string id = "t" + std::to_string(first + i);
    EXPECT_TRUE(wait_record(id, done)) << id;
  }
}

TEST(AgentSocket, ListensOnLoopbackAndSaysSo) {
  auto& l = listener();
  ASSERT_TRUE(agent_socket_port());
  EXPECT_NE(port(), 0);
  EXPECT_EQ(l.log, "[agent-sock] listening on 127.0.0.1:" + std::to_string(port()) + "\n");
}

TEST(AgentSocket, BashDevTcpMessageMakesTheSessionDoneAndTellsItsWindow) {
  add_session("t1", "main");
  listener().app->clear_events();
  ProcessOptions o;
  // As the shipped hooks do: the socket stays open until the listener's half
  // close says the peer check is done.
  o.argv = {"bash", "-c",
            "exec 3<>/dev/tcp/127.0.0.1/$TAVIK_AGENT_PORT && printf 't1;done' >&3 && read -r -t 2 -u 3 _; true"};
  o.env = {{"TAVIK_AGENT_PORT", std::to_string(port())}};
  std::string error;
  auto r = run_process(o, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->exit_code, 0) << r->err;
  testing::SentEvent e;
  ASSERT_TRUE(listener().app->wait_event("agent/state", 3s, &e));
  EXPECT_EQ(e.target, "main");
  EXPECT_EQ(e.payload.dump(), R"({"id":"t1","state":{"kind":"done"}})");
  EXPECT_EQ(record_of("t1").state, AgentState::done());
}

TEST(AgentSocket, LongMessageIsCutAt64KiB) {
  add_session("t2", std::nullopt);
  const std::string head = "t2;working|title=";
  send_message(head + std::string(70000, 'a'), false);
  ASSERT_TRUE(wait_record("t2", [](const AgentRecord& r) { return r.fields.contains("title"); }));
  EXPECT_EQ(record_of("t2").fields.at("title").size(), kAgentMessageLimit - head.size());
}

TEST(AgentSocket, SilentClientDoesNotHoldUpTheNext) {
  add_session("t3", std::nullopt);
  int silent = connect_port();
  std::this_thread::sleep_for(50ms);
  send_message("t3;failed");
  EXPECT_TRUE(wait_record("t3", [](const AgentRecord& r) { return r.state == AgentState::error(); }, 4s));
  // Served while the silent peer still holds its connection, which the
  // listener still reads: the silent peer's late message counts too.
  const std::string late = "t3;working";
  EXPECT_EQ(::send(silent, late.data(), late.size(), MSG_NOSIGNAL), static_cast<ssize_t>(late.size()));
  ::close(silent);
  EXPECT_TRUE(wait_record("t3", [](const AgentRecord& r) { return r.state == AgentState::working(); }, 4s));
}

TEST(AgentSocket, SessionWithoutWindowChangesQuietlyAndUnknownIdsAreIgnored) {
  add_session("t4", std::nullopt);
  listener().app->clear_events();
  send_message("t4;working|kind=claude");
  send_message("t999;done");
  ASSERT_TRUE(wait_record("t4", [](const AgentRecord& r) { return r.state == AgentState::working(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(listener().app->events().empty());
  EXPECT_FALSE(with_session(*listener().registry, "t999", [](Session&) {}));
}

TEST(AgentSocket, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0 || find_on_path("setpriv").empty()) GTEST_SKIP() << "needs root and setpriv to act as another user";
  add_session("t6", std::nullopt);
  auto send_as = [](const std::vector<std::string>& who, const std::string& message) {
    ProcessOptions o;
    o.argv = {"setpriv"};
    o.argv.insert(o.argv.end(), who.begin(), who.end());
    // Sent as the shipped hooks send, so the refusal is the uid's, not a race's.
    o.argv.insert(o.argv.end(), {"bash", emit_script(), message});
    o.env = {{"TAVIK_AGENT_PORT", std::to_string(port())}, {"TAVIK_SESSION_ID", "t6"}};
    std::string error;
    auto r = run_process(o, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->exit_code, 0) << r->err;
  };
  send_as({"--reuid=65534", "--regid=65534", "--clear-groups"}, "failed");
  // Closed before the listener looks: the owner is gone, and neither a
  // missing nor a wrong token stands in for it.
  auto send_and_close_as_nobody = [](const std::string& message) {
    ProcessOptions o;
    o.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c",
              // A refused peer may find its socket closed before it writes.
              "trap '' PIPE; for i in 1 2 3 4 5; do printf '%b' \"$1\" >/dev/tcp/127.0.0.1/$TAVIK_AGENT_PORT; done 2>/dev/null; true",
              "_", message};
    o.env = {{"TAVIK_AGENT_PORT", std::to_string(port())}};
    std::string error;
    auto r = run_process(o, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->exit_code, 0) << r->err;
  };
  send_and_close_as_nobody("t6;failed");
  send_and_close_as_nobody(std::string(32, 'a') + "\\nt6;failed");
  send_as({"--reuid=0"}, "title=from root");  // a field only: the state stays as it was
  ASSERT_TRUE(wait_record("t6", [](const AgentRecord& r) { return r.fields.contains("title"); }));
  EXPECT_EQ(record_of("t6").state, AgentState::idle());  // the other user's "failed" never applied
}

// Run also as an unprivileged user (see the agent area's CMake file): as
// root, a sender whose socket is already gone used to pass for root.
TEST(AgentSocket, EveryMessageOfTheShippedHookArrives) {
  // Many hooks at once, as agents with parallel tools run them: the listener
  // falls behind, and senders have often sent before they are accepted.
  constexpr int kSessions = 24, kFirst = 100;
  senders_reach_every_session(
      "for round in 1 2 3; do for i in " + session_numbers(kFirst, kSessions) +
          "; do TAVIK_SESSION_ID=t$i bash \"$0\" \"title=round $round\" & done; wait; done",
      {}, kFirst, kSessions, [](const AgentRecord& rec) {
        auto it = rec.fields.find("title");
        return it != rec.fields.end() && it->second == "round 3";
      });
}

// Hooks run by agents with parallel tools, each writing and closing at once
// (bash's redirection to /dev/tcp): by the time the listener asks who sent
// one, its socket is usually gone. Run also as an unprivileged user.
TEST(AgentSocket, SendersThatCloseRightAfterWritingAreHeardByTheirToken) {
  constexpr int kSessions = 24, kFirst = 200;
  listener();
  ASSERT_TRUE(agent_socket_token());
  const std::string sessions = session_numbers(kFirst, kSessions);
  senders_reach_every_session(
      "for round in 1 2 3; do for i in " + sessions +
          "; do printf '%s\\nt%s;title=raw %s' \"$TAVIK_AGENT_TOKEN\" $i $round >/dev/tcp/127.0.0.1/$TAVIK_AGENT_PORT & "
          "done; wait; done; for i in " + sessions + "; do TAVIK_SESSION_ID=t$i bash \"$0\" 'working|goal=hook' & done; wait",
      {{"TAVIK_AGENT_TOKEN", *agent_socket_token()}}, kFirst, kSessions, [](const AgentRecord& rec) {
        auto it = rec.fields.find("title");
        return rec.state == AgentState::working() && it != rec.fields.end() && it->second == "raw 3";
      });
}

TEST(AgentMessage, TokenLine) {
  const std::string token(32, 'e');
  struct Case {
    std::string bytes, token, rest;
  };
  const Case cases[] = {
      {token + "\nt1;done", token, "t1;done"},
      {"0123456789abcdef0123456789abcdef\n t1 ;done", "0123456789abcdef0123456789abcdef", " t1 ;done"},
      {"t1;done", "", "t1;done"},
      {token + "t1;done", "", token + "t1;done"},                            // no line end
      {std::string(32, 'E') + "\nt1;done", "", std::string(32, 'E') + "\nt1;done"},  // not lowercase hex
      {std::string(31, 'e') + "\nt1;done", "", std::string(31, 'e') + "\nt1;done"},
      {token + "\n", token, ""},
  };
  for (const auto& c : cases) {
    auto m = take_agent_token(c.bytes);
    EXPECT_EQ(m.token, c.token) << c.bytes;
    EXPECT_EQ(m.rest, c.rest) << c.bytes;
  }
}

TEST(AgentMessage, Splitting) {
  struct Case {
    std::string bytes;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"t1;done", std::pair{"t1", "done"}},
      {"  t1 ;done\n", std::pair{"t1", "done"}},
      {"t1;working|cmd=a;b", std::pair{"t1", "working|cmd=a;b"}},
      {"t1;done t1;idle", std::pair{"t1", "done t1;idle"}},
      {"t1 done", std::nullopt},
      {" ;done", std::nullopt},
      {"t1;  \n", std::nullopt},
      {"t1;title=\xff", std::pair{"t1", "title=\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    auto m = split_agent_message(c.bytes);
    ASSERT_EQ(m.has_value(), c.want.has_value()) << c.bytes;
    if (m) {
      EXPECT_EQ(m->session_id, c.want->first);
      EXPECT_EQ(m->signal, c.want->second);
    }
  }
}

TEST(AgentSocket, PeerUidComesFromTheKernelTable) {
  char dir[] = "/tmp/tavik-tcp-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  std::string path = std::string(dir) + "/tcp";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1234        0 1 1\n"
      "   1: 0100007F:1F90 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
      "   2: 0100007F:A1B4 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 0 3\n"
      "   3: 0100007F:A1B5 0100007F:1F90 04 00000000:00000000 00:00000000 00000000  1000        0 0 1\n",
      f);
  std::fclose(f);
  uint32_t lo = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(loopback_peer_uid(lo, htons(0xA1B2), lo, htons(0x1F90), path), 1234u);
  EXPECT_EQ(loopback_peer_uid(lo, htons(0x1F90), lo, htons(0xA1B2), path), 0u);
  EXPECT_FALSE(loopback_peer_uid(lo, htons(0xA1B3), lo, htons(0x1F90), path));
  // A closed sender's time-wait entry names no owner, whoever asks.
  EXPECT_FALSE(loopback_peer_uid(lo, htons(0xA1B4), lo, htons(0x1F90), path));
  EXPECT_EQ(loopback_peer_uid(lo, htons(0xA1B5), lo, htons(0x1F90), path), 1000u);
  EXPECT_FALSE(loopback_peer_uid(lo, htons(1), lo, htons(2), std::string(dir) + "/missing"));
  std::remove(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace tavik

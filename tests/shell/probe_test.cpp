/*
 * Drives the probe's request handler, its marks, its evaluations and its peer check without a real
 * page. Requests go in as one line of JSON with a FakeApp and a ProbeState, and the reply text is
 * compared exactly. An evaluation gets a token from the state, its script goes to the window, and
 * the request blocks until a result is delivered under that token. The peer check runs on real
 * loopback sockets, with forked children as clients.
 */
#include "shell/dev_probe.h"
#include "support/fake_app.h"
#include "support/files.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace tavik;
using namespace tavik::testing;

TEST(Probe, RequestRules) {
  FakeApp app;
  app.add_window("main");
  ProbeState state;
  struct Case {
    const char* line;
    const char* reply;
  };
  // A key counts by being present, whatever its value: `true` lists windows and `null` still asks
  // for marks. The second row has both keys and gets the window list, so `windows` is looked at
  // before `bounds`. A `bounds` that is no string falls through to the label+js error. The closing
  // newline is on some errors and not on others, and the comparison is exact.
  Case cases[] = {
      {"{\"windows\":1}\n", "[{\"label\":\"main\"}]"},
      {"{\"windows\":true,\"bounds\":\"main\"}", "[{\"label\":\"main\"}]"},
      {"{\"bounds\":5}", "ERR: need label+js\n"},
      {"{\"bounds\":\"nope\"}", "ERR: no window"},
      {"{\"marks\":null}", "[]"},
      {"\n", "ERR: bad request json\n"},
      {"{\"windows\":1} x", "ERR: bad request json\n"},
      {"[1]", "ERR: need label+js\n"},
      {"{\"label\":\"nope\",\"js\":\"return 1\"}", "ERR: no window 'nope'"},
      {"{\"navigate\":\"x\",\"label\":\"nope\"}", "ERR: no window"},
      {"{\"close\":\"nope\"}", "ERR: no window"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_handle_request(app, state, c.line), c.reply) << c.line;
}

TEST(Probe, MarksKeepTheirOrderAndNeverGoBack) {
  FakeApp app;
  ProbeState state;
  state.mark("main:boot");
  state.mark("main:first-output");
  // A repeated name is added as a third entry and does not replace the first, which keeps its
  // place and time.
  state.mark("main:boot");
  auto reply = Json::parse(probe_handle_request(app, state, "{\"marks\":1}"));
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0]["name"], "main:boot");
  EXPECT_EQ(reply[1]["name"], "main:first-output");
  // Less-or-equal, because both marks can fall in the same millisecond.
  EXPECT_LE(reply[0]["epochMs"].get<uint64_t>(), reply[2]["epochMs"].get<uint64_t>());
  EXPECT_EQ(reply[0].begin().key(), "epochMs");
}

TEST(Probe, EvaluationWaitsForThePagesResult) {
  FakeApp app;
  auto main = app.add_window("main");
  ProbeState state;
  // The "page": answers each evaluation with its token once the script is sent.
  std::thread page([&] {
    // Round 0 waits for one script and delivers p0, round 1 waits for two and delivers p1. Each
    // round gives up polling after 500 tries of 2 ms, about a second, and then delivers anyway.
    for (int i = 0; i < 2; ++i) {
      for (int tries = 0; tries < 500 && main->scripts.size() <= static_cast<size_t>(i); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      state.deliver("p" + std::to_string(i), "value" + std::to_string(i));
    }
  });
  // Blocks this thread until a result arrives, which is why the page has to be a thread of its
  // own. Tokens count up from p0 in each ProbeState.
  EXPECT_EQ(probe_handle_request(app, state, R"({"label":"main","js":"return 1 + 1"})"), "value0");
  EXPECT_EQ(probe_handle_request(app, state, R"({"label":"main","js":"return 2"})"), "value1");
  page.join();
  ASSERT_EQ(main->scripts.size(), 2u);
  // The request's js becomes the body of an inner async function, so it may use `return` and
  // `await`. A throw turns into a value starting with ERR:, and String(v) makes the result text.
  EXPECT_EQ(main->scripts[0],
            "(async () => { let v; try { v = await (async () => { return 1 + 1 })(); } catch (e) { v = 'ERR:' + e; } "
            "window.__TAVIK__.invoke('probe_result', { token: 'p0', value: String(v) }); })();");
  // A late result finds nothing waiting and is dropped.
  state.deliver("p0", "late");
}

TEST(Probe, MarkAndResultCommandsAnswerNull) {
  FakeApp app;
  // The commands are handed the app and not the state, so the state is registered with the app
  // first.
  app.manage(std::make_shared<ProbeState>());
  EXPECT_EQ(call(app, "probe_mark", Json{{"name", "x"}}).value, nullptr);
  // No evaluation p9 was begun; the command still answers null.
  EXPECT_EQ(call(app, "probe_result", Json{{"token", "p9"}, {"value", "v"}}).value, nullptr);
  EXPECT_EQ(*call(app, "probe_mark", Json::object()).error,
            "invalid args `name` for command `probe_mark`: command probe_mark missing required key name");
}

TEST(Probe, AResultThatArrivesBeforeTheWaitIsKept) {
  ProbeState state;
  // The token is waiting from begin() on, so a result delivered before wait() has a place to be
  // kept.
  auto e = state.begin();
  state.deliver(e.token, "fast");
  EXPECT_EQ(state.wait(e, std::chrono::milliseconds(10)), "fast");
  auto late = state.begin();
  EXPECT_EQ(late.token, "p1");
  // Nothing was delivered for p1, so the wait runs out after 10 ms and returns an empty optional.
  EXPECT_FALSE(state.wait(late, std::chrono::milliseconds(10)));
  state.deliver(late.token, "too late");  // finds nothing waiting
}

// The probe serves one connection at a time, so a queued peer has often sent
// its request and closed by the time it is checked: such a peer, whose
// socket no longer names its owner, is refused like another user's. Run also
// as an unprivileged user (see the shell area's CMake file).
TEST(ProbePeer, OnlyALiveSocketOfTheSameUserIsServed) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one. It is read back into `addr` below, and the
  // children inherit it through fork.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here the kernel completes connections by itself, so a child can connect, send and exit
  // before accept4 is called.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    bool other_user, closes_at_once, served;
  } cases[] = {{"same user, waiting for its answer", false, false, true},
               {"same user, closed at once", false, true, false},
               {"another user, waiting for its answer", true, false, false},
               {"another user, closed at once", true, true, false}};
  for (const auto& c : cases) {
    if (c.other_user && !root) continue;  // only root can act as another user
    SCOPED_TRACE(c.name);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first: once the user id is dropped, the process may no longer change its
      // group. The exit codes 3 and 4 tell the parent which step failed.
      if (c.other_user && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(3);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
      const char request[] = "{\"windows\":1}\n";
      (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
      if (!c.closes_at_once) {
        char byte;
        (void)!::recv(fd, &byte, 1, 0);  // until the listener is done with it
      }
      ::_exit(0);
    }
    int status = 0;
    if (c.closes_at_once) {
      // Reaped before accept4, so the peer has surely exited by the time it is checked.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.closes_at_once) {
      // Until the kernel has taken the closed socket from its owner (out of
      // FIN_WAIT1, a moment on loopback), as it has for any queued peer.
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen);
      char row_start[32];
      std::snprintf(row_start, sizeof row_start, "0100007F:%04X 0100007F:%04X 04", ntohs(peer.sin_port),
                    ntohs(addr.sin_port));
      for (int i = 0; i < 200 && slurp("/proc/net/tcp").find(row_start) != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(loopback_peer_is_same_user(fd), c.served);
    ::close(fd);
    if (!c.closes_at_once) {
      // The waiting child leaves its recv only when the connection is closed above; waiting for it
      // any earlier would hang.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  ::close(listener);
}

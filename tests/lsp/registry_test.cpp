/*
 * Runs LspRegistry against real processes, mostly the echo server, whose special bodies make it
 * exit, stall, break its framing or start helpers. Tests send bodies with write and learn
 * everything else from the lsp/message and lsp/exit events collected by FakeApp, which they poll
 * with a deadline. The main concerns are that an end is reported once, that stopping a server also
 * ends what it started, and that a stuck server holds up nobody. Helpers must be started before a
 * server is told to stall, since it reads nothing afterwards.
 */
#include "lsp/registry.h"
#include "platform/proc_stat.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace tavik::lsp {
namespace {

using tavik::testing::FakeApp;
using tavik::testing::SentEvent;
using namespace std::chrono_literals;

class Servers : public ::testing::Test {
 protected:
  // Some tests have already shut the registry down themselves, so a second shutdown must do no
  // harm.
  void TearDown() override { registry->shutdown(app); }

  std::string start(std::vector<std::string> args = {}, std::optional<std::string> cwd = std::nullopt) {
    std::string error;
    auto id = registry->start(app, LSP_ECHO_SERVER, args, cwd, &error);
    // A failed start is recorded with its message and gives an empty id, so the test goes on and
    // fails at its next check.
    EXPECT_TRUE(id) << error;
    return id.value_or("");
  }

  // Waits for an event of that name whose payload satisfies `want`.
  template <class Pred>
  std::optional<SentEvent> wait_for(const std::string& name, Pred want, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The scan starts from the first event every time, so an event that came before the call
      // counts, and the oldest match is the one returned.
      for (auto& e : app.events())
        if (e.name == name && want(e.payload)) return e;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  std::optional<std::string> reply(const std::string& id, const std::string& prefix = "") {
    // An empty prefix accepts any message of that server. Tests that exchange several need
    // different prefixes, or they get an earlier answer again.
    auto e = wait_for("lsp/message", [&](const Json& p) {
      return p["id"] == id && p["message"].get<std::string>().rfind(prefix, 0) == 0;
    });
    if (!e) return std::nullopt;
    return e->payload["message"].get<std::string>();
  }
  size_t count(const std::string& name, const std::string& id) {
    size_t n = 0;
    for (auto& e : app.events())
      if (e.name == name && e.payload["id"] == id) ++n;
    return n;
  }

  FakeApp app;
  std::shared_ptr<LspRegistry> registry = std::make_shared<LspRegistry>(LSP_GUARD);
};

TEST_F(Servers, IdsCountOnlyStartedServers) {
  std::string error;
  EXPECT_FALSE(registry->start(app, "no-such-language-server", {}, std::nullopt, &error));
  EXPECT_EQ(error, "lsp spawn no-such-language-server: program not found");
  EXPECT_FALSE(registry->start(app, "/no/such/server", {}, std::nullopt, &error));
  EXPECT_EQ(error, "lsp spawn /no/such/server: program not found");
  // The program exists but its folder does not. The error names the program all the same, with the
  // system's text in place of "program not found".
  EXPECT_FALSE(registry->start(app, LSP_ECHO_SERVER, {}, "/no/such/folder", &error));
  EXPECT_EQ(error, std::string("lsp spawn ") + LSP_ECHO_SERVER + ": No such file or directory (os error 2)");
  // The three failed starts used up no number.
  EXPECT_EQ(start(), "lsp1");
  EXPECT_EQ(start(), "lsp2");
}

TEST_F(Servers, MessagesGoBothWays) {
  std::string id = start({}, std::filesystem::temp_directory_path().string());
  const std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"h\xC3\xA9llo\"}";
  // write returns an error or nothing, so false means that the message was accepted, not that the
  // server has read it.
  EXPECT_FALSE(registry->write(id, body));
  EXPECT_EQ(reply(id, "{"), body);
  EXPECT_FALSE(registry->write(id, "cwd"));
  EXPECT_EQ(reply(id, "cwd:"), "cwd:" + std::filesystem::temp_directory_path().string());
  // Many in a row arrive whole and in order.
  for (int i = 0; i < 200; ++i) registry->write(id, "n" + std::to_string(i));
  // Since order is kept, the last answer implies that all the earlier ones are there.
  ASSERT_TRUE(reply(id, "n199"));
  std::vector<std::string> got;
  for (auto& e : app.events()) {
    // Events of other kinds may have no message, so the default keeps the lookup from failing on
    // them.
    auto m = e.payload.value("message", std::string());
    if (e.name == "lsp/message" && m.rfind("n", 0) == 0) got.push_back(m);
  }
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], "n" + std::to_string(i));
}

TEST_F(Servers, ServerThatEndsItselfReportsItsCodeOnce) {
  std::string id = start();
  EXPECT_FALSE(registry->write(id, "exit"));
  auto e = wait_for("lsp/exit", [&](const Json& p) { return p["id"] == id; });
  ASSERT_TRUE(e);
  // The exact text also shows that no stderr key is added when the server wrote nothing there.
  EXPECT_EQ(e->payload.dump(), Json({{"id", id}, {"code", 3}}).dump());
  // The id is already unknown once the exit event can be seen.
  EXPECT_EQ(registry->write(id, "x"), "unknown lsp session: " + id);
  registry->stop(app, id);  // gone already: nothing more
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("lsp/exit", id), 1u);
}

// Whether the process runs (a zombie waiting for init does not).
bool alive(pid_t pid) {
  // The text starts with the state letter and is empty when there is no such process.
  const std::string stat = proc_stat_fields(pid);
  return !stat.empty() && stat[0] != 'Z';
}

bool gone_soon(pid_t pid) {
  // A killed process ends a little after the signal, so a single look right after a stop would be
  // too early.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (alive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return !alive(pid);
}

long parent_of(pid_t pid) {
  const std::string stat = proc_stat_fields(pid);  // "S ppid ..."
  // Skips the state letter and the blank after it: "S 123 ..." gives 123. The result is -1 when
  // the process is gone.
  return stat.size() > 2 ? std::atol(stat.c_str() + 2) : -1;
}

// What the server started, in its process group and out of it.
std::vector<pid_t> start_helpers(LspRegistry& registry, const std::string& id,
                                 const std::function<std::optional<std::string>(const std::string&)>& reply) {
  // The order is fixed, child first and detached second, and callers rely on it. One missing
  // answer gives an empty list, which callers catch by checking for two.
  std::vector<pid_t> helpers;
  for (std::string what : {"child", "detached"}) {
    registry.write(id, what);
    auto r = reply(what + ":");
    if (!r) return {};
    // Cuts off the name and its colon: for "child:123" that is six characters, leaving 123.
    helpers.push_back(std::stoi(r->substr(what.size() + 1)));
  }
  return helpers;
}

TEST_F(Servers, StopEndsTheServerAndEverythingItStarted) {
  std::string id = start();
  auto helpers = start_helpers(*registry, id, [&](const std::string& prefix) { return reply(id, prefix); });
  ASSERT_EQ(helpers.size(), 2u);
  // The registry does not give out the server's pid, so it is read as the parent of the helper.
  // This has to happen before the stop, because an orphaned process gets another parent.
  const pid_t server = static_cast<pid_t>(parent_of(helpers[0]));
  for (pid_t p : helpers) ASSERT_TRUE(alive(p));
  registry->stop(app, id);
  auto e = wait_for("lsp/exit", [&](const Json& p) { return p["id"] == id; });
  ASSERT_TRUE(e);
  // A server that was stopped has no exit code of its own to report, unlike one that ended itself.
  EXPECT_TRUE(e->payload["code"].is_null());
  EXPECT_TRUE(gone_soon(server));
  EXPECT_TRUE(gone_soon(helpers[0])) << "in the server's group";
  EXPECT_TRUE(gone_soon(helpers[1])) << "in a session of its own";
  registry->stop(app, id);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("lsp/exit", id), 1u);
  EXPECT_EQ(registry->write(id, "x"), "unknown lsp session: " + id);
}

// The program killed (no clean end, no destructor): its servers and what they
// started end all the same. The program here is a child process of the test.
TEST_F(Servers, AKilledProgramTakesItsServersAndAllTheyStartedWithIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  // The forked copy must not return into the test framework, or the remaining tests would run
  // twice. Each path out of this block is therefore _exit or an endless pause. It uses its own app
  // and registry, not the fixture's.
  if (program == 0) {
    ::close(report[0]);
    FakeApp child_app;
    LspRegistry servers(LSP_GUARD);
    std::string error;
    std::string pids;
    for (int i = 0; i < 2; ++i) {
      auto id = servers.start(child_app, LSP_ECHO_SERVER, {}, std::nullopt, &error);
      if (!id) ::_exit(1);
      auto reply = [&](const std::string& prefix) -> std::optional<std::string> {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
          for (auto& ev : child_app.events())
            if (ev.name == "lsp/message" && ev.payload["id"] == *id &&
                ev.payload["message"].get<std::string>().rfind(prefix, 0) == 0)
              return ev.payload["message"].get<std::string>();
          std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
      };
      auto helpers = start_helpers(servers, *id, reply);
      if (helpers.size() != 2) ::_exit(1);
      // Three pids for each server, in the order server, child, detached child, which the labels
      // in the checks below depend on.
      pids += std::to_string(parent_of(helpers[0])) + " " + std::to_string(helpers[0]) + " " +
              std::to_string(helpers[1]) + " ";
    }
    // The newline tells the reader that the list is complete while this process stays alive and
    // keeps the pipe open.
    pids += "\n";
    (void)!::write(report[1], pids.data(), pids.size());
    for (;;) ::pause();
  }
  ::close(report[1]);
  // With the parent's copy of the write end closed, reading also ends when the child exits early,
  // and the line is then empty.
  std::string line;
  char c;
  while (::read(report[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(report[0]);
  std::vector<pid_t> pids;
  std::istringstream in(line);
  for (long p = 0; in >> p;) pids.push_back(static_cast<pid_t>(p));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  // Checked only after the kill and the wait, so a failure here does not leave the forked program
  // behind.
  ASSERT_EQ(pids.size(), 6u) << line;
  const char* what[] = {"the server", "its child", "its detached child"};
  // The index modulo three picks the label: pid 4 is the child of the second server.
  for (size_t i = 0; i < pids.size(); ++i) EXPECT_TRUE(gone_soon(pids[i])) << what[i % 3] << " " << pids[i];
}

TEST_F(Servers, StopAsksForAShutdownFirstAndAServerDeafToItIsEndedAfterTheGrace) {
  ::testing::internal::CaptureStderr();
  std::string polite = start();
  std::string deaf = start();
  registry->write(deaf, "child");
  auto r = reply(deaf, "child:");
  ASSERT_TRUE(r);
  pid_t child = std::stoi(r->substr(6));
  // From here on the server ignores any shutdown request, so its end can only be forced.
  registry->write(deaf, "stall");
  registry->write(polite, "sync");
  // The answer shows that the server is up and reading, so it is able to receive the request that
  // follows.
  ASSERT_TRUE(reply(polite, "sync"));
  registry->stop(app, polite);
  registry->stop(app, deaf);
  ASSERT_TRUE(wait_for("lsp/exit", [&](const Json& p) { return p["id"] == polite; }));
  ASSERT_TRUE(wait_for("lsp/exit", [&](const Json& p) { return p["id"] == deaf; }));
  EXPECT_TRUE(gone_soon(child));
  // Standard error is read apart from the exit event, so the last lines get a moment to reach the
  // log.
  std::this_thread::sleep_for(100ms);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tavik lsp] " + polite + ": shutdown asked\n"), std::string::npos) << log;
  // Its answers to the shutdown are nobody's.
  for (auto& e : app.events()) {
    if (e.name == "lsp/message" && e.payload["id"] == polite) {
      EXPECT_EQ(e.payload["message"], "sync");
    }
  }
}

TEST_F(Servers, AWindowTakesItsOwnServersWithItAndTheEndTakesAll) {
  std::string error;
  // The last argument is the window that owns the server; stop_window goes by it.
  auto mine = registry->start(app, LSP_ECHO_SERVER, {}, std::nullopt, &error, "w1");
  auto other = registry->start(app, LSP_ECHO_SERVER, {}, std::nullopt, &error, "w2");
  ASSERT_TRUE(mine && other) << error;
  std::vector<pid_t> children;
  for (auto& id : {*mine, *other}) {
    registry->write(id, "child");
    auto r = reply(id, "child:");
    ASSERT_TRUE(r);
    children.push_back(std::stoi(r->substr(6)));
  }
  registry->stop_window(app, "w1");
  ASSERT_TRUE(wait_for("lsp/exit", [&](const Json& p) { return p["id"] == *mine; }));
  EXPECT_TRUE(gone_soon(children[0]));
  // The other window's server and its helper must be untouched, and the exchange below shows that
  // it still answers.
  EXPECT_TRUE(alive(children[1]));
  EXPECT_FALSE(registry->write(*other, "still"));
  EXPECT_EQ(reply(*other, "still"), "still");
  registry->write(*other, "stall");  // deaf to the shutdown: the end still comes, bounded
  auto t0 = std::chrono::steady_clock::now();
  registry->shutdown(app);
  // The limit leaves room for the grace period given to a deaf server, but not for an endless
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
  EXPECT_TRUE(gone_soon(children[1]));
  EXPECT_EQ(registry->write(*other, "x"), "unknown lsp session: " + *other);
  EXPECT_EQ(count("lsp/exit", *other), 0u);  // nobody is left to tell at the end
}

TEST_F(Servers, AnEndTellsTheLastErrorLineAndABrokenFrameEndsTheServer) {
  ::testing::internal::CaptureStderr();
  std::string quitter = start();
  // Two lines in one write: only the last goes into the exit event, with its trailing blanks
  // removed.
  registry->write(quitter, "stderr:first\nError: no tsserver here  ");
  // The server handles bodies in order, so once this one is answered the error text has been
  // written.
  registry->write(quitter, "sync");
  ASSERT_TRUE(reply(quitter, "sync"));
  registry->write(quitter, "exit");
  auto e = wait_for("lsp/exit", [&](const Json& p) { return p["id"] == quitter; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload.dump(), Json({{"id", quitter}, {"code", 3}, {"stderr", "Error: no tsserver here"}}).dump());

  for (const char* kind : {"garbage", "huge"}) {
    SCOPED_TRACE(kind);
    std::string id = start();
    // The helper shows that ending a server for broken output also clears away what it started.
    registry->write(id, "child");
    auto r = reply(id, "child:");
    ASSERT_TRUE(r);
    registry->write(id, kind);
    auto end = wait_for("lsp/exit", [&](const Json& p) { return p["id"] == id; });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->payload.value("fault", ""), "malformed output");
    // The server did not end by itself but was ended for its output, so there is a fault and no
    // code.
    EXPECT_TRUE(end->payload["code"].is_null()) << end->payload.dump();
    EXPECT_TRUE(gone_soon(std::stoi(r->substr(6))));
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("wrote a malformed message; ending it"), std::string::npos) << log;
}

TEST_F(Servers, AFailedWriteEndsTheServerAndIsNeverAnsweredToALaterWrite) {
  std::string id = start();
  // The server stays alive with its input closed, so the failing write is the only sign of
  // trouble.
  ASSERT_FALSE(registry->write(id, "close-input"));
  ASSERT_EQ(reply(id, "input"), "input closed");
  EXPECT_FALSE(registry->write(id, "lost"));  // queued: the failure comes later
  // The failure is reported as the server's end...
  auto e = wait_for("lsp/exit", [&](const Json& p) { return p["id"] == id; });
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->payload["code"].is_null());
  // ...and a later write learns that the server is gone, not the old error.
  EXPECT_EQ(registry->write(id, "later"), "unknown lsp session: " + id);
  EXPECT_EQ(count("lsp/exit", id), 1u);
}

TEST_F(Servers, AServerThatStopsReadingFreezesNobody) {
  std::string stuck = start();
  std::string other = start();
  registry->write(stuck, "stall");
  // Gives the server time to read the body and stop; before that it would still be emptying the
  // pipe.
  std::this_thread::sleep_for(50ms);
  // Far more than a pipe holds: every write still returns at once.
  auto writes = std::async(std::launch::async, [&] {
    std::string big(1 << 20, 'x');
    // Sixteen messages of 1 MiB each, none of which is ever read by the server, so the registry
    // has to queue them.
    for (int i = 0; i < 16; ++i)
      if (registry->write(stuck, big)) return false;
    return true;
  });
  // The writes run on their own thread so that blocking shows up as a timeout with a message.
  ASSERT_EQ(writes.wait_for(10s), std::future_status::ready) << "writes to a stuck server blocked";
  EXPECT_TRUE(writes.get());
  // The queue of one server must not delay another.
  registry->write(other, "still here");
  EXPECT_EQ(reply(other, "still"), "still here");
  auto stopping = std::async(std::launch::async, [&] { registry->stop(app, stuck); });
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "stopping a stuck server blocked";
}

TEST_F(Servers, StandardErrorIsLogged) {
  ::testing::internal::CaptureStderr();
  std::string id = start();
  registry->write(id, "stderr:  something went wrong  ");
  registry->write(id, "sync");
  ASSERT_TRUE(reply(id, "sync"));
  // The answer and the error text travel through different pipes, so the answer alone does not
  // prove that the line has been logged.
  std::this_thread::sleep_for(100ms);
  registry->shutdown(app);
  std::string log = ::testing::internal::GetCapturedStderr();
  // The blanks around the text are removed and the server's id is put in front.
  EXPECT_NE(log.find("[tavik lsp] " + id + ": something went wrong\n"), std::string::npos) << log;
}

TEST_F(Servers, CommandsAnswerThroughTheDispatcher) {
  app.manage(registry);
  auto bad = tavik::testing::call(app, "lsp_write", Json::object());
  EXPECT_EQ(bad.error, "invalid args `id` for command `lsp_write`: command lsp_write missing required key id");
  // A null args and a missing cwd are both accepted and mean no arguments and no particular
  // folder.
  auto started = tavik::testing::call(app, "lsp_start", Json{{"command", LSP_ECHO_SERVER}, {"args", nullptr}});
  ASSERT_FALSE(started.error) << *started.error;
  std::string id = started.value["id"];
  EXPECT_EQ(started.value.dump(), Json({{"id", id}}).dump());
  auto wrote = tavik::testing::call(app, "lsp_write", Json{{"id", id}, {"message", "ping"}});
  EXPECT_TRUE(wrote.value.is_null());
  EXPECT_EQ(reply(id, "ping"), "ping");
  auto stopped = tavik::testing::call(app, "lsp_stop", Json{{"id", id}});
  EXPECT_FALSE(stopped.error);
  // Stopping an unknown id succeeds quietly, whereas writing to one is an error. A server may end
  // by itself just before its client stops it.
  auto unknown = tavik::testing::call(app, "lsp_stop", Json{{"id", "lsp99"}});
  EXPECT_TRUE(unknown.value.is_null());
  EXPECT_FALSE(unknown.error);
}

TEST_F(Servers, ClangdAnswersInitialize) {
  // The check is for this one path, though the start below looks the program up by name.
  if (::access("/usr/bin/clangd", X_OK) != 0) GTEST_SKIP() << "clangd is not installed";
  std::string error;
  auto id = registry->start(app, "clangd", {"--log=error"}, std::filesystem::temp_directory_path().string(), &error);
  ASSERT_TRUE(id) << error;
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{}}})";
  ASSERT_FALSE(registry->write(*id, init));
  // A real server may send other messages first, so the answer is picked by its content and not by
  // its place. It also gets thirty seconds instead of the usual ten.
  auto e = wait_for("lsp/message", [&](const Json& p) {
    return p["id"] == *id && p["message"].get<std::string>().find("\"capabilities\"") != std::string::npos;
  }, 30s);
  ASSERT_TRUE(e);
  auto message = Json::parse(e->payload["message"].get<std::string>());
  // The reply must carry the id of the request, which ties it to the initialize call.
  EXPECT_EQ(message["id"], 1);
}

}  // namespace
}  // namespace tavik::lsp

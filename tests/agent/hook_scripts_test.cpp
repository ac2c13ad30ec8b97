// The shipped hook scripts, run the way their agents run them, against a
// listener that stands in for the agent socket.
#include "agent/agent_state.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace tavik {
namespace {

using namespace std::chrono_literals;

// The scripts run straight from the source tree, so no install has to come first.
const std::string kShared = std::string(TAVIK_SOURCE_DIR) + "/integrations/agent-hooks-tavik/";
const std::string kPlugin = std::string(TAVIK_SOURCE_DIR) + "/integrations/claude-code-tavik/plugins/tavik/scripts/";

// Collects one message per connection.
class TestListener {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket listens before the constructor returns, so a script may connect at once and waits in
  // the backlog until the thread accepts it. The thread starts last, when the socket and all
  // members are ready for it.
  TestListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The thread must be joined before the socket is closed, or it could poll a descriptor that is
  // no longer its own. While idle it notices stop_ within one poll interval of 20 ms.
  ~TestListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Returns a copy as soon as enough messages are in, or whatever has arrived when the time is up.
  // Callers must therefore check the size before they index.
  std::vector<std::string> messages(size_t at_least, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return messages_.size() >= at_least; });
    return messages_;
  }

 private:
  void run() {
    while (!stop_) {
      // The short timeout lets the loop look at stop_ regularly; a blocking accept would keep the
      // destructor waiting for ever.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A message ends when the sender closes its side, as it has no length or end mark.
      // Connections are read one after another, so messages keep the order in which they were
      // accepted.
      std::string data;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) data.append(buf, static_cast<size_t>(n));
      ::close(c);
      // Taken only once the message is whole, so a waiting test never sees part of one and is not
      // held up by a slow sender.
      std::lock_guard lock(mutex_);
      messages_.push_back(data);
      cv_.notify_all();
    }
  }
  int fd_;
  uint16_t port_;
  std::thread thread_;
  // Atomic because the destructor sets it while the thread reads it, outside the mutex.
  std::atomic<bool> stop_{false};
  // Guards messages_, which the thread fills and the test reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

// Runs one script under bash and waits for it to end. If the process cannot be started, the test
// is marked as failed and a default result is returned, so callers can go on without a check of
// their own.
ProcessResult run_hook(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env,
                       std::optional<std::string> input, std::vector<std::string> args = {}) {
  ProcessOptions o;
  o.argv = {"bash", script};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  // Blanks these variables first, so that values from a Tavik terminal in which the tests happen
  // to run do not reach the script. The caller's values are appended after them and have to win
  // over the blanks.
  o.env = {{"TAVIK_SESSION_ID", ""}, {"TAVIK_AGENT_PORT", ""}, {"TAVIK_AGENT_KIND", ""}, {"TAVIK_HOOK_EVENT", ""}};
  for (auto& kv : env) o.env.push_back(kv);
  o.stdin_data = std::move(input);
  std::string error;
  auto r = run_process(o, &error);
  EXPECT_TRUE(r) << error;
  return r.value_or(ProcessResult{});
}

// One script run and the signal it should send, without the session prefix. The plug-in test
// leaves kind and phase empty and does not pass them on.
struct HookCase {
  std::string script;
  std::string kind;
  std::string phase;
  std::string input;
  std::string signal;
};

// Field values must not contain '|' or line breaks, since '|' separates fields: the prompt "Fix
// the | tests\nnow" arrives as "Fix the tests now". The event name in TAVIK_HOOK_EVENT becomes a
// short phase, so post_tool_use_failure gives "postfail". A cursor command without a tool name is
// reported as Shell, with conversation_id as the session. The text of grok's notification decides
// between reply and permission. Empty input still gives a signal with the kind.
TEST(HookScripts, SharedScriptsDeliverTheirSignals) {
  const HookCase cases[] = {
      {"on-session-start.sh", "codex", "", R"({"session_id":"abc-1","hook_event_name":"SessionStart"})",
       "idle|kind=codex|session=abc-1"},
      {"on-session-start.sh", "grok", "", R"({"session_id":"g1","title":"Port the parser"})",
       "idle|kind=grok|session=g1|title=Port the parser"},
      {"on-prompt-submit.sh", "gemini", "", R"({"session_id":"s","prompt":"Fix the | tests\nnow \"please\""})",
       "working|kind=gemini|session=s|goal=Fix the tests now \"please\""},
      {"on-pre-tool-use.sh", "codex", "post_tool_use", R"({"tool_name":"Bash","tool_input":{"command":"ls -la"}})",
       "working|kind=codex|phase=post|tool=Bash|cmd=ls -la"},
      {"on-pre-tool-use.sh", "gemini", "post_tool_use_failure", R"({"tool_name":"write_file","tool_input":{"file_path":"/a b/c.txt"}})",
       "working|kind=gemini|phase=postfail|tool=write_file|target=/a b/c.txt"},
      {"on-pre-tool-use.sh", "cursor", "pre_tool_use", R"({"conversation_id":"c1","command":"npm test","cwd":"/x"})",
       "working|kind=cursor|session=c1|phase=pre|tool=Shell|cmd=npm test"},
      {"on-permission-request.sh", "codex", "", R"({"tool_name":"Bash"})", "awaiting|reason=permission|kind=codex|tool=Bash"},
      {"on-notification.sh", "grok", "", R"({"message":"Waiting for your input"})", "awaiting|reason=reply|kind=grok"},
      {"on-notification.sh", "grok", "", R"({"message":"Needs permission to run"})", "awaiting|reason=permission|kind=grok"},
      {"on-stop.sh", "codex", "", R"({"session_id":"x","last_assistant_message":"All done."})",
       "done|kind=codex|session=x|summary=All done."},
      {"on-stop.sh", "kiro", "", "", "done|kind=kiro"},
      {"on-stop-failure.sh", "grok", "", R"({"error":"rate limited"})", "failed|kind=grok|error=rate limited"},
  };
  // One listener serves all the cases, so the number of messages expected grows by one with each.
  TestListener l;
  size_t n = 0;
  for (const auto& c : cases) {
    auto r = run_hook(kShared + c.script,
                      {{"TAVIK_SESSION_ID", "t7"}, {"TAVIK_AGENT_PORT", std::to_string(l.port())},
                       {"TAVIK_AGENT_KIND", c.kind}, {"TAVIK_HOOK_EVENT", c.phase}},
                      c.input);
    EXPECT_EQ(r.exit_code, 0) << c.script << r.err;
    EXPECT_EQ(r.out, "") << c.script;  // agents read a hook's output
    auto got = l.messages(++n);
    // Stops at the first missing or surplus message, because the comparisons after it would be off
    // by one.
    ASSERT_EQ(got.size(), n) << c.script;
    EXPECT_EQ(got.back(), "t7;" + c.signal) << c.script << " " << c.kind;
    // Ties the scripts to the application: the word they send must be one that agent_state_code
    // knows.
    EXPECT_TRUE(agent_state_code(parse_agent_signal(c.signal).word, {})) << c.signal;
  }
}

// The JSON comes as a command-line argument and no input is given. The kind is codex although
// TAVIK_AGENT_KIND is blank, and thread-id serves as the session.
TEST(HookScripts, CodexNotifyReadsItsArgument) {
  TestListener l;
  auto r = run_hook(kShared + "codex-notify.sh", {{"TAVIK_SESSION_ID", "t2"}, {"TAVIK_AGENT_PORT", std::to_string(l.port())}},
                    std::nullopt,
                    {R"({"type":"agent-turn-complete","thread-id":"th-9","last-assistant-message":"Tests pass."})"});
  EXPECT_EQ(r.exit_code, 0);
  auto got = l.messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "t2;done|kind=codex|session=th-9|summary=Tests pass.");
}

TEST(HookScripts, ClaudePluginScriptsDeliverTheirSignals) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char dir[] = "/tmp/tavik-transcript-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  std::string transcript = std::string(dir) + "/t.jsonl";
  // One JSON object per line; the title in the signals comes from the line of type "summary".
  std::ofstream(transcript) << R"({"type":"user","message":"x"})" "\n" R"({"type":"summary","summary":"Fix login bug"})" "\n";
  // Members without the braces, so that each case can add its own before closing the object. Cases
  // that leave these out have no transcript and expect no title.
  const std::string common = R"("session_id":"cs-1","transcript_path":")" + transcript + "\"";
  const HookCase cases[] = {
      {"on-session-start.sh", "", "", "{" + common + "}", "idle|kind=claude|session=cs-1|title=Fix login bug"},
      {"on-prompt-submit.sh", "", "", "{" + common + R"(,"prompt":"hello   world"})",
       "working|kind=claude|session=cs-1|title=Fix login bug|goal=hello world"},
      {"on-pre-tool-use.sh", "", "", "{" + common + R"(,"tool_name":"Edit","tool_input":{"file_path":"/a/b.txt"}})",
       "working|kind=claude|session=cs-1|title=Fix login bug|phase=pre|tool=Edit|target=/a/b.txt"},
      {"on-post-tool-use-failure.sh", "", "", R"({"tool_name":"Bash"})", "working|kind=claude|phase=postfail|tool=Bash"},
      {"on-permission-request.sh", "", "", R"({"tool_name":"Bash"})", "awaiting|reason=permission|kind=claude|tool=Bash"},
      {"on-notification.sh", "", "", R"({"notification_type":"permission_prompt","message":"Claude needs your permission"})",
       "awaiting|reason=permission|kind=claude"},
      {"on-notification.sh", "", "", R"({"notification_type":"idle_prompt","message":"Claude is waiting for your input"})",
       "awaiting|reason=reply|kind=claude"},
      {"on-stop.sh", "", "", R"({"session_id":"cs-1"})", "done|kind=claude|session=cs-1"},
      {"on-stop-failure.sh", "", "", R"({"error":"overloaded"})", "failed|kind=claude|error=overloaded"},
      {"on-subagent-start.sh", "", "", R"({"agent_type":"Explore"})", "subagent-start|kind=claude|tool=Explore"},
      {"on-subagent-stop.sh", "", "", "{}", "subagent-stop|kind=claude"},
      {"on-session-end.sh", "", "", "{}", "idle|kind=claude"},
      {"on-pre-compact.sh", "", "", "{}", "working|kind=claude|phase=compact"},
      {"on-post-tool-use.sh", "", "", R"({"tool_name":"Read"})", "working|kind=claude|phase=post|tool=Read"},
      {"on-task-created.sh", "", "", R"({"subject":"Write tests"})", "working|kind=claude|tool=Task|target=Write tests"},
  };
  TestListener l;
  size_t n = 0;
  for (const auto& c : cases) {
    // With a token the plug-in puts it first and need not wait.
    const std::string token(32, 'c');
    // No kind is passed, so "claude" in the signals comes from the plug-in's scripts themselves.
    auto r = run_hook(kPlugin + c.script,
                      {{"TAVIK_SESSION_ID", "t5"}, {"TAVIK_AGENT_PORT", std::to_string(l.port())}, {"TAVIK_AGENT_TOKEN", token}},
                      c.input);
    EXPECT_EQ(r.exit_code, 0) << c.script << r.err;
    EXPECT_EQ(r.out, "") << c.script;
    auto got = l.messages(++n);
    ASSERT_EQ(got.size(), n) << c.script;
    // The token stands on a line of its own, ahead of the session id and the signal.
    EXPECT_EQ(got.back(), token + "\nt5;" + c.signal) << c.script;
  }
  std::filesystem::remove_all(dir);
}

TEST(HookScripts, HelpersAndTheManualTest) {
  TestListener l;
  std::vector<std::pair<std::string, std::string>> env = {{"TAVIK_SESSION_ID", "t8"},
                                                          {"TAVIK_AGENT_PORT", std::to_string(l.port())}};
  EXPECT_EQ(run_hook(kShared + "emit.sh", env, std::nullopt, {"working|goal=by hand"}).exit_code, 0);
  EXPECT_EQ(run_hook(kShared + "test-session-emit.sh", env, std::nullopt).exit_code, 0);
  // One message from emit.sh, which passes its argument on unchanged, and two from the manual
  // test, which plays a short turn from working to done.
  auto got = l.messages(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "t8;working|goal=by hand");
  EXPECT_EQ(got[1], "t8;working|kind=test|title=Tavik hook test|goal=check the hook path");
  EXPECT_EQ(got[2], "t8;done|kind=test|summary=the hook path works");

  // This script prints its result, so it needs neither session nor port. Line breaks and bars turn
  // into spaces and runs of spaces shrink to one: "module |now|" becomes "module now " with the
  // last space kept.
  auto title = run_hook(kShared + "read-grok-title.sh", {}, R"({"prompt":"Rename the\nmodule |now|"})");
  EXPECT_EQ(title.out, "Rename the module now ");
}

TEST(HookScripts, HugeToolOutputIsReadWhole) {
  TestListener l;
  // The response alone is 4 MiB, far more than a pipe holds at once, so the script has to keep
  // reading while the input is written.
  std::string input = R"({"session_id":"big","tool_name":"Read","tool_response":")" + std::string(4u << 20, 'y') + "\"}";
  for (const std::string& script : {kShared + "on-pre-tool-use.sh", kPlugin + "on-post-tool-use.sh"}) {
    auto r = run_hook(script, {{"TAVIK_SESSION_ID", "t9"}, {"TAVIK_AGENT_PORT", std::to_string(l.port())}}, input);
    EXPECT_EQ(r.exit_code, 0) << script;
  }
  auto got = l.messages(2);
  ASSERT_EQ(got.size(), 2u);
  // Without TAVIK_AGENT_KIND and TAVIK_HOOK_EVENT the shared script falls back to "agent" and
  // "pre". The huge response itself is not part of the signal.
  EXPECT_EQ(got[0], "t9;working|kind=agent|session=big|phase=pre|tool=Read");
  EXPECT_EQ(got[1], "t9;working|kind=claude|session=big|phase=post|tool=Read");
}

// The port is valid and something listens, so the blank session id alone must keep both scripts
// silent.
TEST(HookScripts, OutsideTavikNothingIsSent) {
  TestListener l;
  auto r = run_hook(kShared + "on-stop.sh", {{"TAVIK_AGENT_PORT", std::to_string(l.port())}}, "{}");
  EXPECT_EQ(r.exit_code, 0);
  auto r2 = run_hook(kPlugin + "on-stop.sh", {{"TAVIK_AGENT_PORT", std::to_string(l.port())}}, "{}");
  EXPECT_EQ(r2.exit_code, 0);
  // Nothing should arrive, so a passing run waits the full 200 ms here.
  EXPECT_TRUE(l.messages(1, 200ms).empty());
}

TEST(HookScripts, NothingListeningExitsZero) {
  // A port that was just free: connecting is refused at once. (A script that
  // waited for a listener would hang here until the test's own time-out.)
  uint16_t dead;
  {
    TestListener l;
    // The listener closes its socket at the end of this block; only the number is kept.
    dead = l.port();
  }
  for (const std::string& script : {kShared + "on-stop.sh", kPlugin + "on-stop.sh", kShared + "on-pre-tool-use.sh"}) {
    auto r = run_hook(script, {{"TAVIK_SESSION_ID", "t1"}, {"TAVIK_AGENT_PORT", std::to_string(dead)}}, "{}");
    EXPECT_EQ(r.exit_code, 0) << script;
  }
}

TEST(HookScripts, WithoutAPortTheSignalIsPrintedToTheTerminal) {
  if (find_on_path("script").empty()) GTEST_SKIP() << "util-linux script is needed for a terminal";
  for (const std::string& script : {kShared + "on-stop.sh", kPlugin + "on-stop.sh"}) {
    ProcessOptions o;
    // The script command gives the hook a terminal and returns what is printed there as its own
    // output. With -e it also passes on the hook's exit code, without which the check below would
    // say nothing about the hook.
    o.argv = {"script", "-q", "-e", "-c", "bash '" + script + "'", "/dev/null"};
    o.env = {{"TAVIK_SESSION_ID", "t3"}, {"TAVIK_AGENT_PORT", ""}, {"TAVIK_AGENT_KIND", "codex"}};
    std::string error;
    auto r = run_process(o, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->exit_code, 0);
    // The plug-in reports claude even though TAVIK_AGENT_KIND says codex; the shared script takes
    // the variable's value.
    std::string kind = script.find("claude-code") != std::string::npos ? "claude" : "codex";
    // The signal travels in a terminal notification sequence, from ESC ] to BEL. Unlike a message
    // to the port, it has no session id in front.
    EXPECT_NE(r->out.find("\x1b]777;notify;tavik://agent;done|kind=" + kind + "\x07"), std::string::npos)
        << script << ": " << r->out;
  }
}

}  // namespace
}  // namespace tavik

/*
 * Runs run_gh and the gh_run command against small shell scripts named gh, put first on PATH by
 * fake_tool, so the expected output is known to the byte. Tests that need an answer go through
 * run(), which works in the temporary folder and fails the test when gh did not start. Start
 * failures call run_gh directly to read the error text. The last test sends JSON arguments through
 * a FakeApp and checks the command's answer.
 */
#include "git/forge.h"
#include "git/git_fixture.h"
#include "support/fake_app.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tavik;
using namespace tavik::testing;

namespace {

class GhTest : public GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);  // as the program does at start-up
  }
  GhRunResult run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    std::string error;
    // Only a failed start gives no result; the empty one returned then lets the calling test go on
    // to its own checks.
    auto r = run_gh(dir, args, input, &error);
    EXPECT_TRUE(r) << error;
    return r ? *r : GhRunResult{};
  }
};

// Prints its arguments, environment and kind of standard input, then echoes
// the input.
const char* kEchoGh =
    "for a in \"$@\"; do echo \"arg:$a\"; done\n"
    "echo \"env:$GH_PROMPT_DISABLED$GH_NO_UPDATE_NOTIFIER\"\n"
    "if [ -p /dev/stdin ]; then echo stdin:pipe; else echo stdin:none; fi\n"
    "cat\n"
    "echo problem >&2\n"
    "exit \"${GH_EXIT:-0}\"\n";

}  // namespace

TEST_F(GhTest, PassesArgumentsEnvironmentAndStandardInput) {
  fake_tool("gh", kEchoGh);
  auto r = run({"pr", "view", "--json", "title body"}, "body text\n");
  EXPECT_EQ(r.out, "arg:pr\narg:view\narg:--json\narg:title body\nenv:11\nstdin:pipe\nbody text\n");
  EXPECT_EQ(r.err, "problem\n");
  EXPECT_EQ(r.exit_code, 0);

  // An empty text still gives a pipe, closed at once; none gives /dev/null.
  EXPECT_EQ(run({}, "").out, "env:11\nstdin:pipe\n");
  EXPECT_EQ(run({}).out, "env:11\nstdin:none\n");
}

TEST_F(GhTest, AnyExitCodeIsAnAnswer) {
  fake_tool("gh", "echo 'not logged in' >&2; exit 1\n");
  auto r = run({"auth", "status"});
  EXPECT_EQ(r.err, "not logged in\n");
  EXPECT_EQ(r.exit_code, 1);
  // The shell kills itself, so there is no exit status to pass on and the answer is -1.
  fake_tool("gh", "kill -9 $$\n");
  EXPECT_EQ(run({}).exit_code, -1);
}

TEST_F(GhTest, LargeInputIsWrittenWholeAndAnEarlyExitDoesNotHang) {
  fake_tool("gh", "cat\n");
  // 3 MiB is more than a pipe holds by default and cat echoes while it reads, so input and output
  // must be served together or both sides block.
  std::string input(3 << 20, 'i');
  EXPECT_EQ(run({}, input).out.size(), input.size());

  fake_tool("gh", "read -r first; echo \"$first\"\n");
  EXPECT_EQ(run({}, "one\n" + std::string(3 << 20, 'x')).out, "one\n");
}

TEST_F(GhTest, BothOutputsAreCutAt8MiB) {
  fake_tool("gh",
            "head -c 8388607 /dev/zero | tr '\\000' o; printf '\\342\\202\\254'; head -c 2000000 /dev/zero\n"
            "head -c 10485760 /dev/zero | tr '\\000' e >&2\n");
  // The first 8388607 bytes leave room for one byte of the three-byte euro sign. That cut
  // character becomes U+FFFD, itself three bytes, so the text ends at 8388610 bytes.
  auto r = run({});
  EXPECT_EQ(r.out.size(), 8388607u + 3u);
  EXPECT_EQ(r.out.substr(8388607), "\xEF\xBF\xBD");
  EXPECT_EQ(r.err, std::string(8388608, 'e'));
}

TEST_F(GhTest, StartFailuresAnswerTheSystemsTextAndGiveTheSlotBack) {
  fake_tool("gh", "echo ok\n");
  std::string error;
  // Three failures are one more than the two slots, so a slot kept after a failed start would
  // leave none for the run below.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(run_gh(dir + "/missing", {}, std::nullopt, &error));
    EXPECT_EQ(error, "No such file or directory (os error 2)");
  }
  EXPECT_EQ(run({}).out, "ok\n");

  ::setenv("PATH", dir.c_str(), 1);  // no gh there
  EXPECT_FALSE(run_gh(dir, {}, "x", &error));
  EXPECT_EQ(error, "No such file or directory (os error 2)");
}

TEST_F(GhTest, AtMostTwoGhProcessesRunAtOnce) {
  std::string log = dir + "/overlap.log";
  fake_tool("gh", "echo start >> '" + log + "'; sleep 0.3; echo end >> '" + log + "'\n");
  std::vector<std::thread> callers;
  for (int i = 0; i < 5; ++i) callers.emplace_back([&] { run({}); });
  for (auto& t : callers) t.join();
  std::ifstream in(log);
  int now = 0, peak = 0;
  // Each start adds one and each end takes one away: start, start, end, start counts 1, 2, 1, 2. A
  // peak of 1 would fail too, as the calls must overlap.
  for (std::string word; in >> word;) peak = std::max(peak, now += word == "start" ? 1 : -1);
  EXPECT_EQ(peak, 2);
}

TEST_F(GhTest, CommandAnswersTheResultOrTheStartError) {
  FakeApp app;
  fake_tool("gh", kEchoGh);
  ::setenv("GH_EXIT", "4", 1);
  auto c = call(app, "gh_run", Json{{"cwd", dir}, {"args", {"api", "x y"}}, {"stdin", "in"}});
  ::unsetenv("GH_EXIT");
  ASSERT_FALSE(c.error) << *c.error;
  EXPECT_EQ(c.value.dump(),
            R"({"stdout":"arg:api\narg:x y\nenv:11\nstdin:pipe\nin","stderr":"problem\n","exitCode":4})");

  // A null stdin counts as no input, unlike an empty string, which gives a pipe.
  c = call(app, "gh_run", Json{{"cwd", dir}, {"args", Json::array()}, {"stdin", nullptr}});
  EXPECT_EQ(c.value["stdout"], "env:11\nstdin:none\n");

  c = call(app, "gh_run", Json{{"cwd", dir + "/missing"}, {"args", Json::array()}});
  EXPECT_EQ(c.error, "No such file or directory (os error 2)");

  c = call(app, "gh_run", Json{{"cwd", dir}, {"args", "pr list"}});
  EXPECT_EQ(c.error, "invalid args `args` for command `gh_run`: invalid type: string \"pr list\", expected a sequence");
}

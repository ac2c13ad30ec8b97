// The agents' own command-line tools read what we write. They come from npm
// (tools/agent-clis, installed by `build.sh test`, which points
// TAVIK_AGENT_CLI_DIR at their node_modules/.bin); without them these skip.
#include "agent/home_fixture.h"
#include "agent/hooks/providers.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

class AgentCli : public testing::HomeFixture {
 protected:
  void SetUp() override {
    // Read before HomeFixture::SetUp() runs, so that nothing the base set-up does to the
    // environment can affect it. The skip comes after it, and a skip in SetUp keeps the test body
    // from running.
    const char* dir = std::getenv("TAVIK_AGENT_CLI_DIR");
    if (dir) cli_dir = dir;
    HomeFixture::SetUp();
    if (cli_dir.empty()) GTEST_SKIP() << "TAVIK_AGENT_CLI_DIR is not set";
  }
  // An empty result means the tool is not installed, which lets each test skip by itself when only
  // some of the tools are there.
  std::string tool(const std::string& name) {
    std::string path = cli_dir + "/" + name;
    if (!testing::exists(path)) return {};
    return path;
  }
  ProcessResult run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.env = std::move(env);
    o.env.emplace_back("PATH", cli_dir + ":/usr/bin:/bin");
    std::string error;
    auto r = run_process(o, &error);
    // A process that could not be run fails the test without ending it, and the caller goes on
    // with a default result.
    EXPECT_TRUE(r) << error;
    return r.value_or(ProcessResult{});
  }
  std::string cli_dir;
};

TEST_F(AgentCli, ClaudeAcceptsThePluginAndItsInstallation) {
  std::string claude = tool("claude");
  if (claude.empty()) GTEST_SKIP() << "no claude";
  auto v = run({claude, "plugin", "validate", resources + "/claude-code-tavik"});
  EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
  v = run({claude, "plugin", "validate", resources + "/claude-code-tavik/plugins/tavik"});
  EXPECT_NE(v.out.find("hooks: TaskCreated"), std::string::npos) << v.out;  // every event is known to it
  // The installer is given no path to the tool, so a small script named claude is put in the
  // fixture's bin. It passes its arguments on unchanged, and exec makes the tool's exit code its
  // own.
  testing::spit(bin + "/claude", "#!/bin/sh\nexec '" + claude + "' \"$@\"\n", true);
  auto err = install_claude_plugin(resources, user_data_dir());
  EXPECT_FALSE(err) << *err;
  auto list = run({claude, "plugin", "list"}, {{"HOME", home}});
  EXPECT_NE(list.out.find("tavik@claude-code-tavik"), std::string::npos) << list.out << list.err;
}

TEST_F(AgentCli, CodexLoadsTheConfigWithOurBlocks) {
  std::string codex = tool("codex");
  if (codex.empty()) GTEST_SKIP() << "no codex";
  // The user's file ends inside a table, which is the hard case for adding to TOML: a bare key
  // appended here would belong to [profiles.fast] and not to the top level.
  testing::spit(home + "/.codex/config.toml", "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n");
  ASSERT_FALSE(install_codex_hooks(resources, user_data_dir()));
  auto r = run({codex, "mcp", "list"}, {{"HOME", home}, {"CODEX_HOME", home + "/.codex"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The exit code alone could hide a complaint that the tool prints and then survives, so stderr
  // must not mention the config either.
  EXPECT_EQ(r.err.find("config"), std::string::npos) << r.err;
}

TEST_F(AgentCli, GeminiLoadsTheSettingsWithOurHooks) {
  std::string gemini = tool("gemini");
  if (gemini.empty()) GTEST_SKIP() << "no gemini";
  // Starting from a file with a setting of the user's own makes the installer add to existing JSON
  // instead of writing a new file.
  testing::spit(home + "/.gemini/settings.json", R"({"ui":{"theme":"GitHub"}})");
  ASSERT_FALSE(install_gemini_hooks(resources, user_data_dir()));
  auto r = run({gemini, "mcp", "list"}, {{"HOME", home}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("Error in"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace tavik

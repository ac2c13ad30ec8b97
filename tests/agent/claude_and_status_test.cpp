/*
 * Runs the hook installers against a temporary home folder and reads the result back through the
 * status calls. The version and tool-result rules are tried first as plain functions; the fixture
 * tests then run whole installs, with a small shell script in place of the claude tool. Files are
 * copied from the source tree's integrations folder, and what lies under the home folder is the
 * state that passes from one call to the next. The order of steps therefore matters: a status or
 * refresh call judges whatever the previous install or hand-written file left there.
 */
#include "agent/home_fixture.h"
#include "agent/hooks/providers.h"
#include "agent/hooks/shared.h"
#include "agent/hooks/status.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using testing::exists;
using testing::slurp;
using testing::spit;

// At most three numbers come out. Text around a number is ignored and a part without digits is
// skipped, so "1.x.3" gives 1 and 3. A number too large for uint64_t is dropped but still counts
// as one of the three, which is why the 4 in the last case does not move up.
TEST(ClaudeVersions, ParseDotted) {
  struct Case {
    std::string text;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {"2.0.0", {2, 0, 0}},
      {"1.10", {1, 10}},
      {"release-3.2.1-beta.4", {3, 2, 1}},
      {"", {}},
      {"1.x.3", {1, 3}},
      {"99999999999999999999999.2.3.4", {2, 3}},  // too large: its place is used up
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dotted_version(c.text), c.want) << c.text;
}

TEST(ClaudeVersions, SyncDecision) {
  using O = std::optional<std::string>;
  struct Case {
    O resource, installed, marker;
    std::string want;
  };
  const Case cases[] = {
      {"2.0.0", std::nullopt, "2.0.0", "skip"},
      {"2.0.0", "2.0.0.7", "2.0.0", "skip"},
      {"2.0.0", "2.0.0.7", std::nullopt, "sync"},
      {"2.1", "2.0.5", "2.0.0", "sync"},
      {"2.0.0", "2.0.1", std::nullopt, "keep-newer-installed"},
      {std::nullopt, "2.0.0", " 2.0.0\n", "skip"},
      {std::nullopt, "2.0.0", "1.9.0", "sync"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hooks_sync_decision(c.resource, c.installed, c.marker, "2.0.0"), c.want)
        << c.resource.value_or("-") << " " << c.installed.value_or("-") << " " << c.marker.value_or("-");
}

// An empty result means the tool never ran. A non-zero exit still passes when the output says
// "already" in whatever case, so repeating an install is no error; otherwise the trimmed output
// becomes part of the message.
TEST(ClaudeCli, ResultRules) {
  EXPECT_EQ(check_claude_cli_result(std::nullopt, "plugin install"), "plugin install: claude CLI could not be spawned");
  EXPECT_FALSE(check_claude_cli_result(Captured{0, "ok"}, "x"));
  EXPECT_FALSE(check_claude_cli_result(Captured{1, "Marketplace ALREADY installed"}, "x"));
  EXPECT_EQ(check_claude_cli_result(Captured{2, "  boom \n"}, "plugin marketplace add"),
            "plugin marketplace add failed: boom");
}

class Claude : public testing::HomeFixture {
 protected:
  // These paths hold for normal mode only. With TAVIK_DEBUG set the data folder is .tavik-debug,
  // so the debug test builds its own path.
  std::string installed() const { return data_dir() + "/claude-code-tavik"; }
  std::string plugin_json() const { return installed() + "/plugins/tavik/.claude-plugin/plugin.json"; }
  std::string marker() const { return installed() + "/plugins/tavik/.hooks-synced-app-version"; }
  // A stand-in `claude` that logs its arguments and answers as told.
  void fake_claude(const std::string& where, const std::string& body = "exit 0") {
    // Each call appends one line before the body runs, so failing calls are logged too and the log
    // shows their order. The log path is quoted because the temporary folder's name contains
    // spaces. Inside the body, $2 and $3 are the tool's own arguments.
    spit(where, "#!/bin/sh\necho \"$@\" >> \"" + root + "/claude.log\"\n" + body + "\n", true);
  }
  std::string claude_log() const { return slurp(root + "/claude.log"); }
};

// Available but not installed: the shipped plug-in has a version, yet refresh updates only a copy
// that already exists.
TEST_F(Claude, NoInstalledCopyIsNoneAndRefreshChangesNothing) {
  auto s = claude_plugin_status(resources, user_data_dir());
  EXPECT_EQ(s.state, "none");
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.resource_version, "2.0.0");
  refresh_claude_plugin(resources, user_data_dir());
  EXPECT_FALSE(exists(installed()));
}

TEST_F(Claude, InstallRunsTheToolAndTheCopyIsCurrent) {
  // This folder is not on PATH, so the installer has to look there by itself.
  fake_claude(home + "/.local/bin/claude");
  ASSERT_FALSE(install_claude_plugin(resources, user_data_dir()));
  // The old plug-in and marketplace are removed before the new ones are added, and the marketplace
  // must be known before the plug-in can be installed from it.
  EXPECT_EQ(claude_log(),
            "plugin uninstall tavik@claude-code-tavik\n"
            "plugin marketplace remove claude-code-tavik\n"
            "plugin marketplace add " + installed() + " --scope user\n"
            "plugin install tavik@claude-code-tavik --scope user\n");
  for (const auto& f : claude_bundle_files()) EXPECT_TRUE(exists(installed() + "/" + f)) << f;
  EXPECT_EQ(slurp(marker()), "2.0.0");
  EXPECT_TRUE(exists(scripts() + "/read-session.sh"));
  auto s = claude_plugin_status(resources, user_data_dir());
  EXPECT_EQ(s.state, "current");
  EXPECT_EQ(s.installed_version, "2.0.0");
}

TEST_F(Claude, ToolFailures) {
  // The missing tool is noticed before anything is copied, so no half-made install is left behind.
  EXPECT_EQ(install_claude_plugin(resources, user_data_dir()), "claude binary not found");
  EXPECT_FALSE(exists(installed()));

  // For "plugin marketplace add", $3 is "add": that call exits with 1 but says "Already", which is
  // accepted.
  fake_claude(bin + "/claude", "case \"$3\" in add) echo 'marketplace Already there'; exit 1;; esac; exit 0");
  EXPECT_FALSE(install_claude_plugin(resources, user_data_dir()));
  // Here $2 is "install" only for the last command. Its exit code 3 has no such excuse, and its
  // output is trimmed for the message.
  fake_claude(bin + "/claude", "case \"$2\" in install) echo ' no network '; exit 3;; esac; exit 0");
  EXPECT_EQ(install_claude_plugin(resources, user_data_dir()), "plugin install failed: no network");
}

TEST_F(Claude, StaleCopyIsRefreshedAndNewerOneLeftAlone) {
  fake_claude(bin + "/claude");
  ASSERT_FALSE(install_claude_plugin(resources, user_data_dir()));
  // The marker still says 2.0.0, so the lower version in plugin.json is what makes the copy stale.
  // The altered script shows that refresh copies the files again and does not merely correct the
  // version.
  spit(plugin_json(), R"({"version":"1.9.0"})");
  spit(installed() + "/plugins/tavik/scripts/on-stop.sh", "old");
  EXPECT_EQ(claude_plugin_status(resources, user_data_dir()).state, "stale");
  refresh_claude_plugin(resources, user_data_dir());
  EXPECT_EQ(claude_plugin_status(resources, user_data_dir()).state, "current");
  EXPECT_NE(slurp(installed() + "/plugins/tavik/scripts/on-stop.sh"), "old");

  // 2.0.1 is above the shipped 2.0.0, so refresh must leave the file byte for byte as it is.
  spit(plugin_json(), R"({"version":"2.0.1"})");
  refresh_claude_plugin(resources, user_data_dir());
  EXPECT_EQ(claude_plugin_status(resources, user_data_dir()).state, "newer-installed");
  EXPECT_EQ(slurp(plugin_json()), R"({"version":"2.0.1"})");
}

// The name inside the copied marketplace file and the name given to the tool must agree, so both
// carry the -debug suffix. The fixture restores TAVIK_DEBUG afterwards.
TEST_F(Claude, DebugModeRenamesTheMarketplace) {
  ::setenv("TAVIK_DEBUG", "1", 1);
  fake_claude(bin + "/claude");
  ASSERT_FALSE(install_claude_plugin(resources, user_data_dir()));
  std::string copy = home + "/.tavik-debug/claude-code-tavik/.claude-plugin/marketplace.json";
  EXPECT_EQ(Json::parse(slurp(copy))["name"], "claude-code-tavik-debug");
  EXPECT_EQ(slurp(copy).back(), '\n');
  EXPECT_NE(claude_log().find("plugin install tavik@claude-code-tavik-debug --scope user"), std::string::npos);
}

// --- Shared scripts and their marker ---

class Shared : public testing::HomeFixture {};

TEST_F(Shared, MarkerDecidesWhetherScriptsAreCopiedAgain) {
  UserDataDir d = user_data_dir();
  refresh_hook_scripts(resources, d);  // never installed: nothing copied
  EXPECT_FALSE(exists(scripts()));

  std::string error;
  ASSERT_TRUE(sync_hook_scripts(resources, d, &error)) << error;
  EXPECT_EQ(slurp(scripts() + "/.synced-app-version"), "2.0.0+hooks.14");
  EXPECT_TRUE(hook_scripts_current(d));
  // Surrounding white space in the marker does not count.
  spit(scripts() + "/.synced-app-version", "2.0.0+hooks.14\n");
  EXPECT_TRUE(hook_scripts_current(d));

  // The outdated marker is what calls for a new copy; the altered emit.sh shows that the copying
  // took place.
  spit(scripts() + "/.synced-app-version", "2.0.0+hooks.12");
  spit(scripts() + "/emit.sh", "stale");
  EXPECT_FALSE(hook_scripts_current(d));
  refresh_hook_scripts(resources, d);
  EXPECT_TRUE(hook_scripts_current(d));
  EXPECT_NE(slurp(scripts() + "/emit.sh"), "stale");

  // The marker is right again at this point, so a missing script must be enough by itself to make
  // the set outdated.
  std::filesystem::remove(scripts() + "/read-session.sh");
  EXPECT_FALSE(hook_scripts_current(d));
  refresh_hook_scripts(resources, d);
  EXPECT_TRUE(exists(scripts() + "/read-session.sh"));
}

// Files copied before the missing one stay, but the marker is not written, so a partial copy does
// not pass for a current one.
TEST_F(Shared, CopyStopsAtTheFirstMissingFile) {
  std::string fake = root + "/resources";
  for (const auto& n : hook_scripts())
    if (n != "test-session-emit.sh")
      spit(fake + "/agent-hooks-tavik/" + n, "#!/bin/sh\n");
  std::string error;
  EXPECT_FALSE(sync_hook_scripts(fake, user_data_dir(), &error));
  EXPECT_EQ(error, "missing bundle file: " + fake + "/agent-hooks-tavik/test-session-emit.sh");
  EXPECT_TRUE(exists(scripts() + "/README.md"));
  EXPECT_FALSE(exists(scripts() + "/.synced-app-version"));
}

TEST(SharedRoutines, PrettyJsonAndPathMentions) {
  // The keys go in as b, a and come out sorted, so the text does not depend on the order of
  // insertion.
  EXPECT_EQ(pretty_json(Json{{"b", 1}, {"a", Json::array()}}), "{\n  \"a\": [],\n  \"b\": 1\n}\n");
  // In JSON text each backslash is doubled, so the path has to be found in its escaped form too.
  EXPECT_TRUE(file_mentions_path(R"({"c":"C:\\Users\\me\\x"})", R"(C:\Users\me)"));
  EXPECT_TRUE(file_mentions_path("run /home/me/.tavik/x", "/home/me/.tavik"));
  EXPECT_FALSE(file_mentions_path("run /home/you", "/home/me"));
}

// A file that is not a JSON array counts as an empty list, and elements that are not strings are
// skipped one by one.
TEST_F(Shared, DismissedListReading) {
  UserDataDir d = user_data_dir();
  std::string file = data_dir() + "/dismissed.json";
  for (std::string bad : {"{\"a\":1}", "5", "not json"}) {
    spit(file, bad);
    EXPECT_TRUE(read_dismissed(d).empty()) << bad;
  }
  spit(file, R"(["git", 3, null, "gh"])");
  EXPECT_EQ(read_dismissed(d), (std::vector<std::string>{"git", "gh"}));
}

TEST_F(Shared, DismissingAppendsOnceAndKeepsAnUnreadableOldFile) {
  UserDataDir d = user_data_dir();
  std::string file = data_dir() + "/dismissed.json";
  add_dismissed(d, "gh");  // the folder does not exist yet
  add_dismissed(d, "gh");
  EXPECT_EQ(slurp(file), R"(["gh"])");
  spit(file, R"(["agent-hooks"])");
  add_dismissed(d, "gh");
  EXPECT_EQ(slurp(file), R"(["agent-hooks","gh"])");

  // This is valid JSON but not a list, so it cannot be extended. It is kept as .bak before a new
  // list takes its place.
  spit(file, R"({"mine":true})");
  add_dismissed(d, "git");
  EXPECT_EQ(slurp(file), R"(["git"])");
  EXPECT_EQ(slurp(file + ".bak"), R"({"mine":true})");
}

// --- Status, install and dismiss ---

class Hooks : public testing::HomeFixture {
 protected:
  void fake_claude() { spit(bin + "/claude", "#!/bin/sh\nexit 0\n", true); }
  std::map<std::string, AgentStatusEntry> by_kind(const AgentHooksStatus& s) {
    std::map<std::string, AgentStatusEntry> m;
    // Looking up a kind that is absent later yields a default entry, so the comparison fails
    // without an exception.
    for (auto& e : s.agents) m[e.kind] = e;
    return m;
  }
};

TEST_F(Hooks, StatusListsEveryAgentInOrder) {
  auto s = agent_hooks_status(resources);
  std::vector<std::string> kinds;
  for (auto& e : s.agents) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"claude", "codex", "grok", "cursor", "gemini", "kiro", "copilot", "hermes",
                                             "openclaude", "opencode", "amp", "antigravity", "droid", "command-code",
                                             "devin", "kimi"}));
  // Claude is available (the shipped plug-in has a version) and not installed.
  EXPECT_EQ(s.state, "none");
  Json j = to_json(s);
  EXPECT_EQ(j["bundledVersion"], "2.0.0");
  EXPECT_TRUE(j["installedVersion"].is_null());
  EXPECT_EQ(j["agents"][6].dump(), R"({"kind":"copilot","state":"unsupported","available":false})");
  // Json keeps the order of insertion: "agents" would come first if the keys were sorted.
  EXPECT_EQ(j.begin().key(), "dismissed");
}

TEST_F(Hooks, InstallThenStatusIsCurrentForEveryAgentPresent) {
  fake_claude();
  for (auto d : {".codex", ".gemini"}) std::filesystem::create_directories(home + "/" + d);
  ASSERT_FALSE(agent_hooks_install(resources));
  auto s = agent_hooks_status(resources);
  auto m = by_kind(s);
  for (auto k : {"claude", "codex", "gemini", "grok", "cursor", "kiro"}) EXPECT_EQ(m[k].state, "current") << k;
  EXPECT_EQ(s.state, "current");
  EXPECT_FALSE(agent_hooks_install(resources));  // nothing left to do

  // Installing everything again leaves every file under home as it was.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (auto& e : std::filesystem::recursive_directory_iterator(home))
      if (e.is_regular_file()) files[e.path().string()] = slurp(e.path().string());
    return files;
  };
  auto before = snapshot();
  // The installers are called directly, because agent_hooks_install may find nothing to do and
  // would then prove nothing.
  ASSERT_FALSE(install_claude_plugin(resources, user_data_dir()));
  for (auto k : {"codex", "grok", "cursor", "gemini", "kiro"}) install_provider_hooks(k, resources, user_data_dir());
  EXPECT_EQ(snapshot(), before);
}

// Only claude is installed, yet the overall state is current: codex with its "none" does not pull
// it down.
TEST_F(Hooks, UnavailableAgentsDoNotDecideWhileAvailableOnesAreCurrent) {
  fake_claude();
  ASSERT_FALSE(install_claude_plugin(resources, user_data_dir()));
  auto s = agent_hooks_status(resources);
  EXPECT_EQ(by_kind(s)["codex"].state, "none");
  EXPECT_EQ(s.state, "current");
}

TEST_F(Hooks, PartialFailureSucceedsAndNamesTheFailure) {
  fake_claude();
  spit(home + "/.cursor/hooks.json", "{broken");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(agent_hooks_install(resources));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[tavik] agent hooks partial install: cursor: " + home + "/.cursor/hooks.json: not valid JSON; left unchanged\n");
  // Gemini comes after cursor in the agent order, so this shows that one failure does not stop the
  // rest.
  EXPECT_EQ(by_kind(agent_hooks_status(resources))["gemini"].state, "current");
}

TEST_F(Hooks, TotalFailureJoinsEveryFailureInAgentOrder) {
  // No claude tool, and a scripts folder that cannot be made.
  spit(data_dir(), "a file where the folder should be");
  auto err = agent_hooks_install(resources);
  ASSERT_TRUE(err);
  // rfind with position 0 tests for a prefix. Claude fails for want of its tool, the others
  // because the data folder's path is taken by a file.
  EXPECT_EQ(err->rfind("claude: claude binary not found; codex: ", 0), 0u) << *err;
  EXPECT_NE(err->find("; grok: "), std::string::npos);
  EXPECT_NE(err->find("; kiro: "), std::string::npos);
}

TEST_F(Hooks, DismissIsRecordedOnce) {
  spit(data_dir() + "/dismissed.json", R"(["git","agent-hooks"])");
  EXPECT_TRUE(agent_hooks_status(resources).dismissed);
  agent_hooks_dismiss();
  EXPECT_EQ(slurp(data_dir() + "/dismissed.json"), R"(["git","agent-hooks"])");
  // Without the file the dismissal is forgotten, and dismissing again has to create it anew.
  std::filesystem::remove(data_dir() + "/dismissed.json");
  agent_hooks_dismiss();
  EXPECT_TRUE(agent_hooks_status(resources).dismissed);
}

}  // namespace
}  // namespace tavik

/*
 * Installs the agent hooks for Codex, Cursor, Gemini, Grok and Kiro into a home folder supplied by
 * the fixture, then checks the files left on disk and the state reported for them. The usual path
 * is to write a starting settings file, install, and read the file or the status back, so what
 * passes from one call to the next is the content of these files. An installer answers an empty
 * optional on success and an error text on failure, hence ASSERT_FALSE around an install that must
 * work. The Codex text tests skip the disk and compare a plain text transformation with blocks
 * built by codex_block and notify_block.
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

// These are the files of a normal install. Debug mode writes to others, so a test that sets
// TAVIK_DEBUG can use these paths to show that the normal files were not touched.
class Providers : public testing::HomeFixture {
 protected:
  UserDataDir data() const { return user_data_dir(); }
  std::string codex() const { return home + "/.codex/config.toml"; }
  std::string cursor() const { return home + "/.cursor/hooks.json"; }
  std::string gemini() const { return home + "/.gemini/settings.json"; }
  std::string grok() const { return home + "/.grok/hooks/tavik.json"; }
  std::string kiro() const { return home + "/.kiro/agents/tavik.json"; }
};

TEST_F(Providers, InstallMakesEveryProviderCurrentAndASecondInstallChangesNoByte) {
  for (auto d : {".codex", ".cursor", ".gemini", ".grok", ".kiro"}) std::filesystem::create_directories(home + "/" + d);
  for (auto kind : {"codex", "grok", "cursor", "gemini", "kiro"}) {
    // The result has two levels: the outer optional is empty for an unknown kind, the inner one
    // holds an error text. Success is therefore a filled outer optional around an empty inner one,
    // and both must be checked.
    auto r = install_provider_hooks(kind, resources, data());
    ASSERT_TRUE(r) << kind;
    EXPECT_FALSE(*r) << kind << ": " << r->value_or("");
  }
  for (const auto& e : provider_hook_statuses(data())) {
    EXPECT_EQ(e.state, "current") << e.kind;
    EXPECT_TRUE(e.available) << e.kind;
  }
  std::vector<std::string> files = {codex(), cursor(), gemini(), grok(), kiro()};
  // Whole file contents are kept, so a second install that added a duplicate entry, reordered keys
  // or changed white space would show up in the comparison below.
  std::vector<std::string> before;
  for (auto& f : files) before.push_back(slurp(f));
  for (auto kind : {"codex", "grok", "cursor", "gemini", "kiro"}) install_provider_hooks(kind, resources, data());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(slurp(files[i]), before[i]) << files[i];
  // An unknown kind gives an empty outer optional. This differs from a successful install, where
  // only the inner one is empty.
  EXPECT_FALSE(install_provider_hooks("copilot", resources, data()));
}

TEST_F(Providers, NothingInstalledIsNoneAndAbsentAgentsAreUnavailable) {
  for (const auto& e : provider_hook_statuses(data())) {
    EXPECT_EQ(e.state, "none") << e.kind;
    EXPECT_FALSE(e.available) << e.kind;
  }
  // The executable bit matters: this one program in bin is enough to make Kiro available, with
  // none of its hook files installed.
  spit(bin + "/kiro-cli", "#!/bin/sh\n", true);
  EXPECT_TRUE(kiro_hooks_status(data()).available);
}

TEST_F(Providers, HookCommandsQuoteTheScriptPathAndRunFromAFolderWithASpace) {
  ASSERT_FALSE(install_gemini_hooks(resources, data()));
  Json settings = Json::parse(slurp(gemini()));
  std::string cmd = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
  // The single quotes keep the script path one shell word. Without them sh would split a path at
  // its space and try to run the first half.
  EXPECT_EQ(cmd, "env TAVIK_AGENT_KIND=gemini TAVIK_HOOK_EVENT=pre_tool_use '" + scripts() + "/on-pre-tool-use.sh'");
  // The command runs as the agent would run it: through sh, with no Tavik session it does nothing and exits 0.
  ProcessOptions o;
  o.argv = {"sh", "-c", cmd};
  o.stdin_data = R"({"tool_name":"run_shell_command"})";
  o.env = {{"TAVIK_SESSION_ID", ""}};
  std::string error;
  auto r = run_process(o, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->exit_code, 0) << r->err;
}

// --- Codex ---

std::string codex_block(const std::string& folder, const std::string& marker = "# tavik-hooks") {
  // The block opens with an empty line that belongs to it: removing an old block must take that
  // line too, or each reinstall would add one more blank line to the user's file.
  std::string out = "\n" + marker + " (managed by Tavik \u2014 delete from this line through the end line to uninstall)\n";
  struct E {
    const char *e, *s, *p;
  } events[] = {{"SessionStart", "on-session-start.sh", nullptr},
                {"UserPromptSubmit", "on-prompt-submit.sh", nullptr},
                {"Stop", "on-stop.sh", nullptr},
                {"PreToolUse", "on-pre-tool-use.sh", "pre_tool_use"},
                {"PostToolUse", "on-pre-tool-use.sh", "post_tool_use"},
                {"PostToolUseFailure", "on-pre-tool-use.sh", "post_tool_use_failure"},
                {"PermissionRequest", "on-permission-request.sh", nullptr}};
  // A null third value becomes an empty optional. The three tool events share one script, so this
  // value, passed on as TAVIK_HOOK_EVENT, is what tells them apart. The entries come from
  // codex_hook_command itself, so comparisons with this block check where entries stand and in
  // which order, not how each is worded.
  for (auto& e : events)
    out += codex_hook_command(folder, e.e, e.s, e.p ? std::optional<std::string>(e.p) : std::nullopt);
  // With the default marker the end line is "# tavik-hooks-end", with the debug marker "#
  // tavik-hooks-debug-end". The normal marker is a prefix of all the others, so code that looks
  // for it must also look at what follows.
  return out + marker + "-end\n";
}

// This block goes at the top of the file because a TOML key written after a [table] header belongs
// to that table; further down, notify would no longer be a top-level key.
std::string notify_block(const std::string& folder, const std::string& marker = "# tavik-notify") {
  return marker + " (managed by Tavik \u2014 remove these 2 lines to uninstall)\nnotify = [\"env\", " +
         "\"TAVIK_AGENT_KIND=codex\", \"" + folder + "/codex-notify.sh\"]\n\n";
}

TEST(CodexConfig, Texts) {
  const std::string f = "/h/.tavik/agent-hooks-tavik";
  struct Case {
    const char* name;
    std::string old_text;
    bool debug;
    std::string expected;
  };
  // There is no final line feed here, so each case below adds it where it needs one.
  const std::string user = "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"";
  // An expected text is the notify block, what remains of the user's lines, then the hook block. A
  // top-level notify of the user's suppresses the first part. Our hook block is cut out and added
  // again at the end: from the block followed by "[later]", the user's table is kept and ends up
  // ahead of the new block. Without an end marker the cut runs to the end of the text, so "a = 1"
  // followed by an old open block leaves just "a = 1".
  const Case cases[] = {
      {"empty", "", false, notify_block(f) + codex_block(f)},
      {"user lines kept between the blocks", user + "\n", false, notify_block(f) + user + "\n" + codex_block(f)},
      {"reinstall keeps one pair", notify_block(f) + user + "\n" + codex_block(f), false,
       notify_block(f) + user + "\n" + codex_block(f)},
      {"own top-level notify", "notify = [\"my-notifier\"]\n[x]\na = 1\n", false,
       "notify = [\"my-notifier\"]\n[x]\na = 1\n" + codex_block(f)},
      {"notify inside a table does not count", "[x]\nnotify = 1\n", false,
       notify_block(f) + "[x]\nnotify = 1\n" + codex_block(f)},
      {"marker without notify line drops only the marker", "# tavik-notify stray\nmodel = 1\n", false,
       notify_block(f) + "model = 1\n" + codex_block(f)},
      {"carriage returns become line feeds", "a = 1\r\nb = 2\r\n", false, notify_block(f) + "a = 1\nb = 2\n" + codex_block(f)},
      {"what follows our block is the user's and stays", codex_block(f) + "[later]\nc = 3\n", false,
       notify_block(f) + "[later]\nc = 3\n" + codex_block(f)},
      {"an old block without end marker runs to the end", "a = 1\n# tavik-hooks old\n[[hooks.Stop]]\n", false,
       notify_block(f) + "a = 1\n" + codex_block(f)},
      {"normal install also removes a debug block", "a = 1\n" + codex_block(f, "# tavik-hooks-debug"), false,
       notify_block(f) + "a = 1\n" + codex_block(f)},
      {"debug keeps the normal blocks; their notify counts as the user's",
       notify_block(f) + "a = 1\n" + codex_block(f), true,
       notify_block(f) + "a = 1\n" + codex_block(f) + codex_block(f, "# tavik-hooks-debug")},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_config_with_hooks(c.old_text, f, c.debug), c.expected) << c.name;
}

TEST(CodexConfig, BackslashesAndQuotesAreEscapedForToml) {
  // The folder is /a\b "c" once C++ has read the literal. In the TOML string its backslash is
  // doubled and each double quote gets a backslash, while the single quotes meant for the shell
  // stay as they are. A TOML reader then gives back the original path.
  std::string entry = codex_hook_command("/a\\b \"c\"", "PreToolUse", "on-pre-tool-use.sh", "pre_tool_use");
  EXPECT_NE(entry.find(R"(command = "env TAVIK_AGENT_KIND=codex TAVIK_HOOK_EVENT=pre_tool_use '/a\\b \"c\"/on-pre-tool-use.sh'")"),
            std::string::npos)
      << entry;
}

TEST_F(Providers, CodexFileParsesAsTomlWithOneBlockPairAndUserKeys) {
  spit(codex(), "model = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n");
  ASSERT_FALSE(install_codex_hooks(resources, data()));
  // The second install runs on the output of the first; the counts below would be 2 if it failed
  // to recognise its own blocks.
  ASSERT_FALSE(install_codex_hooks(resources, data()));
  std::string text = slurp(codex());
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 1)) ++n;
    return n;
  };
  // The " (" limits the match to opening lines. Searching for "# tavik-hooks" alone would also
  // find "# tavik-hooks-end" and count 2 for a single block.
  EXPECT_EQ(count("# tavik-notify ("), 1u);
  EXPECT_EQ(count("# tavik-hooks ("), 1u);
  EXPECT_EQ(count("# tavik-hooks-end"), 1u);
  // The text checks above have already run at this point; only the reading by a real TOML parser
  // is skipped.
  if (find_on_path("python3").empty()) GTEST_SKIP() << "python3 is needed to read TOML";
  ProcessOptions o;
  // The config path is a separate argument, which Python sees as sys.argv[1], so it needs no
  // quoting inside the script. The script prints one JSON array, whose positions are checked in
  // the same order below.
  o.argv = {"python3", "-c",
            "import sys,tomllib,json; d=tomllib.load(open(sys.argv[1],'rb'));"
            "print(json.dumps([d['model'], d['profiles']['fast']['model'], len(d['hooks']), d['notify'][1],"
            " d['hooks']['PreToolUse'][0]['hooks'][0]['command']]))",
            codex()};
  std::string error;
  auto r = run_process(o, &error);
  ASSERT_TRUE(r) << error;
  ASSERT_EQ(r->exit_code, 0) << r->err;
  Json parsed = Json::parse(r->out);
  EXPECT_EQ(parsed[0], "o3");
  EXPECT_EQ(parsed[1], "mini");
  // One key for each of the seven events listed in codex_block.
  EXPECT_EQ(parsed[2], 7);
  // Position 0 of notify is "env", so position 1 is the variable it sets.
  EXPECT_EQ(parsed[3], "TAVIK_AGENT_KIND=codex");
  EXPECT_EQ(parsed[4], "env TAVIK_AGENT_KIND=codex TAVIK_HOOK_EVENT=pre_tool_use '" + scripts() + "/on-pre-tool-use.sh'");
}

TEST_F(Providers, CodexStatusNeedsToolEventsAndCurrentScripts) {
  ASSERT_FALSE(install_codex_hooks(resources, data()));
  EXPECT_EQ(codex_hooks_status(data()).state, "current");
  std::string text = slurp(codex());
  // Replaces every occurrence; 16 is the length of TAVIK_HOOK_EVENT, and the loop ends because "X"
  // does not contain that name. The scripts on disk stay current, so the stale state below can
  // come only from the config text.
  for (size_t p; (p = text.find("TAVIK_HOOK_EVENT")) != std::string::npos;) text.replace(p, 16, "X");
  spit(codex(), text);
  EXPECT_EQ(codex_hooks_status(data()).state, "stale");
}

TEST_F(Providers, CodexFileThatIsNotTextIsLeftAlone) {
  // The bytes 0xff and 0xfe cannot occur in UTF-8, which TOML requires. The install must report an
  // error and keep the exact bytes, since rewriting them as text could lose what the user had.
  spit(codex(), "model = \"\xff\xfe\"\n");
  auto err = install_codex_hooks(resources, data());
  ASSERT_TRUE(err);
  EXPECT_EQ(slurp(codex()), "model = \"\xff\xfe\"\n");
}

// --- Cursor and Gemini ---

TEST_F(Providers, UnparsableJsonSettingsAreLeftUntouchedWithAnError) {
  // The comment and the trailing comma are both invalid in strict JSON, though people do write
  // them in settings files. Replacing such a file would throw away the user's settings.
  const std::string bad = "{ // my comment\n  \"theme\": \"dark\",\n}\n";
  for (auto [path, install] : {std::pair{gemini(), &install_gemini_hooks}, {cursor(), &install_cursor_hooks}}) {
    spit(path, bad);
    auto err = install(resources, data());
    ASSERT_TRUE(err) << path;
    // The error must name the file, so the user knows which one to repair.
    EXPECT_NE(err->find(path), std::string::npos) << *err;
    EXPECT_EQ(slurp(path), bad);
    // This is valid JSON, but an array has no keys to hold hooks. It is refused as well, not
    // replaced by an object.
    spit(path, "[1, 2]\n");
    EXPECT_TRUE(install(resources, data()));
    EXPECT_EQ(slurp(path), "[1, 2]\n");
  }
}

TEST_F(Providers, GeminiKeepsUserSettingsAndTheUsersOwnHooks) {
  spit(gemini(), R"({"theme":"GitHub","model":{"name":"gemini-2.5-pro"},)"
                 R"("hooks":{"Custom":[{"x":1}],"BeforeAgent":[{"hooks":[{"type":"command","command":"my-logger"}]}]}})");
  ASSERT_FALSE(install_gemini_hooks(resources, data()));
  std::string once = slurp(gemini());
  ASSERT_FALSE(install_gemini_hooks(resources, data()));
  EXPECT_EQ(slurp(gemini()), once);
  Json s = Json::parse(once);
  EXPECT_EQ(s["theme"], "GitHub");
  EXPECT_EQ(s["model"]["name"], "gemini-2.5-pro");
  // Custom plus the seven events that Tavik fills. BeforeAgent is one of those seven, so the
  // user's entry there adds no key.
  EXPECT_EQ(s["hooks"].size(), 8u);
  EXPECT_EQ(s["hooks"]["Custom"], Json::parse(R"([{"x":1}])"));
  // The user's entry keeps its place at index 0 and ours follows. The count is still two after the
  // second install, so our old entry was replaced, not repeated.
  ASSERT_EQ(s["hooks"]["BeforeAgent"].size(), 2u);
  EXPECT_EQ(s["hooks"]["BeforeAgent"][0]["hooks"][0]["command"], "my-logger");
  EXPECT_LT(once.find("\"hooks\""), once.find("\"model\""));  // ascending keys
  EXPECT_LT(once.find("\"command\""), once.find("\"timeout\""));
  // Both session events carry the same entry, so nothing in the command tells the script which of
  // the two fired.
  EXPECT_EQ(s["hooks"]["SessionEnd"], s["hooks"]["SessionStart"]);
}

TEST_F(Providers, CursorMergesItsFourEventsAndKeepsTheUsersEntries) {
  // The afterAgentResponse entry is an older Tavik hook from another parent folder. It must be
  // recognised as ours although its path differs from the current one.
  spit(cursor(), R"({"version":3,"hooks":{"beforeShellExecution":[{"command":"mine"}],"beforeReadFile":[{"command":"keep"}],)"
                 R"("afterAgentResponse":[{"command":"env TAVIK_AGENT_KIND=cursor /old/agent-hooks-tavik/on-stop.sh"}]},"other":true})");
  ASSERT_FALSE(install_cursor_hooks(resources, data()));
  std::string once = slurp(cursor());
  ASSERT_FALSE(install_cursor_hooks(resources, data()));
  EXPECT_EQ(slurp(cursor()), once);
  Json s = Json::parse(once);
  // The version is ours to set: the 3 in the starting file becomes 1, while unknown keys such as
  // "other" stay.
  EXPECT_EQ(s["version"], 1);
  EXPECT_TRUE(s["other"]);
  ASSERT_EQ(s["hooks"]["beforeShellExecution"].size(), 2u);
  EXPECT_EQ(s["hooks"]["beforeShellExecution"][0]["command"], "mine");
  EXPECT_EQ(s["hooks"]["beforeReadFile"][0]["command"], "keep");
  // The old Tavik entry was the only one here, so the key goes with it and no empty list is left
  // behind.
  EXPECT_FALSE(s["hooks"].contains("afterAgentResponse"));

  // A hooks value of the wrong type is replaced by a fresh object with the four events. This is
  // milder than a top-level array, which makes the install fail.
  spit(cursor(), R"({"hooks":[1]})");
  ASSERT_FALSE(install_cursor_hooks(resources, data()));
  EXPECT_EQ(Json::parse(slurp(cursor()))["hooks"].size(), 4u);
}

TEST_F(Providers, OlderInstallWithoutTheNewestEventIsStale) {
  ASSERT_FALSE(install_cursor_hooks(resources, data()));
  std::string text = slurp(cursor());
  // The misspelt name has the same 19 characters, so the file stays valid JSON and only the event
  // goes missing, as in an install made before the event existed.
  text.replace(text.find("afterShellExecution"), 19, "afterShellExecutiox");
  spit(cursor(), text);
  EXPECT_EQ(cursor_hooks_status(data()).state, "stale");

  ASSERT_FALSE(install_kiro_hooks(resources, data()));
  text = slurp(kiro());
  // Only the case of the first letter changes, so the state turns stale only if event names are
  // compared exactly.
  text.replace(text.find("postToolUse"), 11, "PostToolUse");
  spit(kiro(), text);
  EXPECT_EQ(kiro_hooks_status(data()).state, "stale");
}

TEST_F(Providers, SymlinkedSettingsAreWrittenThroughTheLink) {
  std::string real = root + "/dotfiles/settings.json";
  spit(real, R"({"theme":"x"})");
  std::filesystem::create_directories(home + "/.gemini");
  std::filesystem::create_symlink(real, gemini());
  // Writing a new file and renaming it over the link path would replace the link with a plain file
  // and leave the real settings unchanged. The two checks below cover both halves of that.
  ASSERT_FALSE(install_gemini_hooks(resources, data()));
  EXPECT_TRUE(std::filesystem::is_symlink(gemini()));
  EXPECT_TRUE(Json::parse(slurp(real)).contains("hooks"));
}

// --- Grok and Kiro ---

TEST_F(Providers, GrokAndKiroFiles) {
  ASSERT_FALSE(install_grok_hooks(resources, data()));
  ASSERT_FALSE(install_kiro_hooks(resources, data()));
  Json g = Json::parse(slurp(grok()));
  size_t with_matcher = 0;
  // Looks at the first entry of each event, so the count is of events, three out of eight, not of
  // entries.
  for (auto& [k, v] : g["hooks"].items())
    if (v[0].contains("matcher")) ++with_matcher;
  EXPECT_EQ(g["hooks"].size(), 8u);
  EXPECT_EQ(with_matcher, 3u);
  Json k = Json::parse(slurp(kiro()));
  EXPECT_EQ(k["tools"], Json::array({"*"}));
  EXPECT_EQ(k["name"], "tavik");
  EXPECT_EQ(k["hooks"]["preToolUse"][0]["timeout_ms"], 5000);
}

TEST_F(Providers, GrokOldLayoutIsStaleAndSessionStartIsTheFallbackKey) {
  std::string cmd = "env TAVIK_AGENT_KIND=grok TAVIK_HOOK_EVENT=x " + scripts() + "/on-stop.sh PostToolUseFailure";
  std::string error;
  // The scripts are put in place first, so that the states below depend on the settings file and
  // not on missing scripts.
  ASSERT_TRUE(sync_hook_scripts(resources, data(), &error)) << error;
  // Here the command sits directly in the event's entry, without the nested hooks list, and there
  // is no SessionStart key.
  spit(grok(), Json{{"hooks", {{"UserPromptSubmit", Json::array({Json{{"command", cmd}}})}}}}.dump());
  EXPECT_EQ(grok_hooks_status(data()).state, "stale");
  // The hooks list is empty and the command stands under the arbitrary key "c", yet the state is
  // current: the check cannot be relying on a "command" key in the nested list.
  spit(grok(), Json{{"hooks", {{"SessionStart", Json::array({Json{{"hooks", Json::array()}, {"c", cmd}}})}}}}.dump());
  EXPECT_EQ(grok_hooks_status(data()).state, "current");
}

TEST_F(Providers, DebugModeUsesItsOwnFiles) {
  ASSERT_FALSE(install_grok_hooks(resources, data()));
  std::string normal = slurp(grok());
  ::setenv("TAVIK_DEBUG", "1", 1);
  // The normal file is still there, but debug mode looks for its own and finds none.
  EXPECT_EQ(grok_hooks_status(data()).state, "none");
  ASSERT_FALSE(install_grok_hooks(resources, data()));
  ASSERT_FALSE(install_kiro_hooks(resources, data()));
  EXPECT_TRUE(exists(home + "/.grok/hooks/tavik-debug.json"));
  EXPECT_TRUE(exists(home + "/.kiro/agents/tavik-debug.json"));
  EXPECT_FALSE(exists(kiro()));
  // The debug install must leave the normal file byte for byte as it was, so both can exist side
  // by side.
  EXPECT_EQ(slurp(grok()), normal);
  EXPECT_EQ(grok_hooks_status(data()).state, "current");
}

}  // namespace
}  // namespace tavik

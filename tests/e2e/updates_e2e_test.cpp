// Start-up offers and updates in the real program: the agent-hooks offer and
// its install, and an update from a loopback feed with a certificate
// authority of the test's own, installed over a copy of the program, which
// then restarts into the new build after the quit questions.
#include "e2e/harness.h"
#include "support/minisign_signer.h"
#include "updates/tls_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string temp_dir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// The centre of the first element matching `selector` whose text is `text`.
std::pair<int, int> centre_of(const std::string& selector, const std::string& text) {
  json c = json::parse(eval("const e = [...document.querySelectorAll(" + js_string(selector) + ")]"
                            ".find(x => x.textContent === " + js_string(text) + "); if (!e) return 'null';"
                            "const r = e.getBoundingClientRect();"
                            "return JSON.stringify([Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)])"),
                       nullptr, false);
  if (!c.is_array()) return {-1, -1};
  return {c[0].get<int>(), c[1].get<int>()};
}

// Lets the web view paint what the page just changed before a screenshot.
void settle() { eval("await new Promise(r => setTimeout(r, 1500)); await new Promise(r => requestAnimationFrame(r)); return 1"); }

// A real pointer click on a button of the page.
bool click_button(const Display& display, const std::string& window, const std::string& selector,
                  const std::string& text) {
  auto at = centre_of(selector, text);
  if (at.first < 0) return false;
  display.x("xdotool mousemove --window " + window + " " + std::to_string(at.first) + " " + std::to_string(at.second) +
            " click 1");
  return true;
}

TEST(UpdatesE2E, TheStartUpToastOffersAgentHooksAndItsButtonInstallsThem) {
  Display display;
  std::string home = temp_dir("tavik-e2e-home");
  fs::create_directories(home + "/.gemini");  // an agent is present on this machine, no hooks yet
  // Claude Code's hooks install through its own tool: a stand-in that agrees.
  fs::create_directories(home + "/.local/bin");
  std::ofstream(home + "/.local/bin/claude") << "#!/bin/sh\nexit 0\n";
  ::chmod((home + "/.local/bin/claude").c_str(), 0755);
  Tavik app(display, {{"HOME", home}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  std::string window = the_window(display, app);
  ASSERT_FALSE(window.empty());

  // The window has the program's icon.
  std::string icon = display.x("xprop -id " + window + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon;

  ASSERT_EQ(wait_for(text_of(".toast-title"), "Enable agent status", std::chrono::seconds(20)), "Enable agent status");
  std::string body = eval(text_of(".toast-body"));
  EXPECT_TRUE(body.starts_with("Install Tavik hooks for your coding agents")) << body;
  EXPECT_TRUE(body.ends_with(")")) << body;  // the count of agents without hooks
  EXPECT_EQ(eval("return [...document.querySelectorAll('.toast-action')].map(b => b.textContent).join('|')"),
            "Not now|Install");
  settle();
  EXPECT_TRUE(display.screenshot(screenshot_path("updates-hooks-offer.png")));

  json before = json::parse(eval("return JSON.stringify(await window.__TAVIK__.invoke('agent_hooks_status'))"), nullptr,
                            false);
  ASSERT_TRUE(before.is_object()) << before;
  EXPECT_EQ(before["state"], "none");

  ASSERT_TRUE(click_button(display, window, ".toast-action", "Install"));
  ASSERT_EQ(wait_for(text_of(".toast-title"), "Agent hooks installed", std::chrono::seconds(20)),
            "Agent hooks installed")
      << app.stderr_text();
  json after = json::parse(eval("return JSON.stringify(await window.__TAVIK__.invoke('agent_hooks_status'))"), nullptr,
                           false);
  ASSERT_TRUE(after.is_object()) << after;
  EXPECT_EQ(after["state"], "current") << after;
  bool gemini_current = false;
  for (const auto& a : after["agents"])
    if (a["kind"] == "gemini") gemini_current = a["state"] == "current";
  EXPECT_TRUE(gemini_current) << after;
  EXPECT_NE(slurp(home + "/.gemini/settings.json").find("TAVIK_HOOK_EVENT"), std::string::npos);
  fs::remove_all(home);
}

// A broken keybindings.json is told once; the start-up offer waits behind
// that notice instead of taking its place.
TEST(UpdatesE2E, ABrokenKeybindingsFileIsToldThoughTheHooksOfferShowsAtStartUp) {
  Display display;
  std::string home = temp_dir("tavik-e2e-home");
  fs::create_directories(home + "/.gemini");  // an agent without hooks: the offer shows
  fs::create_directories(home + "/.tavik");
  std::ofstream(home + "/.tavik/keybindings.json") << "[{\"key\": \"ctrl+k\",";
  Tavik app(display, {{"HOME", home}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  std::string window = the_window(display, app);
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(wait_for(text_of(".toast-title"), "Couldn't parse keybindings.json", std::chrono::seconds(20)),
            "Couldn't parse keybindings.json");
  settle();
  EXPECT_TRUE(display.screenshot(screenshot_path("updates-keybindings-error-first.png")));
  ASSERT_TRUE(click_button(display, window, ".toast-action", "Dismiss"));
  EXPECT_EQ(wait_for(text_of(".toast-title"), "Enable agent status", std::chrono::seconds(20)), "Enable agent status");
  fs::remove_all(home);
}

TEST(UpdatesE2E, CheckForUpdatesInstallsTheUpdateAndRestartsIntoTheNewBuildAfterTheQuitQuestions) {
  std::string dir = temp_dir("tavik-e2e-update");
  tavik::testing::TestPki pki;
  ASSERT_TRUE(tavik::testing::make_test_pki(dir, "feed", &pki));
  tavik::testing::TlsServer server(pki.server_cert, pki.server_key);
  tavik::testing::MinisignKey key;

  // The copy of the program that gets updated, and the new build: a program
  // that leaves a mark and runs the program again (NEW_BUILD_THEN).
  fs::create_directories(dir + "/app");
  const std::string program = dir + "/app/tavik";
  fs::copy_file(binary_path(), program);
  ::chmod(program.c_str(), 0755);
  const std::string marker = dir + "/restarted";
  const std::string new_build = slurp(std::string(TAVIK_BINARY_DIR) + "/update_new_build");
  // At first the package only drips: the download ends at its deadline.
  server.set("/pkg/tavik-2.1.0", tavik::testing::Route{.body = new_build, .drip_ms = 20});
  server.set("/updates/tavik/latest.json",
             tavik::testing::Route{200, R"({"version":"2.1.0","notes":"New","pub_date":"2026-12-01T10:00:00Z",)"
                                        R"("platforms":{"linux-x86_64":{"url":")" + server.url("/pkg/tavik-2.1.0") +
                                        R"(","signature":")" + key.release_signature_b64(new_build, "2.1.0") +
                                        R"("}}})"});

  Display display;
  std::string home = temp_dir("tavik-e2e-home");
  // The debug profile: no check of its own at start-up, and the hooks offer
  // already dismissed, so the window starts without a toast.
  fs::create_directories(home + "/.tavik-debug");
  std::ofstream(home + "/.tavik-debug/dismissed.json") << R"(["agent-hooks"])";
  Tavik app(display,
            {{"HOME", home}, {"TAVIK_DEBUG", "1"}, {"TAVIK_UPDATE_ENDPOINT", server.url("/updates/tavik/latest.json")},
             {"TAVIK_UPDATE_CA", pki.ca_cert}, {"TAVIK_UPDATE_PUBKEY", key.public_b64()},
             {"TAVIK_UPDATE_DEADLINE", "3"}, {"MARKER", marker}, {"NEW_BUILD_THEN", binary_path()}},
            program);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const int pid = app.pid();
  std::string window = the_window(display, app);
  ASSERT_FALSE(window.empty());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(server.hits("/updates/tavik/latest.json"), 0);
  EXPECT_EQ(eval(text_of(".toast-title")), "none") << app.stderr_text();

  // A busy terminal, so the restart has something to ask about.
  focus_window(display, window);
  display.x("xdotool type --delay 30 'sleep 600'");
  display.x("xdotool key Return");
  ASSERT_TRUE(eventually([] {
    return eval("return (await window.__TAVIK__.invoke('list_busy_terminals', {all: true})).length") == "1";
  })) << app.stderr_text();

  // The menu item runs this command by name.
  eval("window.__tavik.commands.execute('updater.check'); return 1");
  ASSERT_EQ(wait_for(text_of(".toast-title"), "Update available", std::chrono::seconds(20)), "Update available")
      << app.stderr_text();
  EXPECT_EQ(server.hits("/updates/tavik/latest.json"), 1);
  settle();
  EXPECT_TRUE(display.screenshot(screenshot_path("updates-update-offer.png")));

  // The dripping download fails with a message, and a later check and
  // install may start again.
  ASSERT_TRUE(click_button(display, window, ".toast-action", "Restart to update"));
  ASSERT_EQ(wait_for(text_of(".toast-title"), "The update couldn't be installed", std::chrono::seconds(20)),
            "The update couldn't be installed")
      << app.stderr_text();
  EXPECT_NE(eval(text_of(".toast-body")).find("did not finish in time"), std::string::npos);
  settle();
  EXPECT_TRUE(display.screenshot(screenshot_path("updates-download-deadline.png")));
  EXPECT_EQ(slurp(program), slurp(binary_path()));
  // An error stays until it is read: the next offer would wait behind it.
  ASSERT_TRUE(click_button(display, window, ".toast-action", "Dismiss"));
  ASSERT_EQ(wait_for(text_of(".toast-title"), "none", std::chrono::seconds(5)), "none");
  server.set("/pkg/tavik-2.1.0", tavik::testing::Route{200, new_build});
  eval("window.__tavik.commands.execute('updater.check'); return 1");
  ASSERT_EQ(wait_for(text_of(".toast-title"), "Update available", std::chrono::seconds(20)), "Update available")
      << app.stderr_text();
  EXPECT_EQ(server.hits("/updates/tavik/latest.json"), 2);

  ASSERT_TRUE(click_button(display, window, ".toast-action", "Restart to update"));
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Restart Tavik to update?", std::chrono::seconds(20)),
            "Restart Tavik to update?")
      << app.stderr_text();
  EXPECT_NE(eval(text_of(".confirm-body")).find("sleep"), std::string::npos);
  settle();
  EXPECT_TRUE(display.screenshot(screenshot_path("updates-restart-question.png")));
  // Installed before the question: the copy is already the new build.
  EXPECT_EQ(slurp(program), new_build);
  struct stat st{};
  ::stat(program.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Cancel: the program keeps running, with its session.
  ASSERT_TRUE(click_button(display, window, ".confirm-buttons button", "Cancel"));
  ASSERT_EQ(wait_for(text_of(".toast-title"), "Update installed"), "Update installed");
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(fs::exists(marker));

  ASSERT_TRUE(click_button(display, window, ".toast-action", "Restart to update"));
  ASSERT_EQ(wait_for(text_of(".confirm-title"), "Restart Tavik to update?"), "Restart Tavik to update?");
  ASSERT_TRUE(click_button(display, window, ".confirm-buttons button", "Restart"));

  // The same process re-executes the installed path: the new build runs.
  ASSERT_TRUE(eventually([&] { return slurp(marker) == "new build " + program + "\n"; }, std::chrono::seconds(20)))
      << app.stderr_text();
  EXPECT_EQ(app.pid(), pid);
  ASSERT_TRUE(eventually(
      [&] {
        std::string log = app.stderr_text();
        size_t first = log.find("page-load Finished main");
        return first != std::string::npos && log.find("page-load Finished main", first + 1) != std::string::npos;
      },
      std::chrono::seconds(30)))
      << app.stderr_text();
  ASSERT_EQ(wait_for("return String(window.__tavik !== undefined)", "true", std::chrono::seconds(20)), "true");
  EXPECT_EQ(server.hits("/pkg/tavik-2.1.0"), 2);
  EXPECT_TRUE(app.running());
  settle();
  EXPECT_TRUE(display.screenshot(screenshot_path("updates-after-restart.png")));
  fs::remove_all(home);
  fs::remove_all(dir);
}

}  // namespace

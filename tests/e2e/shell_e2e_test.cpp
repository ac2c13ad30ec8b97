// The application shell as a user's program sees it: a real window under
// Xvfb, the page loaded from the embedded assets, commands answered.
#include "e2e/one_window_suite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

using namespace tavik::e2e;
using nlohmann::json;

namespace {

// Passing the class to its own base lets the base call the static environment() without a virtual
// function. Tests that end the process don't use this suite but build their own display and
// application.
class ShellE2E : public OneWindowSuite<ShellE2E, false> {
 public:
  // A system that prefers dark: the page's automatic theme is then dark-plus,
  // whose surface is the window's own #171717.
  static std::map<std::string, std::string> environment() { return {{"GTK_THEME", "Adwaita:dark"}}; }
};

}  // namespace

TEST_F(ShellE2E, MainWindowIsListedWithItsSize) {
  // The probe answers as text, so this compares the exact JSON and would also fail on a second
  // window.
  EXPECT_EQ(probe("{\"windows\":1}"), "[{\"label\":\"main\"}]");
  auto bounds = json::parse(probe("{\"bounds\":\"main\"}"));
  EXPECT_EQ(bounds["width"], 1000.0);
  EXPECT_EQ(bounds["height"], 700.0);
}

TEST_F(ShellE2E, StartUpLinesComeInOrder) {
  std::string err = app_->stderr_text();
  // rfind with position 0 can match only at the very start, so no other output may come before
  // this line.
  EXPECT_EQ(err.rfind("[crash-probe] installed\n", 0), 0u) << err;
  auto started = err.find("[tavik] page-load Started main tavik://localhost/index.html");
  auto finished = err.find("[tavik] page-load Finished main tavik://localhost/index.html");
  // Both are checked before the comparison because npos is the largest value: a missing "Finished"
  // line would otherwise count as coming later.
  ASSERT_NE(started, std::string::npos);
  ASSERT_NE(finished, std::string::npos);
  EXPECT_LT(started, finished);
}

TEST_F(ShellE2E, EvaluationAnswersValuesAndErrors) {
  EXPECT_EQ(eval("return 1 + 1"), "2");
  // The script runs as a function body, so an expression without return yields undefined.
  EXPECT_EQ(eval("1 + 1"), "undefined");
  EXPECT_EQ(eval("throw new Error('x')"), "ERR:Error: x");
  EXPECT_EQ(eval("return Array.isArray(window.__tavikErrors)"), "true");
  EXPECT_EQ(probe("{\"label\":\"nope\",\"js\":\"return 1\"}"), "ERR: no window 'nope'");
}

TEST_F(ShellE2E, MarksRecordedByThePageAreListed) {
  // The script awaits the command, so the mark has been recorded before the list is requested.
  eval("await window.__TAVIK__.invoke('probe_mark', {name: 'e2e:mark'}); return 1");
  auto marks = json::parse(probe("{\"marks\":1}"));
  bool found = false;
  // Other marks may be present, so one match is enough. A mark without epochMs reads as null here
  // and simply doesn't match.
  for (auto& m : marks) found |= m["name"] == "e2e:mark" && m["epochMs"].is_number_unsigned();
  EXPECT_TRUE(found) << marks.dump();
}

TEST_F(ShellE2E, CommandErrorsReachThePageAsText) {
  // The rejection is caught inside the page, which keeps the command's own message apart from the
  // "ERR:" text of a failed script. The arguments are pasted in as JavaScript, so {json: 5} needs
  // no quotes around its key.
  auto call = [](const std::string& cmd, const std::string& args) {
    return eval("try { return JSON.stringify(await window.__TAVIK__.invoke('" + cmd + "', " + args +
                ")); } catch (e) { return 'rejected: ' + e; }");
  };
  EXPECT_EQ(call("nope", "{}"), "rejected: Command nope not found");
  EXPECT_EQ(call("get_user_keybindings", "{}"), "{\"json\":null}");
  EXPECT_EQ(call("set_window_appearance", "{}"),
            "rejected: invalid args `appearance` for command `set_window_appearance`: command set_window_appearance "
            "missing required key appearance");
  EXPECT_EQ(call("set_user_keybindings", "{json: 5}"),
            "rejected: invalid args `json` for command `set_user_keybindings`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(call("open_url", "{url: 'mailto:x'}"), "rejected: only http(s) urls");
  // These two are refused with a different message from the unknown command above.
  EXPECT_EQ(call("plugin:window|minimize", "{}"), "rejected: Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(call("plugin:process|exit", "{}"), "rejected: Command plugin:process|exit not allowed by ACL");
  // Coming last, this also shows that the refused exit left the application and its window alive.
  EXPECT_EQ(call("window_count", "{}"), "1");
}

TEST_F(ShellE2E, ScreenshotShowsTheDarkWindow) {
  std::string png = app_->home() + "/shot.png";
  ASSERT_TRUE(display_->screenshot(png));
  // The window's area shows the dark surface, also where the page leaves
  // the native panes' backdrop showing through.
  std::string cmd = "convert " + png + " -format '%[fx:int(255*p{990,690}.r)],%[fx:int(255*p{990,690}.g)],%[fx:int(255*p{990,690}.b)]' info:";
  FILE* p = popen(cmd.c_str(), "r");
  // Zeroed, so that a convert without output leaves an empty string and the comparison fails.
  char buf[128] = {};
  fgets(buf, sizeof buf, p);
  pclose(p);
  std::string pixel = buf;
  // ImageMagick gives channels from 0 to 1, hence the factor 255 above; hexadecimal 17 is 23.
  EXPECT_EQ(pixel, "23,23,23");
}

TEST(ShellE2EClose, SystemCloseAsksThePageAndWindowCloseEndsTheProcess) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // The listener must be in place before the close is requested, or the event would be missed.
  eval("window.__got = []; await window.__TAVIK__.event.listen('app/close-request', e => window.__got.push(e.payload)); "
       "return 1");
  // A running command makes the page ask instead of closing at once, so the
  // window is still there to be closed below.
  for (int i = 0; i < 100; i++) {
    // Answers "0" until a pane has the focus, then types the command once, guarded by __typed, and
    // counts busy terminals. Repeated up to 100 times with pauses of 100 milliseconds.
    std::string busy = eval(
        "const id = window.__tavik && window.__tavik.layout.focusedPaneId; if (!id) return '0'; "
        "if (!window.__typed) { window.__typed = true; await window.__tavik.runtime.commands.ptyWrite({id, data: 'sleep 100\\r'}); } "
        "return String((await window.__TAVIK__.invoke('list_busy_terminals', {all: null})).length)");
    if (busy == "1") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(probe("{\"close\":\"main\"}"), "close: Ok(())");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Exactly one event is expected, and the window is still listed afterwards: the request alone
  // closes nothing.
  EXPECT_EQ(eval("return JSON.stringify(window.__got)"), "[{\"kind\":\"window\"}]");
  EXPECT_EQ(probe("{\"windows\":1}"), "[{\"label\":\"main\"}]");
  // Delayed by 50 milliseconds so that this evaluation can be answered before the process ends.
  eval("setTimeout(() => window.__TAVIK__.invoke('window_close'), 50); return 1");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(ShellE2EClose, AppQuitEndsWithZero) {
  Display display;
  Tavik app(display);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // Quits through the application's own command, with the same delay to let the answer out first.
  eval("setTimeout(() => window.__TAVIK__.invoke('app_quit'), 50); return 1");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(ShellE2EStart, WithoutProbeNothingListensAndNoDisplayFailsWith101) {
  Display display;
  {
    Tavik app(display, {{"TAVIK_PROBE", "true"}});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The text after << is evaluated only on failure, so a passing run never waits for an exit.
    EXPECT_TRUE(app.running()) << "exit " << app.wait_exit(std::chrono::seconds(1)) << "\n" << app.stderr_text();
    // An empty answer means that nobody replied within the second.
    EXPECT_EQ(probe("{\"windows\":1}", std::chrono::seconds(1)), "");
    EXPECT_EQ(app.stderr_text().find("[crash-probe]"), std::string::npos);
  }
  // The first application was destroyed at the end of the block above, so this start stands alone.
  Tavik broken(display, {{"DISPLAY", "<unset>"}, {"TAVIK_PROBE", "<unset>"}});
  EXPECT_EQ(broken.wait_exit(), 101);
}

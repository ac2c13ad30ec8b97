// Pull-request panes against a fake `gh` put on PATH for this test only: a
// script that answers by its arguments from recorded JSON and logs every
// argument list and standard input it was given.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace tavik::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each argument is logged behind its own tab, so a test can match where one argument ends and the
// next begins. The log line is written before the sign-in check and before any answer, so refused
// and held calls show up too. Standard input is read only for the two commands that send a body,
// because cat waits for the end of input. The patterns for pull request 42 must stay above the
// wildcard ones, as the first match wins.
const char* kFakeGh = R"SH(#!/bin/bash
# A stand-in for the GitHub CLI: answers from $FAKE_GH_DIR, logs to its argv.log.
d="$FAKE_GH_DIR"
{ printf 'ARGV'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'; } >> "$d/argv.log"
if [ "$1" = "--version" ]; then echo "gh version 2.0.0 (fake)"; exit 0; fi
if [ "$1 $2" = "pr comment" ] || [ "${!#}" = "body=@-" ]; then
  printf 'STDIN\t%s\n' "$(cat)" >> "$d/argv.log"
fi
if [ "$(cat "$d/mode" 2>/dev/null)" = "signedout" ] && [ "$1" != "auth" ]; then
  echo "To get started with GitHub CLI, please run:  gh auth login" >&2
  exit 4
fi
# The pull request a call names by number (its last argument), if any.
n="${!#}"
case "$n" in *[!0-9]*|"") n="" ;; esac
case "$1 $2" in
  "pr view") if [ -n "$n" ] && [ -f "$d/view-$n.json" ]; then cat "$d/view-$n.json"; else cat "$d/view.json"; fi ;;
  "pr list") cat "$d/list.json" ;;
  "pr comment") echo "https://github.com/o/r/pull/42#issuecomment-2" ;;
  "api repos/{owner}/{repo}/pulls/42/files?per_page=100")
    # Held while the test holds it: a reload whose files are still on their way.
    while [ -f "$d/hold-files" ]; do sleep 0.1; done
    cat "$d/files1.json" "$d/files2.json" ;;
  "api repos/{owner}/{repo}/pulls/"*"/files?per_page=100") echo '[]' ;;
  "api repos/{owner}/{repo}/pulls/42/comments?per_page=100") cat "$d/comments.json" ;;
  "api repos/{owner}/{repo}/pulls/"*"/comments?per_page=100") echo '[]' ;;
  "api --method")
    if [ -f "$d/post-fails" ]; then cat "$d/post-fails" >&2; exit 1; fi
    echo '{"id": 300}' ;;
  "auth login") echo "fake sign-in" ;;
  *) echo "unknown command: $*" >&2; exit 1 ;;
esac
)SH";

// The tests rely on several of these values: 1500 additions are shown as "+1.5k", one finished
// check beside one in progress reads as "Checks running", and headRefOid has to come back as the
// commit_id of a line comment. The onerror handler would set the page title if the raw HTML ever
// became an element.
const char* kView = R"({"number":42,"title":"Faster diff rows","state":"OPEN","isDraft":false,
"body":"## Why\n\nRows were **slow** and `render()` ran twice.\n\n- measured on 5k lines\n- kept the old API\n\n<img src=x onerror=\"document.title='pwned'\"> raw HTML stays text.\n\nSee [the issue](https://example.com/issues/7).",
"author":{"login":"octocat"},"baseRefName":"main","headRefOid":"abc123def","url":"https://example.com/pull/42",
"additions":1500,"deletions":12,"changedFiles":3,"files":[],
"comments":[{"id":"IC_1","author":{"login":"hubot"},"body":"Looks **good** to me.","createdAt":"2026-12-01T10:00:00Z"}],
"statusCheckRollup":[{"__typename":"CheckRun","status":"COMPLETED","conclusion":"SUCCESS"},{"__typename":"CheckRun","status":"IN_PROGRESS","conclusion":""}]})";

const char* kFiles1 = R"([{"filename":"src/rows.ts","status":"modified","additions":3,"deletions":2,"changes":5,
"patch":"@@ -1,6 +1,7 @@ export class Rows {\n import { h } from 'preact';\n-const SIZE = 20; // px\n-function draw(rows: number) {\n+const SIZE = 18; // px\n+function draw(rows: number, from = 0) {\n   return rows * SIZE;\n }\n+export const FIRST = 60;\n \n"}])";
// Neither entry has a patch, so the pane must also list files with no lines to draw. The previous
// name of the second one is what gives the "old → new" path.
const char* kFiles2 = R"([{"filename":"assets/logo.png","status":"added","additions":0,"deletions":0,"changes":0},
{"filename":"docs/rows.md","previous_filename":"docs/old-rows.md","status":"renamed","additions":0,"deletions":0,"changes":0}])";
// The second comment replies to the first through in_reply_to_id and names the same line, so
// together they form one thread with a single "L2" label.
const char* kComments = R"([{"id":201,"user":{"login":"reviewer"},"body":"Why **18**?","created_at":"2026-12-02T09:00:00Z","path":"src/rows.ts","line":2,"side":"RIGHT"},
{"id":202,"user":{"login":"octocat"},"body":"It matches the font.","created_at":"2026-12-02T09:05:00Z","path":"src/rows.ts","line":2,"side":"RIGHT","in_reply_to_id":201}])";

// The temporary stream closes at the end of the statement, so the whole text is in the file when
// this returns. Truncating lets a test replace an answer between two calls of the fake.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// The script returns the words "true" or "false" rather than a boolean, so the same text can be
// compared through eval and wait_for.
std::string exists(const std::string& selector) {
  return "return String(!!document.querySelector(" + js_string(selector) + "))";
}

// The centre of the first element matching `selector`, in window coordinates.
std::pair<int, int> centre_of(const std::string& selector) {
  // The element is scrolled into view before it is measured, because the mouse can only hit what
  // lies inside the window.
  json c = json::parse(eval("const e = document.querySelector(" + js_string(selector) + "); if (!e) return 'null';"
                            "e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                            "return JSON.stringify([Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)])"),
                       nullptr, false);
  // A selector without a match gives null, and an answer that isn't JSON, such as an "ERR:" text,
  // gives a discarded value since parsing is told not to throw. Neither is an array, so both end
  // as {-1, -1}, which click() turns into a failure.
  if (!c.is_array()) return {-1, -1};
  return {c[0].get<int>(), c[1].get<int>()};
}

// A folder of links to every program on PATH but gh.
std::string path_without_gh(const std::string& dir) {
  fs::create_directories(dir);
  for (const char* bin : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(bin, ec)) {
      std::string name = e.path().filename();
      // Leaving out this one name keeps git, the shell and the other tools reachable while gh
      // can't be found.
      if (name == "gh") continue;
      // A name already linked from an earlier directory makes this call fail into ec without
      // throwing, so the first directory wins, just as it would in a PATH search.
      fs::create_symlink(e.path(), fs::path(dir) / name, ec);
    }
  }
  return dir;
}

// There is no SetUp: each test calls start() first, because whether gh can be found has to be
// settled before the application is launched. Every test gets its own folder, repository, display
// and process, so answers swapped by one don't reach another.
class PrE2E : public ::testing::Test {
 protected:
  // Launches the application last, since PATH and FAKE_GH_DIR are handed over in its environment.
  // After that a test steers the fake only through files in gh_dir_, which the script reads anew
  // on each call.
  void start(bool with_gh) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavik-pr-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    gh_dir_ = root_ + "/gh";
    fs::create_directories(gh_dir_ + "/bin");
    write_file(gh_dir_ + "/bin/gh", kFakeGh);
    ::chmod((gh_dir_ + "/bin/gh").c_str(), 0755);
    write_file(gh_dir_ + "/view.json", kView);
    write_file(gh_dir_ + "/files1.json", kFiles1);
    write_file(gh_dir_ + "/files2.json", kFiles2);
    write_file(gh_dir_ + "/comments.json", kComments);
    // With no open pull requests by default, a test that needs a list replaces this file before
    // opening it.
    write_file(gh_dir_ + "/list.json", "[]");
    repo_ = root_ + "/repo";
    // The identity is given on the command line so that the commit works on a machine without git
    // settings. The steps are chained with &&, so the one exit status checked below covers them
    // all.
    std::string setup = "mkdir -p " + repo_ + " && cd " + repo_ +
                        " && git init -q -b main && printf 'x\\n' > rows.ts && git add -A"
                        " && git -c user.email=e2e@tavik -c user.name=e2e commit -qm init && git checkout -q -b feature/rows";
    ASSERT_EQ(std::system(setup.c_str()), 0);
    // The fake's folder comes first and so hides a real gh installed on the machine. Without gh,
    // PATH is nothing but the folder of links.
    std::string path = with_gh ? gh_dir_ + "/bin:" + std::getenv("PATH") : path_without_gh(root_ + "/nogh");
    // The display has to exist before the application, which is constructed with a reference to
    // it.
    display_ = std::make_unique<Display>();
    app_ = std::make_unique<Tavik>(*display_, std::map<std::string, std::string>{{"PATH", path}, {"FAKE_GH_DIR", gh_dir_}});
    ASSERT_TRUE(app_->wait_ready()) << app_->stderr_text();
    ASSERT_TRUE(page_started());
    win_ = the_window(*display_, *app_);
    ASSERT_FALSE(win_.empty());
    display_->x("xdotool windowsize " + win_ + " 1600 900");
    // The page learns of the new size some time after the window changes; coordinates measured
    // before that would be off.
    eventually([] { return eval("return String(window.innerWidth)") == "1600"; });
    // The terminal moves into the repository, on its branch.
    type_in_terminal("cd " + repo_ + "\r");
    // The button is every test's way in, so its appearance marks the end of the setup. The wait is
    // long because the shell has to start and run the cd first.
    ASSERT_EQ(wait_for(exists(".status-pr"), "true", std::chrono::seconds(20)), "true");
  }
  // The application goes before the display it draws on. Both resets are harmless when start()
  // stopped before creating them.
  void TearDown() override {
    app_.reset();
    display_.reset();
  }
  // Sends a real mouse click through the X server instead of a DOM event, so an element covered by
  // another one would not receive it.
  void click(const std::string& selector) {
    auto at = centre_of(selector);
    ASSERT_GE(at.first, 0) << selector;
    display_->x("xdotool mousemove --window " + win_ + " " + std::to_string(at.first) + " " + std::to_string(at.second) +
                " click 1");
  }
  // Reads the file again on each call, which lets a polling lambda see lines the fake has added
  // since.
  std::string log() const { return slurp(gh_dir_ + "/argv.log"); }

  std::string root_, gh_dir_, repo_, win_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Tavik> app_;
};

// The UTF-8 bytes of the minus sign U+2212, which the deletion counts use in place of an ASCII
// hyphen.
const std::string kMinus = "\xE2\x88\x92";

// Lets a theme change reach the screen: two frames, then a pause for a busy machine.
const std::string kSettle =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "await new Promise(r => setTimeout(r, 1500)); return 1";

}  // namespace

TEST_F(PrE2E, ThePrButtonOpensThePaneWithItsConversationAndBothDiffModes) {
  start(true);
  click(".status-pr");
  ASSERT_EQ(wait_for(text_of(".pr-title"), "#42 Faster diff rows"), "#42 Faster diff rows") << app_->stderr_text();
  EXPECT_EQ(wait_for(text_of(".pr-pane ~ .pane-statusbar .status-pr-state"), "#42 · open"), "#42 · open");
  // One check has succeeded and one is still running; the running one decides the label.
  EXPECT_EQ(eval("return document.querySelector('.pr-header .pr-checks').getAttribute('aria-label')"), "Checks running");
  EXPECT_EQ(eval(text_of(".pr-header .diff-counts")), "+1.5k " + kMinus + "12");
  EXPECT_EQ(wait_for("return String([...document.querySelectorAll('.pane-title')].some(t => t.textContent === '#42 Faster diff rows'))",
                     "true"),
            "true");

  // Changes first: the files over two pages, the review thread under its line.
  EXPECT_EQ(wait_for("return [...document.querySelectorAll('.diff-path')].map(e => e.textContent).join('|')",
                     "src/rows.ts|assets/logo.png|docs/old-rows.md → docs/rows.md"),
            "src/rows.ts|assets/logo.png|docs/old-rows.md → docs/rows.md");
  // The comment's source is "Why **18**?", so text without asterisks shows that the Markdown was
  // rendered.
  EXPECT_EQ(wait_for(text_of(".diff-after .pr-comment .md"), "Why 18?"), "Why 18?");
  click(".diff-modes .pr-btn:first-child");
  EXPECT_EQ(wait_for(exists(".diff-unified.is-add mark.diff-mark"), "true"), "true");
  eval(kSettle);
  EXPECT_TRUE(display_->screenshot(screenshot_path("pr-unified-diff.png")));
  click(".diff-modes .pr-btn:last-child");
  EXPECT_EQ(wait_for(exists(".diff-split .diff-side.is-del mark.diff-mark"), "true"), "true");
  // Just the changed number is marked, not the whole line.
  EXPECT_EQ(eval(text_of(".diff-split .diff-side.is-add mark.diff-mark")), "18");
  EXPECT_EQ(eval(exists(".diff-split .tok-kw")), "true");
  for (const std::string theme : {"dark-plus", "light-plus"}) {
    eval("window.__tavik.commands.execute('theme.set." + theme + "'); return 1");
    // Waits for the theme id on the root element, so that the settling pause starts only after the
    // switch has been made.
    ASSERT_EQ(wait_for("return document.documentElement.dataset.themeId", theme), theme);
    // kSettle ends in a return statement, so anything to be run with it has to stand in front.
    eval("document.querySelector('.pr-scroll').scrollTop = 0; " + kSettle);
    EXPECT_TRUE(display_->screenshot(screenshot_path("pr-split-diff-" + theme + ".png")));
  }

  // The Conversation tab: Markdown drawn, raw HTML as its text.
  click(".pr-tab:last-child");
  EXPECT_EQ(wait_for(text_of(".pr-description h2"), "Why"), "Why");
  EXPECT_EQ(eval(text_of(".pr-description strong")), "slow");
  EXPECT_EQ(eval(exists(".pr-description img")), "false");
  // Together with the missing img element above, this shows the tag was kept as text and not
  // merely dropped.
  EXPECT_NE(eval(text_of(".pr-description")).find("<img src=x onerror="), std::string::npos);
  EXPECT_EQ(eval("return [...document.querySelectorAll('.pr-review-lineno')].map(e => e.textContent).join('|')"), "L2");
  for (const std::string theme : {"dark-plus", "light-plus"}) {
    eval("window.__tavik.commands.execute('theme.set." + theme + "'); return 1");
    ASSERT_EQ(wait_for("return document.documentElement.dataset.themeId", theme), theme);
    eval(kSettle);
    EXPECT_TRUE(display_->screenshot(screenshot_path("pr-conversation-" + theme + ".png")));
  }
  // Checked last, after the description has been drawn and shown in both themes, so the handler
  // would have had time to run.
  EXPECT_NE(eval("return document.title"), "pwned");

  // The button again focuses the pane instead of opening another.
  click(".status-pr");
  EXPECT_EQ(wait_for("return String(document.querySelectorAll('.pr-pane').length)", "1"), "1");
}

TEST_F(PrE2E, ALineCommentPostsTheExactArgumentsWithTheBodyOnStandardInput) {
  start(true);
  click(".status-pr");
  ASSERT_EQ(wait_for(exists(".diff-split, .diff-unified"), "true"), "true") << app_->stderr_text();
  click(".diff-modes .pr-btn:first-child");
  // The added line "const SIZE = 18; // px" is new line 2.
  std::string row = ".diff-unified.is-add";
  ASSERT_EQ(wait_for(exists(row), "true"), "true");
  eval("document.querySelector('" + row + " .diff-add-btn').style.opacity = 1; return 1");
  click(row + " .diff-add-btn");
  // xdotool types into whatever has the focus, so the keys must wait until the composer holds it.
  ASSERT_EQ(wait_for("return String(document.activeElement && document.activeElement.closest('.diff-composer') !== null)", "true"),
            "true");
  display_->x("xdotool type --delay 20 'Why not 16?'");
  display_->x("xdotool key ctrl+Return");
  // The composer closes once gh has accepted the comment, and the fake logs before it answers, so
  // the log can be read right away.
  ASSERT_EQ(wait_for(exists(".diff-composer"), "false"), "false");
  // With gh, -F sends 2 as a number and reads "@-" from standard input, while -f sends its value
  // as plain text. The body therefore never appears among the arguments.
  std::string want =
      "ARGV\tapi\t--method\tPOST\trepos/{owner}/{repo}/pulls/42/comments\t-f\tcommit_id=abc123def\t-f\tpath=src/rows.ts"
      "\t-F\tline=2\t-f\tside=RIGHT\t-F\tbody=@-\nSTDIN\tWhy not 16?\n";
  EXPECT_NE(log().find(want), std::string::npos) << log();

  // The pull request's own composer on the Conversation tab.
  click(".pr-tab:last-child");
  ASSERT_EQ(wait_for(exists(".pr-composer textarea"), "true"), "true");
  click(".pr-composer textarea");
  display_->x("xdotool type --delay 20 'Ship it'");
  display_->x("xdotool key ctrl+Return");
  // Nothing on the page is awaited first here, so the log itself is polled until the call turns
  // up.
  EXPECT_TRUE(eventually([&] {
    return log().find("ARGV\tpr\tcomment\t--body-file\t-\t--\t42\nSTDIN\tShip it\n") != std::string::npos;
  })) << log();
  EXPECT_EQ(wait_for("return document.querySelector('.pr-composer textarea').value", ""), "");
}

TEST_F(PrE2E, NotSignedInShowsTheSignInToastWhoseButtonRunsGhAuthLoginInANewTerminal) {
  start(true);
  // Written after start(), so the switch takes effect with the first call the button causes. The
  // script exempts "auth" from this mode, which is what lets the sign-in below succeed.
  write_file(gh_dir_ + "/mode", "signedout");
  click(".status-pr");
  ASSERT_EQ(wait_for(text_of(".toast-title"), "Sign in to GitHub"), "Sign in to GitHub") << app_->stderr_text();
  EXPECT_NE(eval(text_of(".pr-error")).find("gh auth login"), std::string::npos);
  click(".toast .toast-action.primary");
  // The newline right after "login" rules out further arguments. The longer limit allows for a new
  // terminal and its shell to start.
  EXPECT_TRUE(eventually([&] { return log().find("ARGV\tauth\tlogin\n") != std::string::npos; }, std::chrono::seconds(20)))
      << log();
}

TEST_F(PrE2E, WithoutGhThePrButtonOffersToInstallIt) {
  start(false);
  click(".status-pr");
  ASSERT_EQ(wait_for(text_of(".toast-title"), "GitHub CLI isn't installed"), "GitHub CLI isn't installed");
  // The toast has already appeared by now, so a pane opened along with it would be found.
  EXPECT_EQ(eval(exists(".pr-pane")), "false");
  eval(kSettle);
  EXPECT_TRUE(display_->screenshot(screenshot_path("pr-install-offer.png")));
}

namespace {

// A view answer for pull request `n`, its title and body given.
std::string view_of(int n, const std::string& title, const std::string& body, const std::string& sha = "abc123def") {
  // Starts from the recorded view, so checks, counts and comments stay the same and only the four
  // fields below differ.
  json v = json::parse(kView);
  v["number"] = n;
  v["title"] = title;
  v["body"] = body;
  v["headRefOid"] = sha;
  return v.dump();
}

}  // namespace

TEST_F(PrE2E, TwoForksProposingTheSameBranchNameOpenTwoPanesEachItsOwnPullRequest) {
  start(true);
  json fork = json::array();
  for (auto [n, who] : {std::pair{7, "ann"}, std::pair{9, "bob"}}) {
    // Both entries carry the same headRefName, so the branch name can't tell them apart and only
    // the number can.
    fork.push_back({{"number", n}, {"title", std::string("Fix from ") + who}, {"headRefName", "fix"}, {"isDraft", false},
                    {"author", {{"login", who}}}});
  }
  write_file(gh_dir_ + "/list.json", fork.dump());
  write_file(gh_dir_ + "/view-7.json", view_of(7, "Fix from ann", "Plain."));
  // Bob's description nests quotes 10,000 deep.
  write_file(gh_dir_ + "/view-9.json", view_of(9, "Fix from bob", std::string(10000, '>') + " deepest"));

  // Opens the list and waits for both rows before pressing keys, which would otherwise reach an
  // unfilled palette. #7 is listed first, so "Return" takes it and "Down Return" takes #9.
  auto pick = [&](const std::string& keys) {
    eval("window.__tavik.commands.execute('pr.list'); return 1");
    ASSERT_EQ(wait_for("return String(document.querySelectorAll('.palette-row').length)", "2"), "2") << log();
    display_->x("xdotool key " + keys);
  };
  pick("Down Return");
  ASSERT_EQ(wait_for(text_of(".pr-title"), "#9 Fix from bob"), "#9 Fix from bob") << log();
  pick("Return");
  // Sorted, so the result doesn't depend on where the second pane was placed.
  const std::string titles = "return [...document.querySelectorAll('.pr-title')].map(e => e.textContent).sort().join('|')";
  EXPECT_EQ(wait_for(titles, "#7 Fix from ann|#9 Fix from bob"), "#7 Fix from ann|#9 Fix from bob");
  // Picking #9 again focuses its pane.
  pick("Down Return");
  EXPECT_EQ(wait_for("const f = document.querySelector('.pane.is-focused .pr-title'); return f ? f.textContent : 'none'",
                     "#9 Fix from bob"),
            "#9 Fix from bob");
  EXPECT_EQ(eval("return String(document.querySelectorAll('.pr-pane').length)"), "2");
  // The number is the last argument, after the "--" that ends the options, and it is also what the
  // fake chooses view-7.json or view-9.json by. The branch name "fix" must never stand in that
  // place.
  EXPECT_NE(log().find("\t--\t7\n"), std::string::npos) << log();
  EXPECT_NE(log().find("\t--\t9\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("\t--\tfix\n"), std::string::npos) << log();

  // The quotes nested past what is drawn show as text; the window goes on working.
  click(".pane.is-focused .pr-tab:last-child");
  // Finding the innermost word proves that the text beyond the deepest drawn quote was not lost.
  EXPECT_EQ(wait_for("const d = document.querySelector('.pane.is-focused .pr-description');"
                     "return String(!!d && d.textContent.includes('deepest'))",
                     "true"),
            "true");
  EXPECT_EQ(eval(exists(".pane-failed")), "false");
  eval(kSettle);
  EXPECT_TRUE(display_->screenshot(screenshot_path("pr-two-forks.png")));
}

TEST_F(PrE2E, SplitRowsOfLongLinesScrollEachOnceAndALineCommentKeepsTheDiffItWasWrittenOn) {
  start(true);
  // A file whose every third line is far wider than half the window.
  std::string patch = "@@ -1,200 +1,300 @@\n";
  for (int i = 1; i <= 300; ++i) {
    std::string text = "const line" + std::to_string(i) + " = " + (i % 3 == 0 ? std::string(600, 'x') : "1") + ";";
    patch += (i % 3 == 1 ? "+" : " ") + text + "\n";
  }
  json longFile = {{"filename", "src/long.ts"}, {"status", "modified"}, {"additions", 100}, {"deletions", 0}, {"changes", 100},
                   {"patch", patch}};
  // Takes the place of the image and the renamed file, so the pane lists rows.ts and this long
  // file.
  write_file(gh_dir_ + "/files2.json", json::array({longFile}).dump());
  click(".status-pr");
  ASSERT_EQ(wait_for(exists(".diff-file[data-path='src/long.ts'] .diff-row"), "true"), "true") << app_->stderr_text();
  click(".diff-modes .pr-btn:last-child");
  ASSERT_EQ(wait_for(exists(".diff-file[data-path='src/long.ts'] .diff-split"), "true"), "true");

  // Scrolled through step by step, every row shows, always at the same place, one row height below the one before.
  const std::string walk = R"JS(
    const sc = document.querySelector('.pr-scroll');
    const file = document.querySelector(".diff-file[data-path='src/long.ts']");
    const inner = file.querySelector('.diff-rows-inner');
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const seen = new Map(); const heights = new Set(); let moved = 0;
    const view = sc.getBoundingClientRect();
    const start = inner.getBoundingClientRect().top - view.top + sc.scrollTop - 50;
    const end = start + inner.getBoundingClientRect().height + 100;
    for (let y = start; y <= end; y += 97) {
      sc.scrollTop = y;
      await frames();
      const base = inner.getBoundingClientRect().top;
      for (const row of inner.querySelectorAll('.diff-split')) {
        const r = row.getBoundingClientRect();
        if (r.bottom <= view.top || r.top >= view.bottom) continue;
        const key = row.lastElementChild.querySelector('.diff-num').textContent;
        const at = Math.round(r.top - base);
        if (seen.has(key) && Math.abs(seen.get(key) - at) > 1) moved++;
        if (!seen.has(key)) seen.set(key, at);
        heights.add(Math.round(r.height));
      }
    }
    const tops = [...seen].sort((a, b) => Number(a[0]) - Number(b[0])).map((e) => e[1]);
    let gaps = 0;
    for (let i = 1; i < tops.length; i++) if (Math.abs(tops[i] - tops[i - 1] - 18) > 1) gaps++;
    const rows = file.querySelector('.diff-rows');
    return JSON.stringify({ rows: seen.size, moved, gaps, heights: [...heights], sideways: rows.scrollWidth > rows.clientWidth });
  )JS";
  // The walk records each row's offset from the top of the list by its new line number. "moved"
  // counts rows later seen more than one pixel away from that offset, and "gaps" counts neighbours
  // whose tops are not 18 pixels apart. A row never drawn would lower the 300, and one drawn at
  // the wrong height would add to "heights".
  EXPECT_EQ(eval(walk), R"({"rows":300,"moved":0,"gaps":0,"heights":[18],"sideways":true})");
  eval("document.querySelector(\".diff-file[data-path='src/long.ts'] .diff-rows\").scrollLeft = 4000;" + kSettle);
  EXPECT_TRUE(display_->screenshot(screenshot_path("pr-split-long-lines.png")));

  // A comment gh refuses: its reason beside the box, the text kept.
  eval("document.querySelector('.pr-scroll').scrollTop = 0; return 1");
  std::string row = ".diff-file[data-path='src/rows.ts'] .diff-side.is-add";
  // The first file was let go while far below the view: it draws again once back in it.
  ASSERT_EQ(wait_for(exists(row + " .diff-add-btn"), "true"), "true");
  // The selector holds single quotes around the path, so the script's own string needs double
  // ones.
  eval("document.querySelector(\"" + row + " .diff-add-btn\").style.opacity = 1; return 1");
  click(row + " .diff-add-btn");
  ASSERT_EQ(wait_for("return String(!!document.activeElement && !!document.activeElement.closest('.diff-composer'))", "true"),
            "true");
  display_->x("xdotool type --delay 20 'Why not 16?'");
  // Has to exist before the comment is sent: the fake prints this file to its error output and
  // exits with 1 instead of answering.
  write_file(gh_dir_ + "/post-fails", "HTTP 422: Validation Failed (pull_request_review_thread.line)\n");
  display_->x("xdotool key ctrl+Return");
  EXPECT_EQ(wait_for(text_of(".diff-composer-error"), "HTTP 422: Validation Failed (pull_request_review_thread.line)"),
            "HTTP 422: Validation Failed (pull_request_review_thread.line)");
  EXPECT_EQ(eval("return document.querySelector('.diff-composer textarea').value"), "Why not 16?");
  eval(kSettle);
  EXPECT_TRUE(display_->screenshot(screenshot_path("pr-line-comment-refused.png")));

  // A push lands: the pull request reloads with its new head while its files are still on their way.
  fs::remove(gh_dir_ + "/post-fails");
  // Both files must be in place before the refresh. The view then answers at once with the new
  // head, while the file list waits, leaving the old diff on the screen.
  write_file(gh_dir_ + "/hold-files", "");
  write_file(gh_dir_ + "/view.json", view_of(42, "Faster diff rows", "Moved.", "fff000new"));
  click(".pr-refresh");
  // Counts the requests for the file list so far. The fake logs a call before it starts waiting,
  // so a held request is counted as well.
  auto files_asked = [&] {
    std::string l = log();
    size_t n = 0;
    for (size_t at = l.find("pulls/42/files"); at != std::string::npos; at = l.find("pulls/42/files", at + 1)) ++n;
    return n;
  };
  // The first request came from opening the pane, so a second one means the reload is under way.
  ASSERT_TRUE(eventually([&] { return files_asked() >= 2; })) << log();
  // The refresh button was clicked last, so the box needs the focus back before the key press. Its
  // text is still the refused comment.
  click(".diff-composer textarea");
  display_->x("xdotool key ctrl+Return");
  ASSERT_EQ(wait_for(exists(".diff-composer"), "false"), "false") << log();
  // Sent with the commit and the line of the diff on the screen, not the new head.
  EXPECT_NE(log().find("commit_id=abc123def\t-f\tpath=src/rows.ts\t-F\tline=2\t-f\tside=RIGHT\t-F\tbody=@-\nSTDIN\tWhy not 16?\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("commit_id=fff000new"), std::string::npos) << log();
  // Ends the fake's waiting loop, which runs for as long as the file exists.
  fs::remove(gh_dir_ + "/hold-files");
}

// Large pull requests in a pull-request pane, against a stand-in for the
// GitHub CLI answering from generated files: the time from the terminal's
// "PR" button to the first file's first row drawn, then the frames while the
// Changes tab is scrolled 120 pixels a frame, unified and side by side. Each case starts the program anew.
//
//   ninja -C build pr_diff_bench
//   unshare -n sh -c 'ip link set lo up && ./build/pr_diff_bench [rounds]'
#include "probe_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

using namespace tavik::bench;
using tavik::e2e::eval;
using tavik::e2e::Tavik;
using tavik::e2e::wait_for;
using XScreen = tavik::e2e::Display;
namespace fs = std::filesystem;

namespace {

// The case looks only at the first two arguments, so a trailing `--paginate` changes nothing. The
// files request prints every page file one after another, in the glob's sorted order, as
// back-to-back JSON arrays. A request it doesn't know fails with status 1 and a line on stderr.
const char* kFakeGh = R"SH(#!/bin/bash
d="$FAKE_GH_DIR"
if [ "$1" = "--version" ]; then echo "gh version 2.0.0 (fake)"; exit 0; fi
case "$1 $2" in
  "pr view") cat "$d/view.json" ;;
  "api repos/{owner}/{repo}/pulls/1/files?per_page=100") cat "$d"/files-*.json ;;
  "api repos/{owner}/{repo}/pulls/1/comments?per_page=100") echo '[]' ;;
  *) echo "unknown command: $*" >&2; exit 1 ;;
esac
)SH";

// `lines_per_file` counts the rows of a file's patch: context, removed and added together. `name`
// is also the pull request's title, the key its results are gathered under and the row label in
// the table.
struct Case {
  const char* name;
  int files;
  int lines_per_file;
};

// The stream is a temporary, so the file is flushed and closed by the time this returns and a
// process started next reads the full text.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// The changed files in pages of 100, as `gh api --paginate` prints them:
// each file one hunk of context, removed and added lines with a changed word.
void write_fixture(const fs::path& dir, const Case& c) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("files-", 0) == 0) fs::remove(e.path());
  json view = {{"number", 1}, {"title", c.name}, {"state", "OPEN"}, {"isDraft", false}, {"body", ""},
               {"author", {{"login", "bench"}}}, {"baseRefName", "main"}, {"headRefOid", "abc"},
               {"additions", c.files * c.lines_per_file / 3}, {"deletions", c.files * c.lines_per_file / 3},
               {"changedFiles", c.files}, {"files", json::array()}, {"comments", json::array()},
               {"statusCheckRollup", json::array()}};
  write_file(dir / "view.json", view.dump());
  json page = json::array();
  int pages = 0;
  for (int f = 0; f < c.files; ++f) {
    const int n = c.lines_per_file;
    // The old side counts context and removed rows, the new side context and added ones. With 12
    // lines there are 4 of each kind, which gives 8 on both sides: `@@ -1,8 +1,8 @@`.
    std::string patch = "@@ -1," + std::to_string(n * 2 / 3) + " +1," + std::to_string(n * 2 / 3) + " @@ export function f" +
                        std::to_string(f) + "() {\n";
    for (int i = 0; i < n; ++i) {
      std::string text = "  const value" + std::to_string(i) + " = compute(" + std::to_string(i) + ", 'text');";
      // Rows go context, removed, added in turn, so a change is a single removed row with an added
      // one right below it. The cut of 9 characters also takes the space before 'text': row 2 ends
      // in `compute(2,'other');`.
      switch (i % 3) {
        case 0: patch += " " + text + "\n"; break;
        case 1: patch += "-" + text + "\n"; break;
        default: patch += "+" + text.substr(0, text.size() - 9) + "'other');\n"; break;
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "src/module%04d.ts", f);
    page.push_back({{"filename", name}, {"status", "modified"}, {"additions", n / 3}, {"deletions", n / 3},
                    {"changes", 2 * n / 3}, {"patch", patch}});
    // A page is written when it is full or the files run out: 3,000 files make 30 pages of 100, 50
    // files one page of 50. One test covers both, so a last page of exactly 100 isn't followed by
    // an empty one.
    if (page.size() == 100 || f + 1 == c.files) {
      char file[32];
      // The zero padding keeps the glob's order the same as the page order; without it page 10
      // would be printed before page 2.
      std::snprintf(file, sizeof file, "files-%04d.json", pages++);
      write_file(dir / file, page.dump());
      page = json::array();
    }
  }
}

// What one run of one case measured. The `long_` figures count the frame intervals above 50 ms in
// each scroll.
struct Figures {
  double open_ms = 0;
  Stats unified, split;
  int long_unified = 0, long_split = 0;
};

// Scrolls the pane by `step` pixels each frame for `frames` frames; the
// intervals between frames in milliseconds.
std::vector<double> scroll_frames(int frames, int step) {
  // The script only starts the scroll and returns at once; the loop goes on in the page and leaves
  // its result in `__prFrames`, which stays null until the last frame. Each interval runs from one
  // animation frame's timestamp to the next, so the work a scroll step causes shows up in the
  // interval after it. The frames awaited first keep the jump back to the top out of the figures.
  eval(R"JS(
    window.__prFrames = null;
    const sc = document.querySelector('.pr-scroll');
    sc.scrollTop = 0;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    (async () => {
      await frame(); await frame();
      const out = [];
      let last = await frame();
      for (let i = 0; i < )JS" + std::to_string(frames) + R"JS(; i++) {
        sc.scrollTop += )JS" + std::to_string(step) + R"JS(;
        const now = await frame();
        out.push(now - last);
        last = now;
        window.__prFramesDone = out.length;
      }
      window.__prFrames = JSON.stringify(out);
    })();
    return 1;
  )JS");
  // Progress for up to 30 seconds; the wait below applies after it all the same. These polls run
  // in the page during the scroll, so figures taken with them on are not comparable with those of
  // a plain run.
  if (std::getenv("PR_DIFF_BENCH_DEBUG"))
    for (int i = 0; i < 30 && eval("return String(window.__prFrames !== null)") != "true"; ++i) {
      std::fprintf(stderr, "  scrolling: %s frames\n", eval("return String(window.__prFramesDone)").c_str());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  // If the scroll hasn't ended by then there are no numbers to read, and the list comes back
  // empty; stats_of answers zeros for it.
  wait_for("return String(window.__prFrames !== null)", "true", std::chrono::seconds(180));
  std::vector<double> out;
  try {
    for (const auto& v : json::parse(eval("return window.__prFrames"))) out.push_back(v.get<double>());
  } catch (...) {
  }
  return out;
}

// One case in a program of its own. The fixture is written before the program starts, and the
// opening is timed before any scrolling. Throws when the program doesn't start or the button
// doesn't show.
Figures run_once(XScreen& display, const fs::path& root, const Case& c) {
  Figures f;
  const fs::path gh = root / "gh";
  write_fixture(gh, c);
  Tavik app(display, {{"PATH", (gh / "bin").string() + ":" + std::getenv("PATH")}, {"FAKE_GH_DIR", gh.string()}});
  if (!app.wait_ready()) {
    throw std::runtime_error("the program did not start\n" + app.stderr_text());
  }
  const std::string win = tavik::e2e::the_window(display, app);
  // Every run gets the same window size, since the width and height decide how many rows are laid
  // out and drawn per frame. The resize takes effect later, hence the wait on innerWidth.
  display.x("xdotool windowsize " + win + " 1600 1000");
  tavik::e2e::eventually([] { return eval("return String(window.innerWidth)") == "1600"; });
  wait_for("return String(!!document.querySelector('.pane'))", "true");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The PR button is looked for only once the shell has been sent into the repository.
  tavik::e2e::type_in_terminal("cd " + (root / "repo").string() + "\r");
  if (wait_for("return String(!!document.querySelector('.status-pr'))", "true", std::chrono::seconds(20)) != "true") {
    throw std::runtime_error("no PR button");
  }
  // From the button to the first file's first row on the page and a frame drawn after it.
  eval(R"JS(
    window.__prOpen = null;
    const t0 = performance.now();
    document.querySelector('.status-pr').click();
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    window.__prStages = {};
    (async () => {
      const stage = (name, sel) => { if (!window.__prStages[name] && document.querySelector(sel)) window.__prStages[name] = Math.round(performance.now() - t0); };
      while (!document.querySelector('.diff-file .diff-row')) {
        stage('pane', '.pr-pane'); stage('title', '.pr-title'); stage('loading', '.diff-tab');
        await frame();
      }
      await frame();
      window.__prOpen = performance.now() - t0;
    })();
    return 1;
  )JS");
  if (std::getenv("PR_DIFF_BENCH_DEBUG")) {
    for (int i = 0; i < 60 && eval("return String(window.__prOpen !== null)") != "true"; ++i) {
      std::fprintf(stderr, "  %ds: %s\n", i, eval("return document.querySelectorAll('.diff-file').length + ' files, ' + "
                                                   "document.querySelectorAll('.diff-row').length + ' rows, ' + "
                                                   "(document.querySelector('.pr-title')?.textContent ?? 'no title')").c_str());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  wait_for("return String(window.__prOpen !== null)", "true", std::chrono::seconds(120));
  const std::string opened = eval("return String(window.__prOpen)");
  if (std::getenv("PR_DIFF_BENCH_DEBUG"))
    std::fprintf(stderr, "open: %s, stages %s\n", opened.c_str(), eval("return JSON.stringify(window.__prStages)").c_str());
  // atof reads the text's leading number; the "null" of a page that never got to its first row
  // becomes 0.
  f.open_ms = std::atof(opened.c_str());
  // Times the same files request without the page's parsing and drawing, to tell the two apart. It
  // comes after the opening has been timed, so it can't add to that figure.
  if (std::getenv("PR_DIFF_BENCH_DEBUG"))
    std::fprintf(stderr, "gh_run of the files alone: %s\n", eval(R"JS(
      const t0 = performance.now();
      const r = await window.__TAVIK__.invoke('gh_run', { cwd: )JS" + json((root / "repo").string()).dump() + R"JS(,
        args: ['api', 'repos/{owner}/{repo}/pulls/1/files?per_page=100', '--paginate'] });
      const t1 = performance.now();
      return Math.round(t1 - t0) + ' ms for ' + r.stdout.length + ' characters';
    )JS").c_str());
  // Strictly above 50 ms, which is about three frames at 60 a second: 50.0 doesn't count, 50.1
  // does.
  auto long_frames = [](const std::vector<double>& ms) {
    int n = 0;
    for (double x : ms) n += x > 50 ? 1 : 0;
    return n;
  };
  // PR_DIFF_BENCH_CSS=<rules> adds a style sheet, for trying a change of the looks.
  if (const char* css = std::getenv("PR_DIFF_BENCH_CSS"))
    eval("const s = document.createElement('style'); s.textContent = " + tavik::e2e::js_string(css) +
         "; document.head.appendChild(s); return 1");
  // 120 pixels a frame, a fast wheel (7,200 pixels a second at 60 frames a second).
  for (const char* mode : {"unified", "split"}) {
    // The mode buttons are picked by position: the first is unified, the second side by side.
    eval(std::string("[...document.querySelectorAll('.diff-modes .pr-btn')][") + (mode[0] == 'u' ? "0" : "1") +
         "].click(); return 1");
    // Leaves time for the switch of layout, so that its cost doesn't land in the first scroll
    // intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // 240 steps of 120 pixels cover at most 28,800 pixels. The "of 240" in the final table is
    // written out by hand and has to change with this count.
    auto ms = scroll_frames(240, 120);
    (mode[0] == 'u' ? f.unified : f.split) = stats_of(ms);
    (mode[0] == 'u' ? f.long_unified : f.long_split) = long_frames(ms);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number reads as 0 and is raised to 1, so each case has at least one result
  // for the table.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/tavik-pr-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  fs::create_directories(root / "gh" / "bin");
  // A newly written file isn't executable, and the search through PATH needs it to be, hence the
  // chmod.
  write_file(root / "gh" / "bin" / "gh", kFakeGh);
  ::chmod((root / "gh" / "bin" / "gh").c_str(), 0755);
  // The identity is passed on the command line because git refuses to commit without one, and the
  // machine may have none set. The path holds no spaces, so it needs no quotes here or when typed
  // in the terminal.
  const std::string setup = "mkdir -p " + (root / "repo").string() + " && cd " + (root / "repo").string() +
                            " && git init -q -b main && printf 'x\\n' > a && git add -A"
                            " && git -c user.email=b@tavik -c user.name=b commit -qm init && git checkout -q -b big";
  if (std::system(setup.c_str()) != 0) return 3;
  std::vector<Case> cases = {
      {"3,000 files of 12 lines", 3000, 12},
      {"50 files of 1,000 lines (50,000 lines)", 50, 1000},
      {"1 file of 50,000 lines", 1, 50000},
  };
  XScreen display;
  // PR_DIFF_BENCH_CASE=<index> runs one case.
  if (const char* only = std::getenv("PR_DIFF_BENCH_CASE")) {
    // Copied out first, because assign replaces the elements a reference would point into. Valid
    // indexes are 0 to 2; `at` throws for others.
    const Case one = cases.at(static_cast<size_t>(std::atoi(only)));
    cases.assign(1, one);
  }
  std::map<std::string, std::vector<Figures>> all;
  // A failed step throws, so the program and the X server it ran on are ended on the way out.
  for (int r = 0; r < rounds; ++r)
    for (const auto& c : cases) {
      Figures f;
      try {
        f = run_once(display, root, c);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "pr_diff_bench: %s\n", e.what());
        return 3;
      }
      // Progress goes to stderr, apart from the Markdown table printed on stdout.
      std::fprintf(stderr, "  %s: open %.0f ms; unified frames median %.1f p90 %.1f worst %.1f ms; split %.1f / %.1f / %.1f ms\n",
                   c.name, f.open_ms, f.unified.median, f.unified.p90, f.unified.worst, f.split.median, f.split.p90,
                   f.split.worst);
      all[c.name].push_back(f);
    }
  std::printf("| case | to the first file (median of %d) | unified frame median / p90 / worst | frames > 50 ms | split frame median / p90 / worst | frames > 50 ms |\n|---|---|---|---|---|---|\n",
              rounds);
  for (const auto& c : cases) {
    const auto& fs_ = all[c.name];
    std::vector<double> open;
    // The exact comparison below finds a match because stats_of picks its median from the list and
    // doesn't average: of two rounds it takes the slower. With equal times the last such round
    // stands for the case.
    Figures med = fs_[0];
    for (const auto& f : fs_) open.push_back(f.open_ms);
    // The round with the median open time stands for the case.
    for (const auto& f : fs_)
      if (f.open_ms == stats_of(open).median) med = f;
    std::printf("| %s | %.0f ms | %.1f / %.1f / %.1f ms | %d of 240 | %.1f / %.1f / %.1f ms | %d of 240 |\n", c.name,
                stats_of(open).median, med.unified.median, med.unified.p90, med.unified.worst, med.long_unified,
                med.split.median, med.split.p90, med.split.worst, med.long_split);
  }
  // With the error code, a failed clean-up doesn't throw after the results are already printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

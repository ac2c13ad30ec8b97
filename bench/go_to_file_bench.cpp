// Go to File as the user feels it, over a generated tree of 100,000 files:
// a real keystroke in its box (XTest, through the X server and GTK into the
// web view) until the X server reports the list's area redrawn after the new
// rows went into the DOM. Each key waits for the screen to settle before the
// next, as a user reading the list would. The way of a keystroke is split at
// the page's key event, the query handed to the native side, the answer back
// in the page and the rows in the DOM. Beside it, the same queries through the
// page's invoke alone and the native fs_find alone.
//
// Every step has a deadline: past it the bench names the step, ends what it
// started and exits with status 3, so it can never hang a run.
//
//   ninja -C build go_to_file_bench
//   unshare -nm sh -c 'mount -t tmpfs tmpfs /tmp/.X11-unix && ip link set lo up && ./build/go_to_file_bench [program]'
// `program`: another build of Tavik to measure (default: this build's).
// GO_TO_FILE_BENCH_DEBUG=1 prints each key's page record.
#include "file_tree_gen.h"
#include "probe_client.h"
#include "fs/find.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavik::bench;
using tavik::e2e::eval;
using tavik::e2e::js_string;
using tavik::e2e::Tavik;
using tavik::e2e::wait_for;
using XScreen = tavik::e2e::Display;

namespace {

constexpr size_t kSamples = 50;
// Keys in a row whose list never got drawn before the bench gives up.
constexpr int kMaxMissedInRow = 5;

// Ends every process the bench started (Xvfb, the bus, the program and its
// web processes) when a step overruns its deadline, since the step itself
// may be stuck in a call that never returns.
class Watchdog {
 public:
  explicit Watchdog(std::filesystem::path scratch) : scratch_(std::move(scratch)), thread_([this] { run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void step(std::string name, std::chrono::seconds limit) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    limit_ = limit;
    deadline_ = std::chrono::steady_clock::now() + limit;
    std::fprintf(stderr, "go_to_file_bench: %s\n", name_.c_str());
  }
  void note(std::string text) {
    std::lock_guard lock(mutex_);
    note_ = std::move(text);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (deadline_ && std::chrono::steady_clock::now() > *deadline_) {
        std::fprintf(stderr, "go_to_file_bench: error: \"%s\" did not finish within %lld s%s%s\n", name_.c_str(),
                     static_cast<long long>(limit_.count()), note_.empty() ? "" : "; ", note_.c_str());
        std::fflush(stderr);
        end_children();
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
        ::_exit(3);
      }
      wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  // Children that lead a process group of their own (the program, the bus)
  // take their group with them.
  static void end_children() {
    const std::string me = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (dirent* e = ::readdir(proc)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::istringstream rest(tavik::e2e::stat_fields(pid));
      std::string state, ppid, pgrp;
      rest >> state >> ppid >> pgrp;
      if (ppid != me) continue;
      if (pgrp == e->d_name) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    ::closedir(proc);
  }

  std::filesystem::path scratch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string name_, note_;
  std::chrono::seconds limit_{0};
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::thread thread_;
};

// Real key presses through the X server's test extension: the bench knows to
// the microsecond when a key left, which starting xdotool for each key hides.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (dpy_ && !XTestQueryExtension(dpy_, &event, &error, &major, &minor)) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
    }
  }
  ~Keyboard() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  // Presses and releases `keysym`, with Control held when `control`; answers
  // the moment the press went to the server.
  Clock::time_point tap(KeySym keysym, bool control = false) {
    const KeyCode ctrl = XKeysymToKeycode(dpy_, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(dpy_, keysym);
    if (control) XTestFakeKeyEvent(dpy_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    const auto at = Clock::now();
    XFlush(dpy_);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(dpy_, ctrl, False, CurrentTime);
    XSync(dpy_, False);
    return at;
  }

 private:
  ::Display* dpy_;
};

// The page's clock (epoch milliseconds from performance.timeOrigin) against
// the bench's: the offset of the evaluation with the shortest round trip.
struct PageClock {
  double offset_ms = 0, error_ms = 1e9;
  void calibrate() {
    for (int i = 0; i < 15; ++i) {
      const auto a = Clock::now();
      const std::string r = unquote(eval("return String(performance.timeOrigin + performance.now())"));
      const auto b = Clock::now();
      double page = 0;
      try {
        page = std::stod(r);
      } catch (...) {
        continue;
      }
      const double mid = std::chrono::duration<double, std::milli>((a + (b - a) / 2).time_since_epoch()).count();
      const double half = ms_between(a, b) / 2;
      if (half < error_ms) {
        error_ms = half;
        offset_ms = page - mid;
      }
    }
  }
  Clock::time_point to_bench(double page_ms) const {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(page_ms - offset_ms)));
  }
};

// Each key in the box gets a record: its key event, the query it handed to
// the native side, the answer's arrival, the rows' change in the DOM, or
// "same" when the answer left the list as it was.
constexpr const char* kInstrument = R"(
  const p = window.__tavik.palette;
  const input = document.querySelector('.palette.file-find .palette-input');
  const list = document.querySelector('.palette.file-find .palette-list');
  if (!input || !list || !p || !p.d) return 'no box';
  const now = () => performance.timeOrigin + performance.now();
  const g = window.__gtf = { recs: [], cur: null };
  input.addEventListener('keydown', (e) => {
    g.cur = { key: e.key, down: now() };
    g.recs.push(g.cur);
  }, true);
  input.addEventListener('input', () => { if (g.cur && g.cur.input === undefined) g.cur.input = now(); }, true);
  const find = p.d.find;
  p.d.find = (a) => {
    const r = g.cur;
    const mine = r && r.sent === undefined;
    if (mine) { r.sent = now(); r.query = a.query; r.asks = 0; }
    if (r) r.asks++;
    return find(a).then((v) => {
      if (mine) {
        r.answer = now();
        requestAnimationFrame(() => setTimeout(() => { if (r.dom === undefined) r.same = true; }, 0));
      }
      return v;
    });
  };
  new MutationObserver(() => {
    const r = g.cur;
    if (!r || r.answer === undefined || r.dom !== undefined || r.same) return;
    r.dom = now();
    // The page's next rendering update, and the moment it ended.
    requestAnimationFrame(() => { r.frame = now(); setTimeout(() => { r.painted = now(); }, 0); });
  }).observe(list, { childList: true, subtree: true, characterData: true });
  const d = devicePixelRatio || 1;
  const rect = (el) => { const b = el.getBoundingClientRect(); return [b.left, b.top, b.width, b.height].map((v) => Math.round(v * d)); };
  return JSON.stringify([rect(list), rect(input)]);
)";

struct Sample {
  std::string query;
  double end_to_end = 0;  // key press sent until the list's area was redrawn
  double stages[5] = {};
  // Within the last stage: the page's wait for its next rendering update,
  // and that update (style, layout, paint) itself.
  double page_frame[2] = {};
  // Control: key press to the field's own redraw with the typed character.
  double echo = 0;
};

double field(const json& r, const char* k) { return r.contains(k) && r[k].is_number() ? r[k].get<double>() : -1; }

void print(const char* label, const std::vector<double>& ms) {
  const auto s = stats_of(ms);
  std::printf("%-48s median %6.1f ms  worst %6.1f ms\n", label, s.median, s.worst);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : "";
  char tmpl[] = "/tmp/tavik-go-to-file-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(tmpl);
  Watchdog watchdog(home);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{home};
  const std::string tree = (home / "tree").string();
  watchdog.step("generate the tree of 100,000 files", std::chrono::seconds(300));
  make_file_tree(tree);

  // A web process that dies as it starts (seen while other displays come and
  // go on the machine) gets a fresh display and another try.
  watchdog.step("start a display and the program", std::chrono::seconds(400));
  std::unique_ptr<XScreen> shown;
  std::unique_ptr<Tavik> running;
  for (int attempt = 0; attempt < 3 && !running; ++attempt) {
    running.reset();
    shown = std::make_unique<XScreen>();
    // The display's own bus, which starts none of the desktop's services.
    // Not none: run as root with no session bus, WebKit's sandbox leaves an
    // empty /.flatpak-info on the machine, and from then on every GTK
    // program there takes itself for sandboxed.
    running = std::make_unique<Tavik>(*shown, std::map<std::string, std::string>{{"HOME", home.string()}}, program);
    if (!running->wait_ready(std::chrono::seconds(90)) || running->stderr_text().find("probe port 43117") != std::string::npos) {
      std::fprintf(stderr, "the program did not start, or another holds the probe port:\n%s\n",
                   running->stderr_text().c_str());
      running.reset();
    }
  }
  if (!running) return 1;
  XScreen& display = *shown;
  watchdog.step("focus the window and move its terminal into the tree", std::chrono::seconds(60));
  auto windows = tavik::e2e::x_windows(display, *running);
  if (!windows.empty()) tavik::e2e::focus_window(display, windows[0]);
  if (wait_for("return String(!!window.__tavik && !!window.__tavik.layout.focusedPaneId)", "true") != "true") {
    std::fprintf(stderr, "no focused pane\n");
    return 1;
  }
  // The terminal's folder becomes a folder tab: Go to File's root.
  eval("await window.__tavik.runtime.commands.ptyWrite({id: window.__tavik.layout.focusedPaneId, data: " +
       js_string("cd " + tree + "\r") + "}); return 1");
  if (wait_for("return String(window.__tavik.layout.panes[window.__tavik.layout.focusedPaneId].cwd)", tree,
               std::chrono::seconds(30)) != tree) {
    std::fprintf(stderr, "the terminal did not move into the tree\n");
    return 1;
  }

  Keyboard keys(display.name());
  if (!keys.ok()) {
    std::fprintf(stderr, "no XTest on %s\n", display.name().c_str());
    return 1;
  }
  watchdog.step("open Go to File and wait for its first rows (the walk of the tree)", std::chrono::seconds(120));
  keys.tap(XK_p, true);
  if (wait_for("return String(document.querySelectorAll('.file-row').length > 0)", "true", std::chrono::seconds(100)) !=
      "true") {
    std::fprintf(stderr, "Go to File showed no rows\n");
    return 1;
  }
  std::optional<ScreenRect> list, field_rect;
  try {
    auto r = json::parse(unquote(eval(kInstrument)));
    auto to_rect = [](const json& a) { return ScreenRect{a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>()}; };
    list = to_rect(r[0]);
    field_rect = to_rect(r[1]);
  } catch (...) {
  }
  if (!list || !field_rect) {
    std::fprintf(stderr, "Go to File did not open\n");
    return 1;
  }
  PageClock page;
  page.calibrate();
  DamageLog damage(display.name());

  // Waits for the list's area to be redrawn and then stay still a moment.
  auto settle = [&](Clock::time_point from) {
    auto last = damage.first_in(*list, from, std::chrono::seconds(3));
    for (int i = 0; last && i < 20; ++i) {
      auto next = damage.first_in(*list, *last + std::chrono::microseconds(1), std::chrono::milliseconds(150));
      if (!next) break;
      last = next;
    }
    return last;
  };

  // Each query typed a key at a time, then cleared; every key that changes
  // the list is one sample.
  const char* queries[] = {"cmpnt42", "pkg7mod3", "module9json", "name55tsx", "pkg12cn8", "srcmd4rs", "cn77md"};
  std::vector<Sample> samples;
  int same = 0, missed_in_row = 0, record = 0, asked_twice = 0;
  for (int round = 0; samples.size() < kSamples; ++round) {
    for (const char* q : queries) {
      for (const char* c = q; *c && samples.size() < kSamples; ++c) {
        watchdog.step(std::string("key '") + *c + "' of the query \"" + q + "\"", std::chrono::seconds(40));
        damage.forget();
        const auto sent = keys.tap(static_cast<KeySym>(*c));
        const auto echo = damage.first_in(*field_rect, sent, std::chrono::seconds(3));
        settle(sent);
        // A slow answer may come after the screen went still: then the
        // record is read again until it is complete.
        json r;
        const auto read_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
          try {
            r = json::parse(
                unquote(eval("return JSON.stringify(window.__gtf.recs[" + std::to_string(record) + "] ?? null)")));
          } catch (...) {
            r = nullptr;
          }
          if ((r.is_object() && (r.value("same", false) || r.contains("dom"))) ||
              std::chrono::steady_clock::now() > read_until)
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (r.is_object()) ++record;
        if (std::getenv("GO_TO_FILE_BENCH_DEBUG")) std::fprintf(stderr, "  record %d: %s\n", record, r.dump().c_str());
        if (r.is_object() && r.value("same", false)) {
          ++same;
          missed_in_row = 0;
          continue;
        }
        const double down = field(r, "down"), input = field(r, "input"), asked = field(r, "sent"),
                     answer = field(r, "answer"), dom = field(r, "dom");
        std::optional<Clock::time_point> drawn;
        if (dom > 0) drawn = damage.first_in(*list, page.to_bench(dom), std::chrono::seconds(3));
        if (!r.is_object() || input < 0 || asked < 0 || answer < 0 || dom < 0 || !drawn) {
          std::fprintf(stderr, "key '%c' of \"%s\": the new list was not drawn (page record %s)\n", *c, q,
                       r.dump().c_str());
          if (++missed_in_row >= kMaxMissedInRow) {
            std::fprintf(stderr, "go_to_file_bench: error: %d keys in a row drew no new list; the box shows \"%s\"\n",
                         missed_in_row,
                         unquote(eval("return document.querySelector('.palette.file-find .palette-input')?.value ?? "
                                      "'(Go to File is closed)'"))
                             .c_str());
            return 2;
          }
          continue;
        }
        missed_in_row = 0;
        if (field(r, "asks") > 1) ++asked_twice;
        Sample s;
        s.query = r.value("query", "");
        s.end_to_end = ms_between(sent, *drawn);
        s.stages[0] = ms_between(sent, page.to_bench(down));
        s.stages[1] = asked - down;
        s.stages[2] = answer - asked;
        s.stages[3] = dom - answer;
        s.stages[4] = ms_between(page.to_bench(dom), *drawn);
        const double frame = field(r, "frame"), painted = field(r, "painted");
        s.page_frame[0] = frame > 0 ? frame - dom : -1;
        s.page_frame[1] = painted > 0 && frame > 0 ? painted - frame : -1;
        s.echo = echo ? ms_between(sent, *echo) : -1;
        samples.push_back(s);
      }
      watchdog.step(std::string("clear the query \"") + q + "\"", std::chrono::seconds(30));
      damage.forget();
      settle(keys.tap(XK_a, true));
      damage.forget();
      settle(keys.tap(XK_BackSpace));
      // What the clearing keys did is not measured.
      record = static_cast<int>(
          json::parse(unquote(eval("return JSON.stringify(window.__gtf.recs.length)"))).get<int>());
      if (samples.size() >= kSamples) break;
    }
    if (round >= 5) {
      std::fprintf(stderr, "go_to_file_bench: error: %zu samples after %d rounds of queries\n", samples.size(), round);
      return 2;
    }
  }

  // Control: the page's own cost of a new list, without the native side or
  // a frame: two answers of 50 rows set in turn, each rendered and laid out.
  watchdog.step("the page's render of a new list", std::chrono::seconds(120));
  std::vector<double> render_ms, render_part[2];
  int rows_drawn = 0;
  try {
    auto v = json::parse(unquote(eval(R"(
      const p = window.__tavik.palette;
      const ask = (q) => window.__TAVIK__.invoke('fs_find', {roots: [)" + js_string(tree) + R"(], query: q, limit: 50, includeHidden: null});
      const lists = [await ask('cmpnt42'), await ask('pkg7mod3')];
      const out = [];
      for (let i = 0; i < 40; i++) {
        const t0 = performance.now();
        p.state.set({ ...p.state.get(), results: lists[i % 2].slice(), selected: 0 });
        await Promise.resolve();
        const t1 = performance.now();
        void document.querySelector('.palette-list').offsetHeight;
        out.push([t1 - t0, performance.now() - t1, document.querySelectorAll('.file-row').length]);
        await new Promise((r) => setTimeout(r, 20));
      }
      return JSON.stringify(out);)")));
    for (auto& x : v) {
      render_ms.push_back(x[0].get<double>() + x[1].get<double>());
      render_part[0].push_back(x[0].get<double>());
      render_part[1].push_back(x[1].get<double>());
      rows_drawn = x[2].get<int>();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the page's render: %s\n", e.what());
  }

  // The same queries through the page's invoke, and natively.
  watchdog.step("the same queries through the page's invoke", std::chrono::seconds(120));
  std::vector<double> through_invoke;
  for (const auto& s : samples) {
    try {
      through_invoke.push_back(std::stod(unquote(eval(
          "const t = performance.now(); await window.__TAVIK__.invoke('fs_find', {roots: [" + js_string(tree) +
          "], query: " + js_string(s.query) + ", limit: 50, includeHidden: null}); return String(performance.now() - t)"))));
    } catch (...) {
    }
  }
  watchdog.step("the same queries through the native fs_find", std::chrono::seconds(120));
  tavik::fs::FileFindIndex index;
  (void)tavik::fs::fs_find(index, {tree}, "warm", 50, false);
  std::vector<double> native;
  for (const auto& s : samples) {
    auto t = std::chrono::steady_clock::now();
    (void)tavik::fs::fs_find(index, {tree}, s.query, 50, false);
    native.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  watchdog.step("end the program", std::chrono::seconds(60));

  const char* stage_names[] = {"  key press to the page's key event", "  key event to the query handed over",
                               "  query handed over to the answer in the page", "  answer to the rows in the DOM",
                               "  rows in the DOM to the list's area redrawn"};
  std::vector<double> e2e, stages[5], page_frame[2], echo;
  for (const auto& s : samples) {
    e2e.push_back(s.end_to_end);
    for (size_t k = 0; k < 5; ++k) stages[k].push_back(s.stages[k]);
    for (size_t k = 0; k < 2; ++k)
      if (s.page_frame[k] >= 0) page_frame[k].push_back(s.page_frame[k]);
    if (s.echo >= 0) echo.push_back(s.echo);
  }
  std::printf("Go to File over 100,000 files, %zu keystrokes that changed the list (%d left it as it was)\n",
              samples.size(), same);
  std::printf("page clock against the bench's to within %.1f ms; %d keystrokes asked the native side twice\n",
              page.error_ms, asked_twice);
  print("keystroke to the new list drawn", e2e);
  for (size_t k = 0; k < 5; ++k) print(stage_names[k], stages[k]);
  print("    of which the wait for the page's next frame", page_frame[0]);
  print("    of which the page's rendering of that frame", page_frame[1]);
  print("control: key press to the field's echo drawn", echo);
  std::printf("control: a new list of 50 answers, %d rows drawn:\n", rows_drawn);
  print("  rendered and laid out", render_ms);
  print("    of which the render", render_part[0]);
  print("    of which the layout", render_part[1]);
  print("fs_find through the page's invoke", through_invoke);
  print("native fs_find alone", native);
  return 0;
}

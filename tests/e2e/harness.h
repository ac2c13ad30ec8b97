// End-to-end harness: the real program under a private Xvfb display with the
// automation probe on and a temporary HOME, driven through the probe port.
#pragma once

#include "support/files.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavik::e2e {

using testing::slurp;

// One request to the probe on 127.0.0.1:43117; the reply read to its end.
// Empty when nothing listens.
std::string probe(const std::string& request, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Evaluates `js` (the body of an async function) in a window's page.
std::string eval(const std::string& js, const std::string& label = "main");

// `s` as a JavaScript string literal.
std::string js_string(const std::string& s);

// A probe evaluation's answer: the string when it is a JSON string, else the text.
std::string unquote(const std::string& text);

// `s` with bytes outside printable ASCII written as \xhh.
std::string printable(const std::string& s);

// A shell function that shows every byte the terminal sends it as <hh>, in
// raw mode, between a tag of its own and the end of the loop ("q"). The
// first argument is printed before (the modes the program asks for), the
// second after: `bytes '\033[?1004h' '\033[?1004l' TAG`.
extern const char* const kByteLoop;

// The bytes the loop tagged `tag` has shown so far in `screen` (a pane's
// text); "\x01no tag" while the tag is not there.
std::string bytes_after_tag(const std::string& screen, const std::string& tag);

// Polls `ok` for at most `limit`.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Evaluates `js` until it answers `want`; answers the last reply.
std::string wait_for(const std::string& js, const std::string& want,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15), const std::string& label = "main");

// What the page's own view of a session holds, scrollback included, one
// line each; empty when the page shows no view of it.
std::string screen_text(const std::string& label, const std::string& id);

// Whether `text` holds `line` as a whole line.
bool has_line(const std::string& text, const std::string& line);

// A script that answers the text of the first element matching `selector`,
// or "none" when nothing matches.
std::string text_of(const std::string& selector);

// The centre of the first element matching `selector` in a window's page as
// "x y" for xdotool, in screen pixels while the window sits at the screen's
// origin (as it does without a window manager); empty when nothing matches.
std::string centre_on_screen(const std::string& selector, const std::string& label = "main");

// Writes `text` to the focused pane's shell as the page would for typed keys.
void type_in_terminal(const std::string& text, const std::string& label = "main");

// A window's outer rectangle as the probe reports it; not an object when the
// window is not there.
nlohmann::json bounds(const std::string& label = "main");

// Where a test keeps a screenshot for people to look at: in the build folder.
std::string screenshot_path(const std::string& name);

class Display {
 public:
  Display();
  ~Display();
  const std::string& name() const { return name_; }
  // A session bus and runtime folder of the display's own, so nothing leaks
  // between runs (an accessibility bus left behind breaks the web sandbox).
  const std::string& bus_address() const { return bus_; }
  const std::string& runtime_dir() const { return runtime_; }
  // A screenshot of the whole screen (ImageMagick's import).
  bool screenshot(const std::string& png_path) const;
  // Runs a shell command line with DISPLAY set to this display (xdotool,
  // xprop); its standard output without the last newline.
  std::string x(const std::string& command) const;

 private:
  int pid_ = -1;
  int bus_pid_ = -1;
  std::string name_;
  std::string bus_;
  std::string runtime_;
};

class Tavik {
 public:
  // Starts the program on `display`; extra environment on top of the probe's.
  // `binary`: another copy of the program to run (empty: the build's).
  Tavik(const Display& display, std::map<std::string, std::string> env = {}, std::string binary = "");
  ~Tavik();

  // Waits until the main window's page has finished loading; false on time-out.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for the process to end; its exit code, or -1 on time-out.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  std::string stderr_text() const;
  const std::string& home() const { return home_; }
  int pid() const { return pid_; }

 private:
  void start();

  std::map<std::string, std::string> env_;
  std::string binary_;
  int pid_ = -1;
  int status_ = -1;
  int restarts_ = 0;
  std::string home_;
  std::string log_;
};

// Debian's openbox on a display, for as long as the object lives: with it
// windows can be minimized, maximized and moved.
class WindowManager {
 public:
  explicit WindowManager(const Display& display);
  ~WindowManager();

 private:
  int pid_ = -1;
};

// The ways a user or the system ends the program: quit, the last window
// closed, SIGTERM, SIGHUP.
struct WayOut {
  const char* name;
  std::function<void(Tavik&)> leave;
};
const std::vector<WayOut>& ways_out();

// The program's visible top-level X windows (xdotool ids), oldest first.
std::vector<std::string> x_windows(const Display& display, const Tavik& app);

// The program's only window, once it shows; empty when none shows or more than one.
std::string the_window(const Display& display, const Tavik& app);

// Waits until a window's page runs and has a focused pane; false on time-out.
bool page_started(const std::string& label = "main", std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Gives `window` the keyboard focus (the only way it gets it without a
// window manager) and waits until it has it.
void focus_window(const Display& display, const std::string& window);

std::string binary_path();

// The parent of a process, from /proc; 0 when it is gone.
int parent_of(int pid);
// The fields of /proc/<pid>/stat after the command, from the state on; empty
// when the process is gone.
std::string stat_fields(int pid);

// The web processes the program started (below it, through any sandbox).
std::vector<int> web_processes(int program);

}  // namespace tavik::e2e

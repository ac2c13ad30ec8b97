// Differential tests: the same byte stream shown by tmux and by our engine
// must give the same text and attributes. tmux's screen comes back through
// `capture-pane -p -e`, which we read with our own engine to compare cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "vt/vt_fixture.h"

using namespace vt;
using namespace vt::test;

namespace {

// Plays byte streams into a real tmux pane and into this engine, then checks that both screens
// hold the same text and styles. compare() drives one stream: tmux_screen() shows it in a private
// tmux server and returns the capture, replay_capture() feeds that to a second Terminal, and the
// two terminals are read cell by cell. Streams are written by hand in streams() or recorded from
// commands in the last test. run_capture() drops the exit status, so an empty string can mean that
// the command failed or that it printed nothing.
std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::optional<std::string> tmux_screen(const std::string& stream, int cols, int rows) {
  // The number goes up once, while dir is built, and sock reads it afterwards, so directory and
  // socket share it: 1 for the first call, 2 for the second. With the process id it keeps runs
  // side by side from meeting.
  static int counter = 0;
  std::string dir = "/tmp/vt-tmux-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/stream.bin", std::ios::binary) << stream;
  // A status line would take one row of the height asked for, and the pane would no longer match
  // our terminal.
  std::ofstream(dir + "/tmux.conf") << "set -g status off\nset -g history-limit 100\n";
  std::string sock = "vtdiff" + std::to_string(getpid()) + "_" + std::to_string(counter);
  std::string tmux = "tmux -L " + sock + " -f " + dir + "/tmux.conf";
  // Raw mode stops the tty from turning a line feed into CR LF, so tmux gets the bytes as they
  // are. The signal follows cat, and tmux remembers it if nobody waits yet; the sleep keeps the
  // pane alive for the capture.
  std::string start = tmux + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
                      " 'stty raw -echo; cat " + dir + "/stream.bin; tmux -L " + sock +
                      " wait-for -S done; sleep 60' 2>/dev/null";
  std::optional<std::string> out;
  // The wait is run only if the session started, and the timeout turns a stuck pane into nullopt
  // after 20 seconds.
  if (std::system(start.c_str()) == 0 && std::system(("timeout 20 " + tmux + " wait-for done").c_str()) == 0)
    out = run_capture(tmux + " capture-pane -p -e");
  (void)std::system((tmux + " kill-server 2>/dev/null").c_str());
  std::filesystem::remove_all(dir);
  return out;
}

// Replays tmux's capture into a fresh terminal of the same size.
void replay_capture(Terminal& t, const std::string& raw) {
  // tmux 3.3 writes overline as "5:3" in captures; read it as 53.
  std::string cap = raw;
  // Only the three characters before the final m or semicolon change: ESC[1;5:3m becomes
  // ESC[1;53m. Each pass removes a colon, so the loop ends.
  for (size_t at; (at = cap.find("5:3m")) != std::string::npos || (at = cap.find("5:3;")) != std::string::npos;)
    cap.replace(at, 3, "53");
  std::string s;
  int lines = 0;
  for (size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] == '\n') {
      // tmux ends the last row with a newline too. For 24 rows, 23 become CR LF and the 24th stops
      // the loop; feeding it would scroll the top row away.
      if (++lines >= t.rows()) break;
      s += "\r\n";
    } else {
      s += cap[i];
    }
  }
  feed(t, s);
}

// Turns a style into text, so a failure shows which part differs. A palette colour prints its
// index, kept in r, as p208, and a direct one as #215,119,87.
std::string describe(const Style& s) {
  auto col = [](const Color& c) {
    if (c.tag == Color::Palette) return "p" + std::to_string(c.r);
    if (c.tag == Color::Direct) return "#" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    return std::string("-");
  };
  return "flags=" + std::to_string(s.flags) + " ul=" + std::to_string(s.underline) + " fg=" + col(s.fg) +
         " bg=" + col(s.bg);
}

// An ASSERT here returns from compare() only, so the calling test goes on to its next stream.
void compare(const std::string& name, const std::string& stream, uint16_t cols = 80, uint16_t rows = 24) {
  auto cap = tmux_screen(stream, cols, rows);
  ASSERT_TRUE(cap.has_value()) << name << ": tmux did not run";
  Terminal theirs(cols, rows, 0);
  replay_capture(theirs, *cap);
  Terminal ours(cols, rows, 100);
  feed(ours, stream);
  // Two blank screens would agree and prove nothing, so our side must show some text.
  ASSERT_FALSE(screen_lines(ours).empty()) << name;
  for (uint16_t y = 0; y < rows; ++y) {
    ASSERT_EQ(row_text(ours, y), row_text(theirs, y)) << name << " row " << y;
    for (uint16_t x = 0; x < cols; ++x) {
      const CellData a = cell(ours, x, y);
      const CellData b = cell(theirs, x, y);
      if (a.cp == 0 || a.cp == ' ') continue;  // capture trims blanks, and their style with them
      Style sa = a.style, sb = b.style;
      sa.ul = sb.ul = Color{};  // capture does not carry underline colours
      EXPECT_EQ(describe(sa), describe(sb)) << name << " cell " << x << "," << y;
    }
  }
}

bool have_tmux() { return std::system("command -v tmux > /dev/null 2>&1") == 0; }

struct Stream {
  const char* name;
  std::string bytes;
};

// Positions assume the 80 by 24 default of compare(): row 24 is the bottom, and runs of 90
// characters are meant to pass the right edge.
std::vector<Stream> streams() {
  std::vector<Stream> v;
  {
    std::string s = "$ ls --color -l\r\ntotal 24\r\n";
    const char* names[] = {"\x1b[01;34msrc\x1b[0m", "\x1b[01;32mbuild.sh\x1b[0m", "\x1b[01;36mlatest\x1b[0m -> v2",
                           "\x1b[40;31;01mbroken\x1b[0m", "README.md", "\x1b[30;42mshared\x1b[0m"};
    for (auto* n : names) s += std::string("drwxr-xr-x 2 user user 4096 Dec 15 10:00 ") + n + "\r\n";
    s += "\x1b[0m\x1b[01;34msrc\x1b[0m  \x1b[01;32mbuild.sh\x1b[0m  notes.txt\r\n$ ";
    v.push_back({"coloured ls", s});
  }
  {
    std::string s = "\x1b[?1049h\x1b[22;0;0t\x1b[1;24r\x1b[?12h\x1b[?12l\x1b[H\x1b[2J";
    for (int i = 1; i <= 22; ++i)
      s += "\x1b[" + std::to_string(i) + ";1H\x1b[33m" + std::string(i < 10 ? "  " : " ") + std::to_string(i) +
           "\x1b[m int value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ");";
    s += "\x1b[23;1H\x1b[7m main.c [+]                                        12,5  Top\x1b[27m";
    s += "\x1b[24;1H-- INSERT --\x1b[5;9H";
    // With rows 5 to 22 as the region, the inserted line pushes value_22 off row 22 and leaves the
    // status rows alone. Setting margins homes the cursor, hence the second move to row 5.
    s += "\x1b[5;22r\x1b[5;1H\x1b[L\x1b[1;24r\x1b[5;1H\x1b[33m  5\x1b[m // inserted line\x1b[K";
    // The region is the full screen again, so deleting two lines at row 10 also lifts the status
    // rows, from 23 and 24 to 21 and 22.
    s += "\x1b[10;1H\x1b[2M\x1b[12;5H\x1b[1;31mERROR\x1b[0m\x1b[3P\x1b[2@xy";
    v.push_back({"full-screen editor", s});
  }
  {
    std::string s = "\x1b[?1049h\x1b[?1h\x1b=\x1b[H\x1b[2J";
    for (int i = 0; i < 23; ++i) s += "Line " + std::to_string(i) + " of a long document with \x1b[1mbold\x1b[m words\r\n";
    s += "\x1b[7m(END)\x1b[27m\x1b[K";
    for (int i = 23; i < 30; ++i) s += "\r\x1b[K" "Line " + std::to_string(i) + " scrolled\r\n";
    s += "\x1b[H\x1bM\x1b[HLine top again\x1b[24;1H\x1b[K:";
    v.push_back({"less", s});
  }
  {
    std::string s = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
    for (int frame = 0; frame < 5; ++frame) {
      for (int cpu = 0; cpu < 4; ++cpu) {
        // Bars grow and shrink between frames, so the erase matters: CPU 0 has 14 in frame 2 and
        // 21 % 20 = 1 in frame 3. At most 19 + 6 are drawn, short of column 40.
        int bars = (frame * 7 + cpu * 5) % 20;
        s += "\x1b[" + std::to_string(cpu + 1) + ";3H\x1b[1m" + std::to_string(cpu) + "\x1b[m[\x1b[32m" +
             std::string(static_cast<size_t>(bars), '|') + "\x1b[31m" + std::string(static_cast<size_t>(bars / 3), '|') +
             "\x1b[m\x1b[K\x1b[" + std::to_string(cpu + 1) + ";40H" + std::to_string(bars * 5) + ".0%]";
      }
      s += "\x1b[6;1H\x1b[30;46m  PID USER      PRI  NI  VIRT   RES\x1b[K\x1b[m";
      for (int p = 0; p < 10; ++p)
        s += "\x1b[" + std::to_string(7 + p) + ";1H" + std::to_string(1000 + p * frame) + " \x1b[38;5;" +
             std::to_string(100 + p) + "mroot\x1b[m      20   0 " + std::to_string(frame * 1000 + p) + "\x1b[K";
    }
    v.push_back({"htop-like updates", s});
  }
  {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "row " + std::to_string(i) + "\r\n";
    s += "\x1b[5;15r\x1b[15;1H";
    // The cursor sits on the bottom margin, so each line feed scrolls rows 5 to 15 only; the rows
    // above and below must hold still.
    for (int i = 0; i < 6; ++i) s += "\nscrolled " + std::to_string(i) + "\r";
    s += "\x1b[5;1H\x1bM\x1bMtop insert\x1b[2S\x1b[1T\x1b[8;1H\x1b[3L\x1b[2M\x1b[r\x1b[24;1Hbottom";
    v.push_back({"scroll regions", s});
  }
  {
    std::string s = "\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c hello \xf0\x9f\xa7\xa0 brain\r\n";
    s += "\xef\xbc\xa1\xef\xbc\xa2 fullwidth \xea\xb0\x80\xeb\x82\x98\xeb\x8b\xa4 hangul\r\n";
    s += std::string(79, '.') + "\xe4\xb8\xad wraps\r\n";
    // The move is absolute: X replaces a dot on row 3, and the next text starts on row 4, over the
    // wrapped wide character.
    s += "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\x1b[3;3HX\r\n";
    s += "caf\xc3\xa9 na\xc3\xafve e\xcc\x81 \xf0\x9f\x98\x80\xf0\x9f\x98\x81 done";
    v.push_back({"wide and emoji text", s});
  }
  {
    // Insertion and deletion move wide characters whole.
    const std::string han = "\xe4\xb8\xad";
    std::string s = han + han + "\x1b[1G\x1b[4hx\x1b[4l\r\n";
    s += han + "a\x1b[1G\x1b[@\r\n";
    s += "a" + han + "b\x1b[1G\x1b[P\r\n";
    s += "ab" + han + "cd\x1b[1G\x1b[2P\r\n";
    s += "x" + han + han + "\x1b[1G\x1b[4hyz\x1b[4l";
    v.push_back({"wide characters under insert and delete", s});
  }
  {
    std::string s = "$ agent\r\n\x1b[?2004h\x1b[?1004h";
    for (int frame = 0; frame < 4; ++frame) {
      s += "\x1b[?2026h\x1b[?25l";
      if (frame) s += "\r\x1b[6A";
      s += "\x1b[2K\x1b[38;2;215;119;87m\xe2\x95\xad" + std::string() + "\xe2\x94\x80\xe2\x94\x80 Thinking\xe2\x80\xa6 \x1b[m\r\n";
      s += "\x1b[2K\x1b[2m\xe2\x94\x82\x1b[22m \x1b[1mRead\x1b[22m(src/main.cpp) \x1b[3;90mline " + std::to_string(frame) +
           "\x1b[m\r\n";
      s += "\x1b[2K\x1b[2m\xe2\x94\x82\x1b[22m \x1b[48;5;22m+ added\x1b[m \x1b[48;5;52m- removed\x1b[m\r\n";
      s += "\x1b[2K\x1b[9mstruck\x1b[29m \x1b[4munder\x1b[24m \x1b[7minverse\x1b[27m\r\n";
      s += "\x1b[2K\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80 " + std::to_string(frame * 25) + "% \x1b[38;5;208m\xe2\x96\x88\xe2\x96\x88\x1b[m\r\n";
      s += "\x1b[2K> type here\x1b[1G\x1b[2C";
      s += "\x1b[?25h\x1b[?2026l";
    }
    v.push_back({"agent-style TUI", s});
  }
  {
    std::string s = "tabs\tand\tstops\r\n\x1b[3g\x1b[10G\x1bH\r\tX\x1b[2Z\r\n";
    s += "\x1b[4hinsert\x1b[1Gmode \x1b[4l\r\n";
    s += "\x1b[44m\x1b[2Kblue line\x1b[m\r\n\x1b[41mred\x1b[K\x1b[m\r\n";
    s += "\x1b[5;20r\x1b[?6h\x1b[1;1Horigin\x1b[?6l\x1b[r";
    s += "\x1b[12;1Habcdef\x1b[3D\x1b[2P\x1b[1@\x1b[2X";
    s += "\x1b[14;1Hwrap " + std::string(90, 'w') + "\r\n";
    // Without autowrap the characters past column 80 overwrite that column, and row 18 stays
    // empty.
    s += "\x1b[?7l\x1b[17;1H" + std::string(90, 'n') + "\x1b[?7h";
    s += "\x1b[19;1H\x1b[1;3;4;9;53mall\x1b[22;23;24;29;55m none \x1b[2mdim\x1b[m";
    s += "\x1b[20;1H\x1b[38;5;196mx\x1b[38;2;0;128;255my\x1b[48;5;22mz\x1b[m";
    // The literals are split because \x1b7 would be read as one hex escape. The cursor is saved at
    // row 20, column 4, so the word restored follows xyz.
    s += "\x1b" "7\x1b[22;10Hsaved\x1b" "8restored\x1b[23;1H\x1b[1K";
    v.push_back({"tabs, insert, erase colours, margins", s});
  }
  {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "scroll line " + std::to_string(i) + "\r\n";
    s += "\x1b[2J\x1b[Hafter clear\r\n\x1b[3;10Hmid\x1b[1J\x1b[5;1Hnext\x1b[0J";
    s += "\x1b[10;1H1\r\n2\r\n3\x1b[10;1H\x1b[2L\x1b[14;1H\x1b[M";
    v.push_back({"clears and line edits", s});
  }
  return v;
}

// Guards the method itself: if the capture lost attributes, this would show it. Bold starts at
// column 3, counting from 0.
TEST(TmuxDiff, NoticesADifference) {
  if (!have_tmux()) GTEST_SKIP() << "tmux not installed";
  auto cap = tmux_screen("abc\x1b[1mdef", 20, 3);
  ASSERT_TRUE(cap.has_value());
  Terminal theirs(20, 3, 0);
  replay_capture(theirs, *cap);
  EXPECT_EQ(row_text(theirs, 0), "abcdef");
  EXPECT_FALSE(cell(theirs, 2, 0).style.flags & kBold);
  EXPECT_TRUE(cell(theirs, 3, 0).style.flags & kBold);
}

TEST(TmuxDiff, Streams) {
  if (!have_tmux()) GTEST_SKIP() << "tmux not installed";
  for (const auto& s : streams()) compare(s.name, s.bytes);
}

// Output of real programs, recorded here and now.
TEST(TmuxDiff, RealPrograms) {
  if (!have_tmux()) GTEST_SKIP() << "tmux not installed";
  const char* commands[] = {
      "ls --color=always -l /usr/share/unicode /usr/bin | head -60",
      "git -C " TAVIK_SOURCE_DIR " log --graph --color=always --decorate -30 2>/dev/null",
      "printf '\\033[1;32m%s\\033[0m %s\\n' ok done; grep --color=always -n include " TAVIK_SOURCE_DIR "/src/vt/parser.h",
  };
  for (const char* cmd : commands) {
    std::string out = run_capture(std::string(cmd));
    if (out.empty()) continue;
    std::string crlf;
    // Piped output has bare line feeds, and the pane's raw tty adds no CR, so both sides get it
    // here.
    for (char c : out) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    compare(cmd, crlf);
  }
}

}  // namespace

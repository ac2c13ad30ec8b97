/*
 * Feeds terminal byte streams through a parser and a tap and checks what comes out on two paths:
 * folder and command reports arrive as messages on a context channel, while agent signals go to
 * the callback given to drain. The tap queues on feed and lets go on drain, so a read needs both
 * calls, in that order. Many tests are tables of one sequence and its expected result, run through
 * a helper that makes a fresh channel, tap and parser, so state carries over only between the
 * pieces of one stream. The last tests call the parameter joiner and the whole-sequence check
 * directly.
 */
#include "sessions/osc_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik {
namespace {

// Messages and signals are kept apart, each list in its own order. How the two interleave is lost
// here, so a test of that order has to read the channel inside the drain.
struct Tapped {
  std::vector<ContextMsg> messages;
  std::vector<std::string> signals;
};

// Runs the whole stream through one parser and tap, split into the given
// pieces, and collects what the tap sent and queued.
Tapped tap_stream(const std::vector<std::string>& pieces) {
  auto [router, receiver] = context_channel();
  OscTap tap(router, "t1");
  // One parser serves all the pieces: a sequence cut between two of them can only be finished if
  // its state outlives the first feed.
  OscParser parser;
  Tapped out;
  for (const auto& p : pieces) {
    tap.feed(parser, p);
    // Signals reach the callback here, while messages pass into the channel and are collected
    // after the last piece.
    tap.drain([&](const std::string& signal) { out.signals.push_back(signal); });
  }
  while (auto m = receiver.recv_for(0)) out.messages.push_back(*m);
  return out;
}

Tapped tap_one(const std::string& osc) { return tap_stream({"\x1b]" + osc + "\x07"}); }

TEST(OscTap, FolderReports) {
  struct Case {
    std::string osc;
    std::vector<std::string> folders;  // Cwd messages sent
  };
  // A file URL loses its scheme and host, and a bare path is taken as it is. A percent sign is
  // decoded only before two hex digits, so %4, %zz and %+5 stay as written. The semicolon in a;b
  // separates parameters, so the path has to be joined again. A URL without a path, an empty value
  // or another number such as 77 sends nothing.
  const std::vector<Case> cases = {
      {"7;file:///home/ann", {"/home/ann"}},
      {"7;file://HOST/home/ann/My%20Work", {"/home/ann/My Work"}},
      // POSIX paths keep their form: no drive-letter rewriting.
      {"7;file://HOST/C:/Users/ann", {"/C:/Users/ann"}},
      {"7;file://HOST", {}},
      {"7;/tmp", {"/tmp"}},
      {"7;file://h/a;b", {"/a;b"}},
      {"7;file://h/x%4", {"/x%4"}},
      {"7;file://h/x%zz", {"/x%zz"}},
      {"7;file://h/x%+5", {"/x%+5"}},
      {"7;file://h/%c3%A9", {"/\xC3\xA9"}},
      // A percent-encoded invalid byte becomes U+FFFD.
      {"7;file://h/%ff", {"/\xEF\xBF\xBD"}},
      {"7", {}},
      {"7;", {}},
      {"77;file:///x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osc);
    auto t = tap_one(c.osc);
    std::vector<std::string> got;
    for (auto& m : t.messages) {
      EXPECT_EQ(m.kind, ContextMsg::Kind::Cwd);
      EXPECT_EQ(m.id, "t1");
      got.push_back(m.text);
    }
    // Comparing whole lists also catches a surplus message, and an empty list demands that nothing
    // was sent.
    EXPECT_EQ(got, c.folders);
  }
}

TEST(OscTap, RepeatedFolderIsSentOnce) {
  // The reports are /a, /a, /b, /a. Only the second is dropped, as it equals the last one sent;
  // the final /a goes out again, so the comparison is with the previous folder and not with all
  // folders seen.
  auto t = tap_stream({"\x1b]7;file://h/a\x07\x1b]7;file://h/a\x07\x1b]7;file://h/b\x07\x1b]7;file://h/a\x07"});
  ASSERT_EQ(t.messages.size(), 3u);
  EXPECT_EQ(t.messages[0].text, "/a");
  EXPECT_EQ(t.messages[1].text, "/b");
  EXPECT_EQ(t.messages[2].text, "/a");
}

TEST(OscTap, CommandReports) {
  struct Case {
    std::string osc;
    std::vector<ContextMsg> messages;
  };
  // The exit code falls back to 0 when it is absent, not a number or too large to hold. One
  // leading plus is accepted, +- is not. The letter has to match as a whole, so DD is not D, and a
  // command's own semicolons are put back.
  const std::vector<Case> cases = {
      {"633;E;git commit -m a;b", {ContextMsg::command_started("t1", "git commit -m a;b")}},
      {"633;E", {ContextMsg::command_started("t1", "")}},
      {"633;D;127", {ContextMsg::command_finished("t1", 127)}},
      {"633;D;-1", {ContextMsg::command_finished("t1", -1)}},
      {"633;D;+3", {ContextMsg::command_finished("t1", 3)}},
      {"633;D", {ContextMsg::command_finished("t1", 0)}},
      {"633;D;x", {ContextMsg::command_finished("t1", 0)}},
      {"633;D;+-3", {ContextMsg::command_finished("t1", 0)}},
      {"633;D;99999999999999999999", {ContextMsg::command_finished("t1", 0)}},
      {"633;P;pid=4242", {}},
      {"633;C", {}},
      {"633;DD", {}},
      {"633", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osc);
    EXPECT_EQ(tap_one(c.osc).messages, c.messages);
  }
}

TEST(OscTap, AgentSignals) {
  struct Case {
    std::string osc;
    std::vector<std::string> signals;
  };
  // The signal is what follows the address, with its semicolons restored. If nothing follows, an
  // empty signal is still reported; a different second or third parameter reports none.
  const std::vector<Case> cases = {
      {"777;notify;tavik://agent;working|tool=Bash", {"working|tool=Bash"}},
      {"777;notify;tavik://agent;a;b", {"a;b"}},
      {"777;notify;tavik://agent", {""}},
      {"777;notify;other://agent;working", {}},
      {"777;other;tavik://agent;working", {}},
      // The parser keeps 16 parameters: 13 parts of the signal.
      {"777;notify;tavik://agent;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15", {"1;2;3;4;5;6;7;8;9;10;11;12;13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osc);
    auto t = tap_one(c.osc);
    EXPECT_EQ(t.signals, c.signals);
    EXPECT_TRUE(t.messages.empty());
  }
}

TEST(OscTap, SequencesSplitAcrossReadsAndBothEndings) {
  // Plain text, a colour sequence and both endings, BEL and ESC with a backslash, so that some cut
  // falls in each kind of place, even between the two bytes of an ending.
  const std::string stream =
      "text\x1b[1;31mred\x1b]7;file://h/one\x07more\x1b]633;E;ls -l\x1b\\tail\x1b]633;D;2\x1b\\";
  // Every split point of the stream gives the same reports.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto t = tap_stream({stream.substr(0, cut), stream.substr(cut)});
    ASSERT_EQ(t.messages.size(), 3u);
    EXPECT_EQ(t.messages[0], ContextMsg::cwd("t1", "/one"));
    EXPECT_EQ(t.messages[1], ContextMsg::command_started("t1", "ls -l"));
    EXPECT_EQ(t.messages[2], ContextMsg::command_finished("t1", 2));
  }
  // One byte a read.
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(tap_stream(bytes).messages.size(), 3u);
}

TEST(OscTap, AbandonedSequencesReportNothing) {
  struct Case {
    std::string stream;
    size_t messages;
  };
  const std::vector<Case> cases = {
      {"\x1b]7;file://h/a\x18", 0},                           // CAN
      {"\x1b]7;file://h/a\x1a", 0},                           // SUB
      {"\x1b]7;file://h/a\x1b[0m", 0},                        // ESC then CSI
      {"\x1b]7;file://h/a\x1b]7;file://h/b\x07", 1},          // ESC ] restarts
      {"\x1b(]7;file://h/a\x07", 0},                          // ESC ( ] is a charset, not an OSC
      {"\x1bP1$r\x1b\\\x1b]7;file://h/a\x07", 1},             // after a DCS string
      {"\x1b]7;file://h/a\n/b\x07", 1},                       // C0 inside is ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(tap_stream({c.stream}).messages.size(), c.messages);
  }
  // The count alone would also hold for a path cut at the line feed, so the text is checked: the
  // byte is dropped and both halves join.
  EXPECT_EQ(tap_stream({"\x1b]7;file://h/a\n/b\x07"}).messages.at(0).text, "/a/b");
}

TEST(OscTap, OversizedStringsAreDroppedAndTheStreamGoesOn) {
  std::string big_folder(kOscLimit + 10, 'x');
  // The second sequence arrives only if the parser is back in its normal state after dropping the
  // first.
  auto t = tap_stream({"\x1b]7;/" + big_folder + "\x07", "\x1b]7;/ok\x07"});
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.messages[0].text, "/ok");

  // A clipboard write may be larger than other strings, up to its own bound.
  std::string clip(kOscLimit * 4, 'A');
  std::string big_clip(kOscClipboardLimit + 1, 'A');
  OscParser parser;
  std::vector<size_t> seen;
  // The parser runs without the tap here, so the callback sees the raw parameters: 52, c and, at
  // index 2, the clipboard data.
  parser.feed("\x1b]52;c;" + clip + "\x07\x1b]52;c;" + big_clip + "\x07\x1b]52;c;x\x07",
              [&](const std::vector<std::string>& p, bool) { seen.push_back(p.at(2).size()); });
  // The middle write, one byte over its bound, is missing, and the short one after it still
  // arrives.
  EXPECT_EQ(seen, (std::vector<size_t>{clip.size(), 1}));
}

TEST(OscTap, ReportsAreHandedOverInStreamOrder) {
  auto [router, receiver] = context_channel();
  OscTap tap(router, "t1");
  OscParser parser;
  tap.feed(parser, "\x1b]633;E;agent\x07\x1b]777;notify;tavik://agent;done\x07\x1b]633;D;0\x07");
  // Nothing leaves before the drain.
  EXPECT_EQ(receiver.recv_for(0), std::nullopt);
  std::vector<std::string> order;
  // The callback empties the channel before it notes the signal, so messages already sent show up
  // ahead of it. E, done, D therefore means that drain sends the start, calls back, and only then
  // sends the finish; sending all messages first would give E, D, done.
  tap.drain([&](const std::string& signal) {
    while (auto m = receiver.recv_for(0)) order.push_back(m->kind == ContextMsg::Kind::CommandStarted ? "E" : "D");
    order.push_back(signal);
  });
  while (auto m = receiver.recv_for(0)) order.push_back(m->kind == ContextMsg::Kind::CommandStarted ? "E" : "D");
  EXPECT_EQ(order, (std::vector<std::string>{"E", "done", "D"}));
}

TEST(OscTap, JoinDecodesEachParameter) {
  // The number is the index of the first parameter to join, so a is skipped. An index at or past
  // the end gives an empty string.
  EXPECT_EQ(join_osc_params({"a", "b\xff", "c"}, 1), "b\xEF\xBF\xBD;c");
  EXPECT_EQ(join_osc_params({"a"}, 1), "");
  EXPECT_EQ(join_osc_params({"a"}, 5), "");
}

}  // namespace
}  // namespace tavik

// Only a read of whole OSC sequences is left out of the output that ends an
// agent's "done": a shell's report of the next command in the same line.
TEST(OscTap, AReadOfWholeSequencesOnlyIsNotOutput) {
  struct Case {
    std::string_view bytes;
    bool only;
  };
  // True needs at least one sequence, each properly ended, with nothing before or after. A
  // sequence cut off by the end of the read or by another escape counts as output.
  const Case cases[] = {
      {"\x1b]633;E;sleep 600\a", true},
      {"\x1b]633;E;a\a\x1b]7;file://host/tmp\x1b\\", true},
      {"\x1b]0;title\x1b\\", true},
      {"", false},
      {"x", false},
      {"\x1b]633;E;sleep 600\ax", false},
      {"x\x1b]633;E;sleep 600\a", false},
      {"\x1b]633;E;cut off", false},
      {"\x1b]633;E;a\x1b[m", false},
      {"\x1b[2J", false},
      {"\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tavik::only_osc_sequences(c.bytes), c.only)
        << testing::PrintToString(std::string(c.bytes));
}

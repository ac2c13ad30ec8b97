// The turn order of the panes' output and the pacing of their frames, with
// the time given by the test.
#include "native/pane_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavik;
using namespace std::chrono_literals;

namespace {

const SteadyTime t0 = SteadyTime{} + 1h;

std::string take_pane(OutputTurns& turns, SteadyTime now) {
  auto chunk = turns.take(now);
  return chunk ? chunk->pane_id : "";
}

// Takes everything, and answers each pane's text joined in the order taken.
std::map<std::string, std::string> drain(OutputTurns& turns, SteadyTime now, std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> out;
  while (auto chunk = turns.take(now)) {
    if (order) order->push_back(chunk->pane_id);
    out[chunk->pane_id] += chunk->text;
  }
  return out;
}

}  // namespace

TEST(OutputTurnsTest, PanesTakeTurnsOfOneChunkAndEachPaneKeepsItsOrder) {
  OutputTurns turns;
  const std::string big(OutputTurns::kJoinBytes, 'x');
  turns.append(nullptr, "a", big);
  turns.append(nullptr, "a", "a2");  // the first chunk is full: a second one
  turns.append(nullptr, "b", "b1");
  turns.append(nullptr, "b", "b2");  // joined to the first
  std::vector<std::string> order;
  auto texts = drain(turns, t0, &order);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(texts["a"], big + "a2");
  EXPECT_EQ(texts["b"], "b1b2");
  EXPECT_TRUE(turns.empty());
}

TEST(OutputTurnsTest, ATypedPanesOutputGoesBeforeTheFloodersNextChunkAndTheFloodersStillProgress) {
  OutputTurns turns;
  const std::string chunk(OutputTurns::kJoinBytes, 'f');
  for (int i = 0; i < 3; ++i) {
    turns.append(nullptr, "flood1", chunk);
    turns.append(nullptr, "flood2", chunk);
  }
  turns.typed("typed", t0);
  turns.append(nullptr, "typed", "e");
  turns.append(nullptr, "typed", "cho");
  EXPECT_EQ(take_pane(turns, t0 + 1ms), "typed");
  turns.echo_shown("typed");
  // The flooders' turns go on, cut short while the other pane is typed into.
  auto next = turns.take(t0 + 2ms);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pane_id, "flood1");
  EXPECT_EQ(next->text.size(), OutputTurns::kShareBytes);
  EXPECT_EQ(take_pane(turns, t0 + 2ms), "flood2");
  // More echo later goes first again.
  turns.append(nullptr, "typed", "!");
  auto echo = turns.take(t0 + 3ms);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->text, "!");
  // Nothing is lost and each pane's order is kept.
  auto texts = drain(turns, t0 + 3ms);
  EXPECT_EQ(texts["flood1"].size() + OutputTurns::kShareBytes, 3 * chunk.size());
  EXPECT_EQ(texts["flood2"].size() + OutputTurns::kShareBytes, 3 * chunk.size());
}

TEST(OutputTurnsTest, ACutTurnEndsOnACharacterAndTheRestFollowsInOrder) {
  OutputTurns turns;
  // Three-byte characters, so kShareBytes falls inside one.
  std::string text;
  while (text.size() < 2 * OutputTurns::kShareBytes) text += "\xE2\x94\x80";
  turns.append(nullptr, "flood", text);
  turns.typed("typed", t0);
  std::string joined;
  while (auto chunk = turns.take(t0)) {
    EXPECT_LE(chunk->text.size(), OutputTurns::kShareBytes);
    EXPECT_EQ(chunk->text.size() % 3, 0u) << "a turn cut inside a character";
    joined += chunk->text;
  }
  EXPECT_EQ(joined, text);
}

TEST(OutputTurnsTest, TypingCountsForItsWindowAndABudgetPerKey) {
  OutputTurns turns;
  const std::string chunk(OutputTurns::kJoinBytes, 'x');
  // A typed pane that floods goes first for its budget only.
  turns.typed("typed", t0);
  for (int i = 0; i < 4; ++i) turns.append(nullptr, "typed", chunk);
  turns.append(nullptr, "other", "o");
  EXPECT_EQ(take_pane(turns, t0), "typed");
  turns.echo_shown("typed");
  EXPECT_EQ(take_pane(turns, t0), "other") << "the budget of one key is spent";
  // A new key buys a new budget.
  turns.typed("typed", t0 + 10ms);
  turns.append(nullptr, "other", "o");
  EXPECT_EQ(take_pane(turns, t0 + 10ms), "typed");
  turns.echo_shown("typed");

  // Once the window has passed, turns are whole chunks again.
  turns.append(nullptr, "other", chunk);
  drain(turns, t0 + 10ms + kTypingWindow);
  turns.append(nullptr, "other", chunk);
  turns.append(nullptr, "typed", "late");
  auto next = turns.take(t0 + 10ms + kTypingWindow);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pane_id, "other");
  EXPECT_EQ(next->text.size(), chunk.size());
}

// Once a key's output is taken, the other panes' output waits for its frame
// to be on screen, or for kEchoPause; a key with no output, or into a hidden
// pane, holds no one; and the flooders lose nothing.
TEST(OutputTurnsTest, OtherPanesWaitForTheEchoOnScreenAtMostAPause) {
  struct Case {
    const char* name;
    bool drawn;         // the typed pane is on screen
    bool echo;          // the key had output
    bool shown;         // its frame was painted
    std::chrono::milliseconds at;  // when the flooder is asked for, after the key
    bool flooder_waits;
  };
  const Case cases[] = {
      {"echo not on screen yet", true, true, false, 5ms, true},
      {"echo on screen", true, true, true, 5ms, false},
      {"the pause is over", true, true, false, OutputTurns::kEchoPause, false},
      {"a key with no output", true, false, false, 5ms, false},
      {"a key into a hidden pane", false, true, false, 5ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputTurns turns;
    const std::string chunk(OutputTurns::kJoinBytes, 'f');
    for (int i = 0; i < 2; ++i) turns.append(nullptr, "flood", chunk);
    turns.typed("typed", t0, c.drawn);
    if (c.echo) {
      turns.append(nullptr, "typed", "e");
      EXPECT_EQ(take_pane(turns, t0 + 1ms), "typed");
    }
    if (c.shown) turns.echo_shown("typed");
    const SteadyTime now = t0 + c.at;
    EXPECT_EQ(turns.paused_until(now), c.flooder_waits ? std::optional(t0 + OutputTurns::kEchoPause) : std::nullopt);
    EXPECT_EQ(take_pane(turns, now), c.flooder_waits ? "" : "flood");
    // More echo still goes first while the others wait.
    turns.append(nullptr, "typed", "!");
    EXPECT_FALSE(turns.paused_until(now));
    EXPECT_EQ(take_pane(turns, now), "typed");
    // Nothing of the flooder is lost once the wait is over.
    auto texts = drain(turns, t0 + OutputTurns::kEchoPause);
    EXPECT_EQ(texts["flood"].size() + (c.flooder_waits ? 0 : OutputTurns::kShareBytes), 2 * chunk.size());
  }
}

// A frame of the typed pane drawn before its output was taken is not its echo.
TEST(OutputTurnsTest, AFrameBeforeTheEchoWasTakenDoesNotEndThePause) {
  OutputTurns turns;
  turns.append(nullptr, "flood", "f");
  turns.typed("typed", t0);
  turns.echo_shown("typed");  // a frame of the pane from before the key's output
  turns.append(nullptr, "typed", "e");
  EXPECT_EQ(take_pane(turns, t0 + 1ms), "typed");
  EXPECT_EQ(take_pane(turns, t0 + 2ms), "");
  turns.echo_shown("typed");
  EXPECT_EQ(take_pane(turns, t0 + 3ms), "flood");
}

TEST(OutputTurnsTest, TakeAllEmptiesOnePaneInOrderAndLeavesTheOthers) {
  OutputTurns turns;
  turns.append(nullptr, "a", std::string(OutputTurns::kJoinBytes, '1'));
  turns.append(nullptr, "a", "2");
  turns.append(nullptr, "b", "b");
  EXPECT_EQ(turns.queued_bytes("a"), OutputTurns::kJoinBytes + 1);
  auto texts = turns.take_all("a");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "2");
  EXPECT_EQ(turns.queued_bytes("a"), 0u);
  EXPECT_EQ(take_pane(turns, t0), "b");
  EXPECT_TRUE(turns.empty());
}

TEST(FramePacerTest, WithoutTypingEveryOutputFrameIsAskedForAtOnce) {
  FramePacer pacer;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(pacer.output("a", t0 + i * 1ms));
    EXPECT_TRUE(pacer.output("b", t0 + i * 1ms));
  }
  EXPECT_FALSE(pacer.next_due());
}

TEST(FramePacerTest, TheTypedPanesFrameGoesFirstAndTheOthersFollowOnceItIsDrawn) {
  FramePacer pacer;
  pacer.typed("typed", t0);
  EXPECT_FALSE(pacer.output("flood", t0 + 1ms));
  EXPECT_FALSE(pacer.output("flood", t0 + 2ms)) << "held once, not queued twice";
  // A frame of the typed pane drawn before its echo came does not end the hold.
  pacer.drawn("typed", t0 + 2ms);
  EXPECT_TRUE(pacer.due(t0 + 2ms).empty());
  EXPECT_TRUE(pacer.output("typed", t0 + 3ms));
  EXPECT_TRUE(pacer.due(t0 + 3ms).empty());
  pacer.drawn("typed", t0 + 5ms);
  EXPECT_EQ(pacer.next_due(), t0 + 5ms);
  EXPECT_EQ(pacer.due(t0 + 5ms), (std::vector<std::string>{"flood"}));
  EXPECT_FALSE(pacer.next_due());
}

TEST(FramePacerTest, AHoldEndsByItselfWhenTheEchoNeverComes) {
  FramePacer pacer;
  pacer.typed("typed", t0);
  EXPECT_FALSE(pacer.output("flood", t0 + 10ms));
  EXPECT_EQ(pacer.next_due(), t0 + FramePacer::kEchoHold);
  EXPECT_TRUE(pacer.due(t0 + FramePacer::kEchoHold - 1ms).empty());
  EXPECT_EQ(pacer.due(t0 + FramePacer::kEchoHold), (std::vector<std::string>{"flood"}));
}

TEST(FramePacerTest, WhileTypingGoesOnOtherPanesArePacedAndTheTypedPaneIsNot) {
  FramePacer pacer;
  pacer.typed("typed", t0);
  EXPECT_TRUE(pacer.output("typed", t0 + 1ms));
  pacer.drawn("typed", t0 + 2ms);  // the echo is on screen
  const SteadyTime t = t0 + 3ms;
  EXPECT_TRUE(pacer.output("flood", t));
  EXPECT_FALSE(pacer.output("flood", t + 5ms));
  EXPECT_FALSE(pacer.output("flood2", t + 6ms)) << "the other panes share one pace";
  // No echo follows: they go kPacedWait after their last frame.
  EXPECT_EQ(pacer.next_due(), t + FramePacer::kPacedWait);
  EXPECT_EQ(pacer.due(t + FramePacer::kPacedWait), (std::vector<std::string>{"flood", "flood2"}));
  EXPECT_FALSE(pacer.output("flood2", t + FramePacer::kPacedWait + 1ms));
  EXPECT_TRUE(pacer.output("typed", t + 6ms));
  EXPECT_TRUE(pacer.output("typed", t + 7ms));
  // Once typing has stopped for its window, nothing is paced.
  const SteadyTime later = t0 + kTypingWindow;
  EXPECT_TRUE(pacer.output("flood", later));
  EXPECT_TRUE(pacer.output("flood", later + 1ms));
}

// While typing goes on, the other panes' frames go right after an echo frame
// once kPacedInterval has passed since their last one; sooner, they wait for
// a later echo.
TEST(FramePacerTest, OtherPanesGoRightAfterAnEchoOnceTheirPaceAllows) {
  FramePacer pacer;
  pacer.typed("typed", t0);
  EXPECT_TRUE(pacer.output("typed", t0 + 1ms));
  pacer.drawn("typed", t0 + 2ms);
  EXPECT_TRUE(pacer.output("flood", t0 + 3ms));  // their last frame
  // A key 40 ms later: its echo comes too soon for them.
  const SteadyTime k2 = t0 + 40ms;
  pacer.typed("typed", k2);
  EXPECT_FALSE(pacer.output("flood", k2 + 1ms));
  EXPECT_TRUE(pacer.output("typed", k2 + 2ms));
  pacer.drawn("typed", k2 + 5ms);
  EXPECT_TRUE(pacer.due(k2 + 5ms).empty());
  EXPECT_EQ(pacer.next_due(), t0 + 3ms + FramePacer::kPacedWait);
  // The next key's echo comes after their pace: they follow it at once.
  const SteadyTime k3 = t0 + 110ms;
  pacer.typed("typed", k3);
  EXPECT_TRUE(pacer.output("typed", k3 + 1ms));
  EXPECT_TRUE(pacer.due(k3 + 1ms).empty()) << "not before the echo is drawn";
  pacer.drawn("typed", k3 + 4ms);
  EXPECT_EQ(pacer.due(k3 + 4ms), (std::vector<std::string>{"flood"}));
}

TEST(FramePacerTest, AClosedTypedPaneHoldsNoOne) {
  FramePacer pacer;
  pacer.typed("typed", t0);
  EXPECT_FALSE(pacer.output("flood", t0 + 1ms));
  pacer.forget("typed", t0 + 2ms);
  EXPECT_EQ(pacer.due(t0 + 2ms), (std::vector<std::string>{"flood"}));
  EXPECT_TRUE(pacer.output("flood", t0 + 3ms + FramePacer::kPacedInterval));
}

/*
 * Follows an agent signal from text to report: the text is split into a word and fields, these
 * choose an event, and the event moves an AgentRecord to its next state. The outcome is an
 * optional update, empty when there is nothing to report, which can be turned into JSON. The
 * record carries everything from one signal to the next, so the order of calls within a test
 * matters: a request for a reply, for instance, takes effect only after a signal that opened a
 * turn. The early tests drive the state machine and the parser separately, the later ones through
 * apply_agent_signal and apply_agent_event.
 */
#include "agent/agent_state.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

using K = AgentState::Kind;
using E = AgentEventCode;

// hooks_seen defaults to true here, whereas a fresh AgentRecord starts with it false. A test that
// needs an open turn has to ask for one.
AgentRecord record_in(AgentState state, bool turn = false, bool seen = true) {
  AgentRecord r;
  r.state = std::move(state);
  r.turn_active = turn;
  r.hooks_seen = seen;
  return r;
}

const AgentState kIdle = AgentState::idle(), kWorking = AgentState::working(),
                 kPerm = AgentState::needs_you("permission"), kReply = AgentState::needs_you("reply"),
                 kDone = AgentState::done(), kError = AgentState::error();

TEST(AgentStateMachine, EveryCellOfTheTable) {
  struct Row {
    E event;
    // turn_active before the event. AwaitingReply has a row for each value because its result
    // depends on it.
    bool turn;
    // results from Idle, Working, NeedsYou "reply", Done, Error
    AgentState from_idle, from_working, from_needs, from_done, from_error;
  };
  // The kind is Idle, so only the odd reason tells this marker from kIdle. If equality ignored the
  // reason, each expected kIdle would be read as "unchanged".
  const AgentState same{K::Idle, "same"};  // marker: unchanged
  const Row rows[] = {
      {E::WorkingWithGoal, false, kWorking, kWorking, kWorking, kWorking, kWorking},
      {E::Working, false, kWorking, kWorking, kWorking, kWorking, kWorking},
      {E::AwaitingPermission, false, kPerm, kPerm, kPerm, kPerm, kPerm},
      {E::AwaitingReply, true, kReply, kReply, same, kReply, same},
      {E::AwaitingReply, false, same, same, same, same, same},
      {E::Done, false, kDone, kDone, kDone, kDone, kDone},
      {E::Failed, false, kError, kError, kError, kError, kError},
      {E::Idle, true, kIdle, kIdle, kIdle, kIdle, kIdle},
      {E::SubagentStart, false, kWorking, kWorking, same, kWorking, same},
      {E::SubagentStop, false, same, same, same, same, same},
      {E::Output, false, same, same, same, kIdle, same},
      {E::Input, false, same, same, kIdle, kIdle, same},
      {E::CommandFinished, true, kIdle, kIdle, kIdle, kIdle, kIdle},
  };
  // NeedsYou is entered with "reply" so that an unchanged reason is visible.
  const AgentState before[] = {kIdle, kWorking, kReply, kDone, kError};
  for (const Row& row : rows) {
    // The order must match the columns of before[], since both are indexed by i.
    const AgentState* want[] = {&row.from_idle, &row.from_working, &row.from_needs, &row.from_done, &row.from_error};
    for (int i = 0; i < 5; ++i) {
      // Each cell gets its own record, so no result leaks into the next cell.
      AgentRecord r = record_in(before[i], row.turn);
      AgentState got = agent_state_step(r, row.event);
      // For AwaitingReply inside a turn, column 2 holds the marker and expects before[2], which is
      // kReply; column 3 holds kReply itself and expects Done to be replaced.
      AgentState expected = *want[i] == same ? before[i] : *want[i];
      EXPECT_EQ(got, expected) << "event " << int(row.event) << " from column " << i;
      EXPECT_EQ(r.state, expected);
    }
  }
}

// Output, input and a finished command leave hooks_seen false, while SubagentStop sets it although
// it moves no state. A goal opens a turn; Idle and CommandFinished both close it, and closing it
// does not clear hooks_seen.
TEST(AgentStateMachine, FlagsFollowTheEvents) {
  AgentRecord r;
  agent_state_step(r, E::Output);
  agent_state_step(r, E::Input);
  agent_state_step(r, E::CommandFinished);
  EXPECT_FALSE(r.hooks_seen);
  agent_state_step(r, E::SubagentStop);
  EXPECT_TRUE(r.hooks_seen);

  agent_state_step(r, E::WorkingWithGoal);
  EXPECT_TRUE(r.turn_active);
  agent_state_step(r, E::Idle);
  EXPECT_FALSE(r.turn_active);
  agent_state_step(r, E::WorkingWithGoal);
  agent_state_step(r, E::CommandFinished);
  EXPECT_FALSE(r.turn_active);
  EXPECT_TRUE(r.hooks_seen);
}

// Both states are of the same kind, so the changed reason alone must be enough to produce an
// update.
TEST(AgentStateMachine, PermissionReplacesReplyReason) {
  AgentRecord r = record_in(kReply, true);
  auto u = apply_agent_event(r, E::AwaitingPermission);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->state, kPerm);
}

// The first part is the word unless it contains '=', as in "title=Fix it", which leaves the word
// empty. Later parts without '=' or without a key are dropped, the last duplicate wins, and a part
// is cut at its first '=': "k = a=b " gives k the value "a=b". An empty goal is kept, but a
// session with no permitted character left is dropped altogether. The bytes \x1c and \x1d split
// parts just as '|' does.
TEST(AgentSignalParser, Cases) {
  struct Case {
    std::string text;
    std::string word;
    AgentFields fields;
  };
  const Case cases[] = {
      {"awaiting|reason=reply|tool=Bash", "awaiting", {{"reason", "reply"}, {"tool", "Bash"}}},
      {"idle|", "idle", {}},
      {"  done \n", "done", {}},
      {"title=Fix it", "", {{"title", "Fix it"}}},
      {"working|goal=", "working", {{"goal", ""}}},
      {"working|noequals|=v|k = a=b ", "working", {{"k", "a=b"}}},
      {"working|tool=a|tool=b", "working", {{"tool", "b"}}},
      {"done\x1ctool=x\x1dkind=claude\x1e\x1fgoal=g", "done", {{"goal", "g"}, {"kind", "claude"}, {"tool", "x"}}},
      {"done|session=a.b-c_d!9", "done", {{"session", "ab-c_d9"}}},
      {"done|session=...!", "done", {}},
      {"\u3000working\u00a0|title=\u2003T\u2003", "working", {{"title", "T"}}},
      {"", "", {}},
      {"||", "", {}},
  };
  for (const auto& c : cases) {
    auto p = parse_agent_signal(c.text);
    EXPECT_EQ(p.word, c.word) << c.text;
    EXPECT_EQ(p.fields, c.fields) << c.text;
  }
  EXPECT_EQ(sanitize_session_id("a.b-c_d!9"), "ab-c_d9");
}

// The é goes although it is a letter, so its UTF-8 bytes must not pass as letters. An id of dots
// alone becomes empty.
TEST(AgentSignalParser, SessionKeepsLettersDigitsDashUnderscoreInOrder) {
  EXPECT_EQ(sanitize_session_id("ab.cd-12_z.é"), "abcd-12_z");
  EXPECT_EQ(sanitize_session_id("..."), "");
}

// A goal key selects WorkingWithGoal even when its value is empty. For "awaiting", the reason must
// be "reply" as a whole word: "reply to the question" counts, "replying" falls back to permission,
// as does a missing reason. Words are case-sensitive.
TEST(AgentEventChoice, Words) {
  struct Case {
    std::string word;
    AgentFields fields;
    std::optional<E> event;
  };
  const Case cases[] = {
      {"working", {{"goal", ""}}, E::WorkingWithGoal},
      {"working", {{"tool", "x"}}, E::Working},
      {"awaiting", {}, E::AwaitingPermission},
      {"awaiting", {{"reason", "reply"}}, E::AwaitingReply},
      {"awaiting", {{"reason", "reply to the question"}}, E::AwaitingReply},
      {"awaiting", {{"reason", "replying"}}, E::AwaitingPermission},
      {"awaiting", {{"reason", "permission"}}, E::AwaitingPermission},
      {"done", {}, E::Done},
      {"failed", {}, E::Failed},
      {"idle", {}, E::Idle},
      {"subagent-start", {}, E::SubagentStart},
      {"subagent-stop", {}, E::SubagentStop},
      {"Done", {}, std::nullopt},
      {"", {}, std::nullopt},
      {"finished", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_state_code(c.word, c.fields), c.event) << c.word;
}

TEST(AgentSignal, DoneOnFreshRecord) {
  AgentRecord r;
  auto u = apply_agent_signal(r, "done");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->state, kDone);
  EXPECT_FALSE(u->fields);
  EXPECT_TRUE(r.hooks_seen);
  EXPECT_EQ(agent_state_payload("t1", *u).dump(), R"({"id":"t1","state":{"kind":"done"}})");
}

TEST(AgentSignal, ReplyOnlyInsideATurn) {
  AgentRecord r;
  apply_agent_signal(r, "working|goal=fix the bug");
  auto u = apply_agent_signal(r, "awaiting|reason=reply");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->state, kReply);

  // Idle closes the turn that the goal opened, so the same reply request no longer changes the
  // state.
  apply_agent_signal(r, "idle");
  u = apply_agent_signal(r, "awaiting|reason=reply");
  ASSERT_TRUE(u);  // reported for its transient field
  EXPECT_EQ(u->state, kIdle);
  // An update joins the stored fields with the transient ones: goal was stored by the first signal
  // and outlives idle, reason came with this signal.
  EXPECT_EQ(u->fields, (AgentFields{{"goal", "fix the bug"}, {"reason", "reply"}}));
}

// Without a word there is no event to apply, hence hooks_seen stays false; a changed stored field
// is reason enough to report.
TEST(AgentSignal, FieldOnlySignalStoresWithoutTouchingTheStateMachine) {
  AgentRecord r;
  auto u = apply_agent_signal(r, "title=Refactor");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->state, kIdle);
  EXPECT_EQ(u->fields, (AgentFields{{"title", "Refactor"}}));
  EXPECT_FALSE(r.hooks_seen);
  // The same title again changes nothing.
  EXPECT_FALSE(apply_agent_signal(r, "title=Refactor"));
}

// A transient field causes a report only along with a known word.
TEST(AgentSignal, UnknownWordWithTransientFieldIsNotReported) {
  AgentRecord r;
  EXPECT_FALSE(apply_agent_signal(r, "thinking|tool=Bash"));
  EXPECT_FALSE(r.hooks_seen);
}

TEST(AgentSignal, TransientFieldsAreReportedEveryTimeButNotStored) {
  AgentRecord r;
  auto a = apply_agent_signal(r, "working|tool=Bash");
  auto b = apply_agent_signal(r, "working|tool=Bash");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fields, (AgentFields{{"tool", "Bash"}}));
  EXPECT_TRUE(r.fields.empty());
  // The state is already working and no field came along, so nothing is left to report.
  EXPECT_FALSE(apply_agent_signal(r, "working"));
}

// The changed session id drops what was stored under s1 before the new title is stored. The old
// summary is gone, while kind survives because it is not tied to a session.
TEST(AgentSignal, NewSessionForgetsTitleGoalSummaryButKeepsKind) {
  AgentRecord r;
  apply_agent_signal(r, "working|session=s1|title=Old|kind=claude|summary=sum");
  auto u = apply_agent_signal(r, "working|session=s2|title=New");
  ASSERT_TRUE(u);
  EXPECT_EQ(r.fields, (AgentFields{{"kind", "claude"}, {"session", "s2"}, {"title", "New"}}));
}

TEST(AgentSignal, SameTitleUnderANewSessionIsStoredAgainAndReported) {
  AgentRecord r;
  apply_agent_signal(r, "working|session=s1|title=T");
  auto u = apply_agent_signal(r, "working|session=s1|title=T");
  EXPECT_FALSE(u);
  // The title stands before the session in the text, yet must survive the forgetting that the new
  // session causes.
  u = apply_agent_signal(r, "title=T|session=s2");
  ASSERT_TRUE(u);
  EXPECT_EQ(r.fields.at("title"), "T");
}

TEST(AgentSignal, GoalDropsSummaryUnlessResent) {
  AgentRecord r;
  apply_agent_signal(r, "done|summary=did it");
  auto u = apply_agent_signal(r, "working|goal=next");
  ASSERT_TRUE(u);
  EXPECT_FALSE(r.fields.contains("summary"));

  apply_agent_signal(r, "done|summary=s");
  // Same summary as stored, with a goal: still reported and kept.
  r.state = kWorking;
  // The state was set to working by hand, so a change of state cannot be what causes this report.
  u = apply_agent_signal(r, "working|goal=next|summary=s");
  ASSERT_TRUE(u);
  EXPECT_EQ(r.fields.at("summary"), "s");
}

TEST(AgentSignal, InvalidUtf8BecomesReplacementCharacters) {
  AgentRecord r;
  // The literal is split because the hex escape would otherwise take 'b' as one more digit. The
  // lone 0xff becomes U+FFFD, three bytes in UTF-8.
  auto u = apply_agent_signal(r, "working|title=a\xff" "b");
  ASSERT_TRUE(u);
  EXPECT_EQ(r.fields.at("title"), "a\xEF\xBF\xBD" "b");
  EXPECT_NO_THROW(agent_state_payload("t1", *u).dump());
}

// Only the first output after done makes a change; the second finds the record idle already.
TEST(AgentEvents, OutputAfterDoneGoesIdleAndOutputBeforeSignalsDoesNothing) {
  AgentRecord r;
  EXPECT_FALSE(apply_agent_event(r, E::Output));
  apply_agent_signal(r, "done");
  auto u = apply_agent_event(r, E::Output);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->state, kIdle);
  EXPECT_FALSE(apply_agent_event(r, E::Output));
}

// An update is returned exactly when the state moved, so input after an error returns none.
TEST(AgentEvents, InputLeavesErrorAndClearsNeedsYouAndDone) {
  for (auto [from, to] : {std::pair{kError, kError}, {kPerm, kIdle}, {kDone, kIdle}}) {
    AgentRecord r = record_in(from);
    auto u = apply_agent_event(r, E::Input);
    EXPECT_EQ(r.state, to);
    EXPECT_EQ(u.has_value(), !(from == to));
  }
}

// Dropping fields is reported even though the state was idle before and after. A second reset
// finds only the session, which it keeps, and returns nothing. The second record has no fields, so
// its update carries none.
TEST(AgentEvents, FinishedCommandForgetsAllButSessionAndIsReportedWhenIdle) {
  AgentRecord r;
  r.fields = {{"session", "s"}, {"title", "T"}, {"kind", "claude"}};
  auto u = reset_agent_fields(r);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->state, kIdle);
  EXPECT_EQ(u->fields, (AgentFields{{"session", "s"}}));
  EXPECT_FALSE(reset_agent_fields(r));

  AgentRecord w = record_in(kWorking, true);
  u = reset_agent_fields(w);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->fields);
  EXPECT_FALSE(w.turn_active);
}

// Whole strings are compared, so key order counts as well: id, state, then fields. Only needsYou
// has a reason.
TEST(AgentStateJson, Forms) {
  EXPECT_EQ(serialize_agent_state(kIdle).dump(), R"({"kind":"idle"})");
  EXPECT_EQ(serialize_agent_state(kWorking).dump(), R"({"kind":"working"})");
  EXPECT_EQ(serialize_agent_state(kPerm).dump(), R"({"kind":"needsYou","reason":"permission"})");
  EXPECT_EQ(serialize_agent_state(kReply).dump(), R"({"kind":"needsYou","reason":"reply"})");
  EXPECT_EQ(serialize_agent_state(kDone).dump(), R"({"kind":"done"})");
  EXPECT_EQ(serialize_agent_state(kError).dump(), R"({"kind":"error"})");
  AgentUpdate u{kWorking, AgentFields{{"tool", "Bash"}}};
  EXPECT_EQ(agent_state_payload("t3", u).dump(), R"({"id":"t3","state":{"kind":"working"},"fields":{"tool":"Bash"}})");
}

// current_agent_update reads the record without applying an event. Waiting for the user counts as
// busy, and kind appears because it is a stored field.
TEST(AgentRecordViews, CurrentUpdateAndBusy) {
  AgentRecord r;
  EXPECT_FALSE(current_agent_update(r).fields);
  EXPECT_FALSE(agent_busy(r));
  apply_agent_signal(r, "awaiting|kind=codex");
  EXPECT_TRUE(agent_busy(r));
  EXPECT_EQ(current_agent_update(r).fields, (AgentFields{{"kind", "codex"}}));
}

}  // namespace
}  // namespace tavik

// What the coding agent in a terminal session is doing. Signals come from the
// agents' hook scripts (through the agent socket or as OSC 777 output); output,
// typed input and finished commands of the session move the state too.
//
// Nothing here locks, blocks or sends: the caller holds the Registry lock
// around every call and sends "agent/state" with the answer afterwards.
#pragma once

#include "platform/app.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

struct AgentState {
  enum class Kind : uint8_t { Idle, Working, NeedsYou, Done, Error };
  Kind kind = Kind::Idle;
  std::string reason;  // "permission" or "reply"; empty unless NeedsYou

  static AgentState idle() { return {Kind::Idle, {}}; }
  static AgentState working() { return {Kind::Working, {}}; }
  static AgentState needs_you(std::string reason) { return {Kind::NeedsYou, std::move(reason)}; }
  static AgentState done() { return {Kind::Done, {}}; }
  static AgentState error() { return {Kind::Error, {}}; }

  bool operator==(const AgentState&) const = default;
};

// {"kind": "idle" | "working" | "needsYou" | "done" | "error"}, plus "reason"
// after "kind" for needsYou.
Json serialize_agent_state(const AgentState& state);

using AgentFields = std::map<std::string, std::string>;

struct ParsedSignal {
  std::string word;  // possibly empty
  AgentFields fields;
};

enum class AgentEventCode : uint8_t {
  WorkingWithGoal,
  Working,
  AwaitingPermission,
  Done,
  Failed,
  AwaitingReply,
  Idle,
  SubagentStart,
  SubagentStop,
  Output,           // a read of terminal output while hooks_seen
  Input,            // user input while NeedsYou, Done or Error
  CommandFinished,  // the shell finished a command (see reset_agent_fields)
};

// One per Session, created with it.
struct AgentRecord {
  AgentState state;         // current, and last reported to the page
  bool turn_active = false; // opened by a working signal with a goal
  bool hooks_seen = false;  // a known signal word arrived once; never cleared
  AgentFields fields;       // only "session", "kind", "title", "goal", "summary"
};

// What the page is told: the new state, and the stored fields plus the
// signal's transient ones (none when that map is empty).
struct AgentUpdate {
  AgentState state;
  std::optional<AgentFields> fields;
};

ParsedSignal parse_agent_signal(std::string_view signal);
std::string sanitize_session_id(std::string_view text);
std::optional<AgentEventCode> agent_state_code(std::string_view word, const AgentFields& fields);
AgentState agent_state_step(AgentRecord& record, AgentEventCode event);

// Runs the state machine; answers an update only when the state or the stored
// fields changed or transient fields came along.
std::optional<AgentUpdate> apply_agent_event(AgentRecord& record, AgentEventCode event, bool fields_changed = false,
                                             const AgentFields* transient = nullptr);

// A signal text ("word|key=value|..."): merges the stored fields and applies
// the word's event.
std::optional<AgentUpdate> apply_agent_signal(AgentRecord& record, std::string_view signal);

// A finished shell command: forgets title, goal, summary and kind, back to Idle.
std::optional<AgentUpdate> reset_agent_fields(AgentRecord& record);

// The record as it stands, for a view that has just attached (no state change).
AgentUpdate current_agent_update(const AgentRecord& record);

// True while the session counts as busy with its agent (Working or NeedsYou).
bool agent_busy(const AgentRecord& record);

// The "agent/state" payload: {"id", "state", "fields"}, "fields" left out when none.
Json agent_state_payload(std::string_view session_id, const AgentUpdate& update);

}  // namespace tavik

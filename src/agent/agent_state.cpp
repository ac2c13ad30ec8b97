/*
 * Turns an agent's signal text and the session's own activity into the state shown for that
 * session. A signal is parsed into a word and fields, the word is mapped to an event, and lasting
 * fields are merged into the session's AgentRecord before the event runs through the state
 * machine. Both the signal path and the finished-command path end in apply_agent_event, which
 * compares the state before and after to decide whether there is anything to report. The record is
 * changed in place even when no update comes back.
 */
#include "agent/agent_state.h"

#include "core/utf8.h"

#include <array>

namespace tavik {

namespace {

// Segment separators: "|" and the four ASCII information separators.
bool is_separator(char c) { return c == '|' || (c >= 0x1C && c <= 0x1F); }

// Fields under these keys stay in the record from signal to signal. Others, such as "reason",
// travel with one update and are then forgotten.
constexpr std::array<std::string_view, 5> kStoredKeys = {"session", "kind", "title", "goal", "summary"};

bool is_stored_key(std::string_view key) {
  for (auto k : kStoredKeys)
    if (k == key) return true;
  return false;
}

bool erase_keys(AgentFields& fields, std::initializer_list<std::string_view> keys) {
  bool any = false;
  for (auto k : keys) {
    auto it = fields.find(std::string(k));
    if (it != fields.end()) {
      fields.erase(it);
      any = true;
    }
  }
  return any;
}

// emplace does not overwrite, so a stored value wins over a transient one with the same key. An
// empty result becomes none, which keeps "fields" out of the payload.
std::optional<AgentFields> merged(const AgentFields& stored, const AgentFields* transient) {
  AgentFields all = stored;
  if (transient)
    for (const auto& [k, v] : *transient) all.emplace(k, v);
  if (all.empty()) return std::nullopt;
  return all;
}

}  // namespace

Json serialize_agent_state(const AgentState& state) {
  switch (state.kind) {
    case AgentState::Kind::Idle:
      return Json{{"kind", "idle"}};
    case AgentState::Kind::Working:
      return Json{{"kind", "working"}};
    case AgentState::Kind::NeedsYou:
      return Json{{"kind", "needsYou"}, {"reason", state.reason}};
    case AgentState::Kind::Done:
      return Json{{"kind", "done"}};
    case AgentState::Kind::Error:
      break;
  }
  return Json{{"kind", "error"}};
}

// Drops unwanted characters instead of rejecting the text: "a/b c" becomes "abc". The result may
// be empty.
std::string sanitize_session_id(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out.push_back(c);
  }
  return out;
}

ParsedSignal parse_agent_signal(std::string_view signal) {
  ParsedSignal parsed;
  bool first = true;
  size_t start = 0;
  // Runs one step past the end so that the last segment is closed without a trailing separator.
  // "working|goal=a=b" gives the word "working" and goal "a=b", as only the first "=" splits.
  for (size_t i = 0; i <= signal.size(); ++i) {
    if (i < signal.size() && !is_separator(signal[i])) continue;
    std::string_view seg = signal.substr(start, i - start);
    start = i + 1;
    size_t eq = seg.find('=');
    // Only the first segment can be the word. If it holds "=", it is read as a field and the word
    // stays empty.
    if (first) {
      first = false;
      if (eq == std::string_view::npos) {
        parsed.word = std::string(trim_unicode_space(seg));
        continue;
      }
    }
    if (eq == std::string_view::npos) continue;
    auto key = trim_unicode_space(seg.substr(0, eq));
    if (key.empty()) continue;
    // A repeated key keeps its last value, and an empty value is still stored.
    parsed.fields[std::string(key)] = std::string(trim_unicode_space(seg.substr(eq + 1)));
  }
  auto it = parsed.fields.find("session");
  if (it != parsed.fields.end()) {
    std::string clean = sanitize_session_id(it->second);
    // An id with nothing left is dropped, so it cannot pass for a change of session.
    if (clean.empty())
      parsed.fields.erase(it);
    else
      it->second = std::move(clean);
  }
  return parsed;
}

std::optional<AgentEventCode> agent_state_code(std::string_view word, const AgentFields& fields) {
  // Presence decides, not content: "working|goal=" also counts as having a goal.
  if (word == "working") return fields.contains("goal") ? AgentEventCode::WorkingWithGoal : AgentEventCode::Working;
  if (word == "awaiting") {
    auto it = fields.find("reason");
    // Compares the first word of the reason: "reply now" matches, "replying" does not. With no
    // space, find gives npos and substr takes the whole text.
    if (it != fields.end() && std::string_view(it->second).substr(0, it->second.find(' ')) == "reply")
      return AgentEventCode::AwaitingReply;
    return AgentEventCode::AwaitingPermission;
  }
  if (word == "done") return AgentEventCode::Done;
  if (word == "failed") return AgentEventCode::Failed;
  if (word == "idle") return AgentEventCode::Idle;
  if (word == "subagent-start") return AgentEventCode::SubagentStart;
  if (word == "subagent-stop") return AgentEventCode::SubagentStop;
  return std::nullopt;
}

AgentState agent_state_step(AgentRecord& r, AgentEventCode event) {
  using K = AgentState::Kind;
  using E = AgentEventCode;
  if (event != E::Output && event != E::Input && event != E::CommandFinished) r.hooks_seen = true;
  const K now = r.state.kind;
  switch (event) {
    case E::WorkingWithGoal:
      r.turn_active = true;
      r.state = AgentState::working();
      break;
    case E::Working:
      r.state = AgentState::working();
      break;
    case E::AwaitingPermission:
      r.state = AgentState::needs_you("permission");
      break;
    case E::AwaitingReply:
      // A reply is asked for only inside an open turn; a pending question or
      // a failure is not overwritten by it.
      if (r.turn_active && now != K::NeedsYou && now != K::Error) r.state = AgentState::needs_you("reply");
      break;
    case E::Done:
      // The turn stays open here, so a later request for a reply can still move Done to NeedsYou.
      r.state = AgentState::done();
      break;
    case E::Failed:
      r.state = AgentState::error();
      break;
    case E::Idle:
      r.turn_active = false;
      r.state = AgentState::idle();
      break;
    case E::SubagentStart:
      if (now != K::NeedsYou && now != K::Error) r.state = AgentState::working();
      break;
    case E::SubagentStop:
      break;
    case E::Output:
      if (r.hooks_seen && now == K::Done) r.state = AgentState::idle();
      break;
    case E::Input:
      if (now == K::NeedsYou || now == K::Done) r.state = AgentState::idle();
      break;
    case E::CommandFinished:
      r.turn_active = false;
      r.state = AgentState::idle();
      break;
  }
  return r.state;
}

std::optional<AgentUpdate> apply_agent_event(AgentRecord& record, AgentEventCode event, bool fields_changed,
                                             const AgentFields* transient) {
  AgentState before = record.state;
  agent_state_step(record, event);
  bool has_transient = transient && !transient->empty();
  // The comparison includes the reason, so going from NeedsYou "reply" to "permission" is a
  // change.
  if (record.state == before && !fields_changed && !has_transient) return std::nullopt;
  return AgentUpdate{record.state, merged(record.fields, transient)};
}

std::optional<AgentUpdate> apply_agent_signal(AgentRecord& record, std::string_view signal) {
  // Terminal output may carry any bytes; the fields end up in JSON text.
  ParsedSignal parsed = utf8::valid(signal) ? parse_agent_signal(signal) : parse_agent_signal(utf8::lossy(signal));
  auto event = agent_state_code(parsed.word, parsed.fields);

  // Must run before the merge below, so that a summary sent along with the new goal survives.
  bool summary_removed = event == AgentEventCode::WorkingWithGoal && erase_keys(record.fields, {"summary"});

  bool fields_changed = false;
  auto incoming = parsed.fields.find("session");
  auto stored = record.fields.find("session");
  // Another session id makes the old texts stale, while "kind" is kept. Clearing comes before the
  // merge, so the signal's own title or goal is not lost. The first id a record receives clears
  // nothing.
  if (incoming != parsed.fields.end() && stored != record.fields.end() && incoming->second != stored->second)
    fields_changed = erase_keys(record.fields, {"title", "goal", "summary"});

  AgentFields transient;
  for (auto& [key, value] : parsed.fields) {
    if (!is_stored_key(key)) {
      transient.emplace(key, value);
      continue;
    }
    auto [it, inserted] = record.fields.try_emplace(key, value);
    if (inserted) {
      fields_changed = true;
    } else if (it->second != value) {
      it->second = value;
      fields_changed = true;
    }
  }

  if (event) return apply_agent_event(record, *event, fields_changed || summary_removed, &transient);
  // Without a known word the state machine is not run, and transient fields alone report nothing:
  // "title=x" is reported only if it changes the stored title.
  if (!fields_changed) return std::nullopt;
  return AgentUpdate{record.state, merged(record.fields, &transient)};
}

std::optional<AgentUpdate> reset_agent_fields(AgentRecord& record) {
  // "session" is left in place. When the state is already Idle and no key was removed, the answer
  // is none.
  bool removed = erase_keys(record.fields, {"title", "goal", "summary", "kind"});
  return apply_agent_event(record, AgentEventCode::CommandFinished, removed, nullptr);
}

AgentUpdate current_agent_update(const AgentRecord& record) {
  // Transient fields were never stored, so a view attaching later does not get them.
  return AgentUpdate{record.state, merged(record.fields, nullptr)};
}

bool agent_busy(const AgentRecord& record) {
  // An open turn alone does not count: after Done, turn_active may still be true while this is
  // false.
  return record.state.kind == AgentState::Kind::Working || record.state.kind == AgentState::Kind::NeedsYou;
}

Json agent_state_payload(std::string_view session_id, const AgentUpdate& update) {
  Json payload{{"id", session_id}, {"state", serialize_agent_state(update.state)}};
  if (update.fields) {
    Json fields = Json::object();
    for (const auto& [k, v] : *update.fields) fields[k] = v;
    payload["fields"] = std::move(fields);
  }
  return payload;
}

}  // namespace tavik

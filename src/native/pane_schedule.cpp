/*
 * Hands queued terminal output out piece by piece and decides when a pane's frame may be asked
 * for, both depending on recent keys. Output enters through append(), and repeated take() calls
 * rotate through the queued panes; once take() has handed out a typed pane's echo, it can hold
 * back further output until echo_shown() or a timeout. The frame half shares no state with this:
 * output() either grants a frame or puts the pane in held_, drawn() and forget() can change the
 * due times, and due() releases the panes. Nothing here runs a timer, so the caller has to come
 * back at paused_until() and next_due().
 */
#include "pane_schedule.h"

#include <algorithm>
#include <limits>

namespace tavik {

// ---- output turns ----

void OutputTurns::append(App* app, const std::string& pane_id, std::string_view text) {
  if (text.empty()) return;
  auto it = std::find_if(panes_.begin(), panes_.end(), [&](const Pane& p) { return p.pane_id == pane_id; });
  if (it == panes_.end()) it = panes_.insert(panes_.end(), Pane{app, pane_id, {}, 0});
  // The size is tested before joining, so a chunk can end above kJoinBytes: 65,535 queued bytes
  // and 10,000 new ones make one chunk of 75,535.
  if (!it->chunks.empty() && it->chunks.back().size() < kJoinBytes) it->chunks.back() += text;
  else it->chunks.emplace_back(text);
  it->bytes += text.size();
}

void OutputTurns::typed(const std::string& pane_id, SteadyTime now, bool drawn) {
  // Replaces the whole entry, so each key refills the budget and clears both echo flags.
  typing_[pane_id] = Typing{now, kEchoBudget, drawn};
}

void OutputTurns::echo_shown(std::string_view pane_id) {
  // A frame drawn before the key's output was taken cannot hold the echo, so it leaves the pause
  // running.
  if (auto it = typing_.find(pane_id); it != typing_.end() && it->second.echo_taken) it->second.echo_shown = true;
}

void OutputTurns::expire(SteadyTime now) {
  std::erase_if(typing_, [&](const auto& entry) { return now - entry.second.at >= kTypingWindow; });
}

std::optional<SteadyTime> OutputTurns::pause_end(SteadyTime now) const {
  std::optional<SteadyTime> end;
  for (const auto& [_, t] : typing_) {
    if (!t.drawn || !t.echo_taken || t.echo_shown || now - t.at >= kEchoPause) continue;
    // The earliest end wins, so another pause may follow: keys at 0 and 20 ms give 50 first, and a
    // call at 50 then gives 70.
    if (!end || t.at + kEchoPause < *end) end = t.at + kEchoPause;
  }
  return end;
}

std::optional<SteadyTime> OutputTurns::paused_until(SteadyTime now) {
  if (panes_.empty()) return std::nullopt;
  expire(now);
  for (const auto& p : panes_)
    if (auto typing = typing_.find(p.pane_id); typing != typing_.end() && typing->second.budget > 0)
      return std::nullopt;
  return pause_end(now);
}

OutputTurns::Chunk OutputTurns::cut(std::deque<Pane>::iterator it, size_t limit) {
  std::string& front = it->chunks.front();
  Chunk chunk{it->app, it->pane_id, {}};
  if (front.size() > limit) {
    // Not inside a character: the engine and the page take whole ones.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(front[n]) & 0xC0) == 0x80) --n;
    // The limit can be smaller than the character it falls in; cutting there anyway keeps the
    // piece from being empty, so the queue still shrinks.
    if (n == 0) n = limit;
    chunk.text = front.substr(0, n);
    front.erase(0, n);
  } else {
    chunk.text = std::move(front);
    it->chunks.pop_front();
  }
  it->bytes -= chunk.text.size();
  // The pane goes to the back of the line while it has more.
  Pane pane = std::move(*it);
  // Erasing from the deque invalidates `it`, so the pane is moved out first and take() must not
  // use its iterator after this call.
  panes_.erase(it);
  if (!pane.chunks.empty()) panes_.push_back(std::move(pane));
  return chunk;
}

std::optional<OutputTurns::Chunk> OutputTurns::take(SteadyTime now) {
  if (panes_.empty()) return std::nullopt;
  expire(now);
  // A pane typed into goes first while its budget lasts.
  for (auto it = panes_.begin(); it != panes_.end(); ++it) {
    auto typing = typing_.find(it->pane_id);
    if (typing == typing_.end() || typing->second.budget == 0) continue;
    Chunk chunk = cut(it, typing->second.budget);
    typing->second.budget -= std::min(typing->second.budget, chunk.text.size());
    typing->second.echo_taken = true;
    return chunk;
  }
  if (pause_end(now)) return std::nullopt;
  auto front = panes_.begin();
  const bool someone_typing =
      std::any_of(typing_.begin(), typing_.end(), [&](const auto& entry) { return entry.first != front->pane_id; });
  return cut(front, someone_typing ? kShareBytes : std::numeric_limits<size_t>::max());
}

std::vector<std::string> OutputTurns::take_all(std::string_view pane_id) {
  std::vector<std::string> texts;
  auto it = std::find_if(panes_.begin(), panes_.end(), [&](const Pane& p) { return p.pane_id == pane_id; });
  if (it == panes_.end()) return texts;
  texts.assign(std::make_move_iterator(it->chunks.begin()), std::make_move_iterator(it->chunks.end()));
  // The typing entry stays, so later output of this pane still has what is left of its budget.
  panes_.erase(it);
  return texts;
}

size_t OutputTurns::queued_bytes(std::string_view pane_id) const {
  for (const auto& p : panes_)
    if (p.pane_id == pane_id) return p.bytes;
  return 0;
}

void OutputTurns::clear() {
  panes_.clear();
  typing_.clear();
}

// ---- frame pacing ----

void FramePacer::typed(const std::string& pane_id, SteadyTime now) {
  echoes_[pane_id] = Echo{now, false};
  typed_[pane_id] = now;
}

bool FramePacer::echo_pending(std::string_view except, SteadyTime now) const {
  return std::any_of(echoes_.begin(), echoes_.end(),
                     [&](const auto& e) { return e.first != except && now - e.second.typed_at < kEchoHold; });
}

bool FramePacer::typing_elsewhere(std::string_view pane_id, SteadyTime now) const {
  return std::any_of(typed_.begin(), typed_.end(),
                     [&](const auto& t) { return t.first != pane_id && now - t.second < kTypingWindow; });
}

bool FramePacer::output(const std::string& pane_id, SteadyTime now) {
  std::erase_if(echoes_, [&](const auto& e) { return now - e.second.typed_at >= kEchoHold; });
  std::erase_if(typed_, [&](const auto& t) { return now - t.second >= kTypingWindow; });
  if (auto echo = echoes_.find(pane_id); echo != echoes_.end()) echo->second.output_seen = true;
  if (typed_.count(pane_id)) return true;
  // More output does not move the due time, so a flooding pane cannot postpone its own frame.
  if (held_.count(pane_id)) return false;
  if (echo_pending(pane_id, now)) {
    SteadyTime until = SteadyTime::max();
    for (const auto& [id, e] : echoes_)
      if (id != pane_id) until = std::min(until, e.typed_at + kEchoHold);
    held_[pane_id] = until;
    return false;
  }
  if (typing_elsewhere(pane_id, now) && last_paced_ && now - *last_paced_ < kPacedInterval) {
    // With the last paced frame at 1000 ms, output at 1060 is held until 1200, unless an echo
    // drawn from 1100 on releases it sooner.
    held_[pane_id] = *last_paced_ + kPacedWait;
    return false;
  }
  last_paced_ = now;
  return true;
}

void FramePacer::echo_done(SteadyTime now) {
  if (echo_pending({}, now)) return;
  // Too soon after their last frame: they wait for a later echo, or kPacedWait.
  const bool paced = last_paced_ && now - *last_paced_ < kPacedInterval;
  // Only due times change here; the panes stay in held_ until due() takes them, so next_due() has
  // to be asked again afterwards.
  for (auto& [_, due] : held_) due = paced ? *last_paced_ + kPacedWait : std::min(due, now);
}

void FramePacer::drawn(std::string_view pane_id, SteadyTime now) {
  auto echo = echoes_.find(pane_id);
  // A frame without output since the key is not its echo, so the other panes stay held.
  if (echo == echoes_.end() || !echo->second.output_seen) return;
  echoes_.erase(echo);
  echo_done(now);
}

std::vector<std::string> FramePacer::due(SteadyTime now) {
  std::vector<std::string> out;
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    last_paced_ = now;
    out.push_back(it->first);
    it = held_.erase(it);
  }
  return out;
}

std::optional<SteadyTime> FramePacer::next_due() const {
  std::optional<SteadyTime> next;
  for (const auto& [_, due] : held_)
    if (!next || due < *next) next = due;
  return next;
}

void FramePacer::forget(std::string_view pane_id, SteadyTime now) {
  if (auto it = echoes_.find(pane_id); it != echoes_.end()) echoes_.erase(it);
  if (auto it = typed_.find(pane_id); it != typed_.end()) typed_.erase(it);
  if (auto it = held_.find(pane_id); it != held_.end()) held_.erase(it);
  // The others may have been waiting for this pane's echo, so this runs after its entry is gone.
  echo_done(now);
}

void FramePacer::clear() {
  echoes_.clear();
  typed_.clear();
  held_.clear();
  last_paced_.reset();
}

}  // namespace tavik

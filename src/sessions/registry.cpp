/*
 * Keeps the session table: takes sessions in and out of it, answers questions about them, and
 * sends their events to a window of the app. Output goes into each session's ring buffer, from
 * which a newly attached view is replayed; typed bytes go through a small line follower that
 * decides whether the user asked the shell to exit. Functions here that take a Registry lock its
 * mutex themselves, apart from the window counter, so a caller must not already hold it. Those
 * given a Session rely on the caller's lock, and events go out from copies once it is released.
 */
#include "sessions/registry.h"

#include "pty.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <new>

namespace tavik {

ReplayBuffer::~ReplayBuffer() {
  if (data_) munmap(data_, kReplayLimit);
}

// All four fields travel together. A moved-from buffer ends up with a null block and zero sizes,
// so its destructor unmaps nothing and it can be appended to again.
void ReplayBuffer::swap(ReplayBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(head_, other.head_);
  std::swap(size_, other.size_);
  std::swap(reached_, other.reached_);
}

void ReplayBuffer::append(std::string_view text) {
  if (text.empty()) return;
  if (!data_) {
    void* p = mmap(nullptr, kReplayLimit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // No field has changed yet, so a failed mapping leaves the buffer empty and usable.
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Small pages: a quiet session takes only the pages its output reached.
    madvise(p, kReplayLimit, MADV_NOHUGEPAGE);
    data_ = static_cast<char*>(p);
  }
  // Text that fills the block by itself replaces everything kept. Only its last kReplayLimit bytes
  // matter, and with head and size at zero the copy below starts at offset 0 and fits in one
  // piece.
  if (text.size() >= kReplayLimit) {
    text = text.substr(text.size() - kReplayLimit);
    head_ = size_ = 0;
  }
  // In at most two pieces: up to the end of the block, then from its start.
  const size_t at = (head_ + size_) % kReplayLimit;
  const size_t first = std::min(text.size(), kReplayLimit - at);
  std::memcpy(data_ + at, text.data(), first);
  if (first < text.size()) std::memcpy(data_, text.data() + first, text.size() - first);
  // A wrapped write has touched the block up to its end; otherwise the furthest byte is the end of
  // this piece. The mark never goes down, because pages once written stay with the process.
  reached_ = std::max(reached_, first < text.size() ? kReplayLimit : at + first);
  size_ += text.size();
  if (size_ > kReplayLimit) {
    // The head moves past the bytes just overwritten, and must do so before the size is cut back.
    // With head 0 and size 2097150, appending 5 bytes puts 2 at the end and 3 at the start; the
    // size becomes 2097155, so the head moves to 3, the oldest byte left.
    head_ = (head_ + size_ - kReplayLimit) % kReplayLimit;
    size_ = kReplayLimit;
  }
}

std::string ReplayBuffer::text() const {
  std::string out;
  // Before the first output there is no block to read from.
  if (size_ == 0) return out;
  out.reserve(size_);
  const size_t first = std::min(size_, kReplayLimit - head_);
  out.append(data_ + head_, first);
  // Adds nothing when the kept bytes do not wrap, since the first piece is then the whole size.
  out.append(data_, size_ - first);
  return out;
}

// The result is not changed after the first call, so the reference can be read without the
// Registry lock.
const LaunchSetup& Registry::launch_setup() {
  std::call_once(setup_once_, [this] {
    setup_.shell = choose_shell();
    setup_.integration = shell_integration(shell_kind(setup_.shell));
  });
  return setup_;
}

Registry& registry_of(App& app) {
  auto registry = app.state<Registry>();
  if (!registry) {
    std::fputs("the session Registry is not managed\n", stderr);
    std::abort();
  }
  return *registry;
}

void release_session_output(Session& s) {
  if (s.master) s.master->hold_output(false);
}

void release_window_output(Registry& registry, const std::string& label) {
  // A session without a window has no label to equal, so it is passed over.
  std::lock_guard lock(registry.mutex);
  for (auto& [id, s] : registry.sessions)
    if (s.window_label == label) release_session_output(s);
}

std::vector<std::string> remove_window_sessions(Registry& registry, const std::string& label) {
  // Declared outside the locked block so that the sessions outlive the lock. Destroying one may
  // drop a git subscription, which must not happen while the lock is held.
  std::vector<std::pair<std::string, Session>> removed;
  {
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.sessions.begin(); it != registry.sessions.end();) {
      if (it->second.window_label && *it->second.window_label == label) {
        removed.emplace_back(it->first, std::move(it->second));
        it = registry.sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<std::string> ids;
  for (auto& [id, session] : removed) {
    // By now the ids are unknown to the table, so a lookup from another thread fails instead of
    // reaching a session whose shell is being ended.
    if (session.killer) session.killer->kill();
    ids.push_back(id);
  }
  return ids;  // the records are dropped here, with the lock released
}

bool remove_session(Registry& registry, const std::string& id) {
  std::optional<Session> removed;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.sessions.find(id);
    if (it == registry.sessions.end()) return false;
    // Moved out whole before the erase, so the erase destroys only an empty shell of the record.
    // Of two concurrent calls for one id, one gets the session and the other answers false.
    removed.emplace(std::move(it->second));
    registry.sessions.erase(it);
  }
  if (removed->killer) removed->killer->kill();
  return true;
}

namespace {

// Decodes one code point of valid UTF-8 at s[i]; advances i.
uint32_t next_code_point(std::string_view s, size_t& i) {
  // The lead byte gives the length and the low bits; each following byte adds six more. C2 A0
  // gives (2 << 6) | 0x20 = 0xA0, the no-break space. The caller must pass i below the size.
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is read only as far as it goes.
  if (i + len > s.size()) len = s.size() - i;
  uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The words of a command line, split at Unicode spaces outside quotes and
// backslash escapes (a quoted value keeps its spaces); quotes are kept.
std::vector<std::string_view> line_words(std::string_view s) {
  // The words are views into `s`, so they must not outlive it. `CC="a b" make` gives `CC="a b"`
  // and `make`.
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  char quote = 0;
  while (i < s.size()) {
    size_t at = i;
    char c = s[i];
    if (quote) {
      // Inside double quotes a backslash takes the next byte with it, so `\"` does not close them.
      // Inside single quotes it is an ordinary character.
      if (c == '\\' && quote == '"' && i + 1 < s.size()) ++i;
      else if (c == quote) quote = 0;
      ++i;
      continue;
    }
    bool space = is_unicode_space(next_code_point(s, i));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    }
    if (c == '\\' && i < s.size()) ++i;
    else if (c == '\'' || c == '"') quote = c;
  }
  // The last word has no space after it. An unclosed quote also ends here, with the rest of the
  // line in its word.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool is_assignment(std::string_view w) {
  auto eq = w.find('=');
  // Also rules out an empty word, so w[0] below exists.
  if (eq == 0 || eq == std::string_view::npos) return false;
  auto word_char = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); };
  if (std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(eq), word_char);
}

// The word naming what a command line runs: leading NAME=value words and the
// wrappers that run the next word (env with its own assignments, command,
// exec and the like) are passed over. None when nothing is left.
std::optional<std::string_view> command_word(std::string_view s) {
  static constexpr std::string_view kWrappers[] = {"nohup", "nice", "time", "command", "builtin", "exec", "env"};
  // `CC=gcc env A=1 nice make -j4` passes over four words and answers `make`.
  for (std::string_view w : line_words(s)) {
    if (is_assignment(w)) continue;
    if (std::find(std::begin(kWrappers), std::end(kWrappers), w) != std::end(kWrappers)) continue;
    return w;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> busy_terminal_name(const Session& s) {
  // Comes first because an ended session may still hold a command or an agent state.
  if (s.ended) return std::nullopt;
  if (s.command) {
    auto words = line_words(*s.command);
    // When only assignments or wrappers are present, the first word stands in: `env` alone is
    // shown as `env`. A blank command falls back to its own text. The word is a view into the
    // session's command, so it is copied before returning, as `make` for `/usr/bin/make all`.
    std::string_view word = command_word(*s.command).value_or(words.empty() ? std::string_view(*s.command) : words[0]);
    auto slash = word.rfind('/');
    if (slash != std::string_view::npos) word = word.substr(slash + 1);
    return std::string(word);
  }
  // A running command wins over the agent; the agent's kind is preferred to its title.
  if (agent_busy(s.agent)) {
    if (auto it = s.agent.fields.find("kind"); it != s.agent.fields.end()) return it->second;
    if (auto it = s.agent.fields.find("title"); it != s.agent.fields.end()) return it->second;
    return std::string("agent");
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> list_busy_sessions(Registry& registry,
                                                                    const std::optional<std::string>& label) {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard lock(registry.mutex);
  for (const auto& [id, s] : registry.sessions) {
    // With a filter set, a session that has no window is left out too. The answer follows the hash
    // table, so its order is unspecified.
    if (label && s.window_label != label) continue;
    if (auto name = busy_terminal_name(s)) out.emplace_back(id, std::move(*name));
  }
  return out;
}

void to_json(Json& j, const TerminalRefDto& t) { j = Json{{"id", t.id}, {"title", t.title}, {"cwd", t.cwd}}; }

std::vector<TerminalRefDto> window_terminals(Registry& registry, const std::string& label) {
  std::vector<TerminalRefDto> out;
  std::lock_guard lock(registry.mutex);
  for (const auto& [id, s] : registry.sessions) {
    if (s.window_label && *s.window_label == label) out.push_back({id, s.shell_name, s.recorded_cwd});
  }
  return out;
}

// fetch_add answers the old value, so the first number is 1; being atomic, it needs no lock.
uint64_t next_window_number(Registry& registry) { return registry.window_counter.fetch_add(1) + 1; }

std::optional<SessionWindowMove> move_session_to_window(Registry& registry, const std::string& id,
                                                        const std::string& label) {
  std::optional<SessionWindowMove> move;
  with_session(registry, id, [&](Session& s) {
    // The hold ends while the old view is still the session's. With the channel taken out,
    // pty_pause from that view no longer has an effect. An unknown id gives no move at all, while
    // a session without a window gives a move whose previous label is none.
    release_session_output(s);
    move = SessionWindowMove{std::exchange(s.window_label, label), std::exchange(s.output_channel, nullptr)};
  });
  return move;
}

void restore_session_window(Registry& registry, const std::string& id, SessionWindowMove move) {
  // A hold that the move released is not put back; the view may ask for it again.
  with_session(registry, id, [&](Session& s) {
    s.window_label = std::move(move.previous_label);
    s.output_channel = std::move(move.previous_channel);
  });
}

namespace {

// Whether one command of a typed line is exit or logout.
bool ends_shell(std::string_view command) {
  // The line holds printable ASCII only, so its white space is the blank.
  std::vector<std::string_view> words;
  while (!command.empty()) {
    auto start = command.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    command.remove_prefix(start);
    auto end = command.find(' ');
    words.push_back(command.substr(0, end));
    command = end == std::string_view::npos ? std::string_view() : command.substr(end);
  }
  // One leading `builtin` or `command` is passed over, so `builtin exit 0` counts. Alone, it
  // leaves no word at index 1 and the answer is false.
  size_t at = !words.empty() && (words[0] == "builtin" || words[0] == "command") ? 1 : 0;
  return at < words.size() && (words[at] == "exit" || words[at] == "logout");
}

// Whether any command of the line's lists (split at ; & | outside quotes)
// ends the shell: `echo bye; exit` does.
bool line_ends_shell(std::string_view line) {
  char quote = 0;
  size_t start = 0;
  // Runs one step past the end with a made-up `;`, so the last command is checked like the others.
  // `echo bye; exit` is cut at 8 and 14, giving `echo bye` and ` exit`. In an open quote that `;`
  // is plain text, so an unfinished string ends nothing.
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : ';';
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' || c == '&' || c == '|') {
      if (ends_shell(line.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

// Line and flag belong to the caller and carry over between calls, so a line may arrive in pieces
// of any size. Bytes outside the handled ranges are ignored.
void follow_typed_input(std::string& line, bool& exit_requested, std::string_view bytes) {
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 3 || b == 4) {
      // Ctrl+D on an empty line is the end of the shell's input.
      exit_requested = b == 4 && line.empty();
      line.clear();
    } else if (b == 8 || b == 127) {
      if (!line.empty()) line.pop_back();
    } else if (b == 13 || b == 10) {
      // Judged before the line is cleared. A later line that is not an exit, even an empty one,
      // takes the request back.
      exit_requested = line_ends_shell(line);
      line.clear();
    } else if (b >= 32 && b <= 126) {
      // Past the limit characters are dropped, and Enter judges the part kept.
      if (line.size() < kTypedLineLimit) line.push_back(ch);
    }
  }
}

// ---- events ----

SessionContext session_context(const Session& s) {
  // The values are positional and must follow the field order of SessionContext.
  SessionContext c{s.cwd, s.command, s.last_exit, std::nullopt};
  if (s.git) c.git = clone_git_info(*s.git);
  return c;
}

Json session_context_json(const SessionContext& c) {
  Json j;
  j["cwd"] = c.cwd;
  // Absent values are sent as null, so the page finds the same keys each time.
  j["command"] = c.command ? Json(*c.command) : Json(nullptr);
  j["lastExit"] = c.last_exit ? Json(*c.last_exit) : Json(nullptr);
  j["git"] = git_info_json(c.git);
  return j;
}

std::optional<std::string> session_target_window(App& app, const std::optional<std::string>& label) {
  // A given label is answered as it is, without checking that its window is open.
  if (label) return label;
  if (app.window("main")) return std::string("main");
  auto windows = app.windows();
  if (!windows.empty()) return windows.front()->label();
  return std::nullopt;
}

void emit_pty_context_to(App& app, const std::string& label, const std::string& id, const SessionContext& context) {
  app.emit_to(label, "pty/context", Json{{"id", id}, {"context", session_context_json(context)}});
}

void emit_pty_context(App& app, const std::optional<std::string>& label, const std::string& id,
                      const SessionContext& context) {
  if (auto target = session_target_window(app, label)) emit_pty_context_to(app, *target, id, context);
}

void emit_pty_exit(App& app, const std::optional<std::string>& label, const std::string& id,
                   std::optional<uint32_t> code) {
  auto target = session_target_window(app, label);
  if (!target) return;
  // Widened to a signed 64-bit value, so a code above 2147483647 stays positive.
  app.emit_to(*target, "pty/exit", Json{{"id", id}, {"code", code ? Json(static_cast<int64_t>(*code)) : Json(nullptr)}});
}

void emit_agent_state(App& app, const std::string& label, const std::string& id, const AgentUpdate& update) {
  app.emit_to(label, "agent/state", agent_state_payload(id, update));
}

namespace {
// The page that shows the pane: a detached window's panes are its own.
std::string pane_window_label(App& app, const std::string& pane_id) {
  // Stays "main" for an unknown pane as well. The label is copied under the lock and used after
  // it.
  std::string label = "main";
  if (auto registry = app.state<Registry>())
    with_session(*registry, pane_id, [&](Session& s) {
      if (s.window_label) label = *s.window_label;
    });
  return label;
}
}  // namespace

void emit_native_pane_selection(App& app, const std::string& pane_id, bool has_selection) {
  // Looking up the label takes the Registry lock, so this must not be called from the output feed,
  // which runs with that lock held.
  app.emit_to(pane_window_label(app, pane_id), "native-pane/selection",
              Json{{"id", pane_id}, {"hasSelection", has_selection}});
}

void emit_native_pane_keys(App& app, const std::string& pane_id, bool program_keys) {
  app.emit_to(pane_window_label(app, pane_id), "native-pane/keys", Json{{"id", pane_id}, {"program", program_keys}});
}

namespace {
// Atomic because reader threads load the hooks while another thread may install them.
std::atomic<PaneOutputFeed> g_pane_feed{nullptr};
std::atomic<PaneOutputRoom> g_pane_room{nullptr};
std::atomic<PaneOutputIdle> g_pane_idle{nullptr};
std::atomic<PaneShellEnded> g_pane_ended{nullptr};
}

void set_pane_output_feed(PaneOutputFeed feed, PaneOutputRoom room, PaneOutputIdle idle, PaneShellEnded ended) {
  g_pane_room.store(room);
  g_pane_idle.store(idle);
  g_pane_ended.store(ended);
  // Stored last: a reader that sees the new feed then also sees the room, idle and ended hooks
  // that go with it.
  g_pane_feed.store(feed);
}
// This and the three below may answer null, which the caller must check before calling.
PaneOutputRoom pane_output_room() { return g_pane_room.load(); }
PaneOutputIdle pane_output_idle() { return g_pane_idle.load(); }
PaneShellEnded pane_shell_ended() { return g_pane_ended.load(); }
PaneOutputFeed pane_output_feed() { return g_pane_feed.load(); }

}  // namespace tavik

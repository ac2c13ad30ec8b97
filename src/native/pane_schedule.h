// Which pane's output goes into its engine next, and when a pane's frame is
// asked for, so that the echo of a key is not held back by panes that flood.
// Both take the time as an argument; neither locks (their owners do).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

class App;
using SteadyTime = std::chrono::steady_clock::time_point;

// How long a key counts as recent typing in its pane.
inline constexpr std::chrono::milliseconds kTypingWindow{1000};

// The output queued for the panes' engines. Panes take turns of one chunk
// each; a pane typed into within kTypingWindow goes first with up to
// kEchoBudget bytes after each key (its echo, the line or screen it redraws),
// and while it does, the other panes' turns are cut to kShareBytes so an
// echo waits for little parsing. Once a key's output is taken, the other
// panes wait until its frame is on screen (echo_shown), at most
// kEchoPause: parsing them would take processor time from drawing that
// frame, and on software GL drawing it is most of the echo's time. A pane's
// output keeps its order.
class OutputTurns {
 public:
  static constexpr size_t kJoinBytes = 64u << 10;   // chunks of one pane are joined up to this
  static constexpr size_t kEchoBudget = 64u << 10;  // output of a typed pane that goes first, per key
  static constexpr size_t kShareBytes = 16u << 10;  // a turn of another pane while one is typed into
  static constexpr std::chrono::milliseconds kEchoPause{50};  // from the key, at most

  struct Chunk {
    App* app = nullptr;
    std::string pane_id;
    std::string text;
  };

  void append(App* app, const std::string& pane_id, std::string_view text);
  // The next piece to write, or none when nothing is queued.
  std::optional<Chunk> take(SteadyTime now);
  // `drawn`: the pane is on screen, so its echo frame can end a pause;
  // a key into a hidden pane pauses no one.
  void typed(const std::string& pane_id, SteadyTime now, bool drawn = true);
  // The frame with the pane's output since its last key is on screen.
  void echo_shown(std::string_view pane_id);
  // While something is queued but every pane with output waits for an
  // echo: the moment the wait ends by itself. None when take() has a piece.
  std::optional<SteadyTime> paused_until(SteadyTime now);

  // Everything queued for the pane, in order, taken out of the turns.
  std::vector<std::string> take_all(std::string_view pane_id);
  size_t queued_bytes(std::string_view pane_id) const;
  bool empty() const { return panes_.empty(); }
  void clear();

 private:
  struct Pane {
    App* app = nullptr;
    std::string pane_id;
    std::deque<std::string> chunks;
    size_t bytes = 0;
  };
  struct Typing {
    SteadyTime at;
    size_t budget = 0;
    bool drawn = true;        // the pane is on screen
    bool echo_taken = false;  // output since the key was taken
    bool echo_shown = false;  // and its frame is on screen
  };
  Chunk cut(std::deque<Pane>::iterator it, size_t limit);
  void expire(SteadyTime now);
  std::optional<SteadyTime> pause_end(SteadyTime now) const;

  std::deque<Pane> panes_;  // each pane with output once, in turn order
  std::map<std::string, Typing, std::less<>> typing_;
};

// When a pane's new output gets its frame. A pane typed into has its next
// output frame asked for at once, and the other panes' output frames wait
// until that frame is drawn (at most kEchoHold), so the echo is not queued
// behind their frames; while typing goes on, the other panes get output
// frames together at most every kPacedInterval, right after an echo frame:
// the next key is then furthest away, and a key that comes while their frame
// is drawn waits for all of it. When no echo comes, they go kPacedWait after
// their last frame. Frames asked for any other reason (resize, theme) are
// not paced.
class FramePacer {
 public:
  static constexpr std::chrono::milliseconds kEchoHold{50};
  static constexpr std::chrono::milliseconds kPacedInterval{100};
  static constexpr std::chrono::milliseconds kPacedWait{200};

  void typed(const std::string& pane_id, SteadyTime now);
  // The pane has new output: true to ask for its frame now; false when it
  // is held, and due() gives it later.
  bool output(const std::string& pane_id, SteadyTime now);
  // The pane's frame was drawn.
  void drawn(std::string_view pane_id, SteadyTime now);
  // The held panes whose frame is due at `now`, taken out.
  std::vector<std::string> due(SteadyTime now);
  // The moment the next held pane is due.
  std::optional<SteadyTime> next_due() const;
  // The pane is gone: nothing waits for it, and it is not held.
  void forget(std::string_view pane_id, SteadyTime now);
  void clear();

 private:
  struct Echo {
    SteadyTime typed_at;
    bool output_seen = false;
  };
  bool echo_pending(std::string_view except, SteadyTime now) const;
  bool typing_elsewhere(std::string_view pane_id, SteadyTime now) const;
  void echo_done(SteadyTime now);

  std::map<std::string, Echo, std::less<>> echoes_;       // keys whose echo frame is not drawn yet
  std::map<std::string, SteadyTime, std::less<>> typed_;  // each typed pane's last key
  std::map<std::string, SteadyTime, std::less<>> held_;   // pane -> when its frame is due
  std::optional<SteadyTime> last_paced_;  // the last output frame of a pane not typed into
};

}  // namespace tavik

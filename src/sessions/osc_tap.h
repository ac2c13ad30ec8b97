// Listens in on a session's raw output for the OSC sequences through which
// shells and programs report to the terminal: the folder (OSC 7), command
// start and end (OSC 633 E and D) and agent signals (OSC 777 to
// "tavik://agent"). The output itself is not changed.
#pragma once

#include "context.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// Upper bounds of one OSC string: a clipboard write (OSC 52) may carry a
// large payload, every other report is short.
inline constexpr size_t kOscClipboardLimit = 1u << 20;
inline constexpr size_t kOscLimit = 64u << 10;
inline constexpr size_t kOscMaxParams = 16;

// Finds complete OSC sequences in a byte stream, keeping its state from one
// feed to the next. A sequence ends with BEL or ESC \; CAN, SUB or an ESC
// followed by anything else abandons it, and so does exceeding its bound.
class OscParser {
 public:
  template <class Handler>
  void feed(std::string_view bytes, Handler&& on_osc) {
    size_t i = 0;
    while (i < bytes.size()) {
      // Plain text is skipped to the next ESC in one go.
      if (state_ == State::Ground) {
        const void* esc = std::memchr(bytes.data() + i, 0x1B, bytes.size() - i);
        if (!esc) return;
        i = static_cast<size_t>(static_cast<const char*>(esc) - bytes.data());
      }
      if (step(static_cast<unsigned char>(bytes[i++]))) {
        on_osc(params_, ended_by_bell_);
        params_.clear();
      }
    }
  }

 private:
  enum class State { Ground, Escape, EscapeIntermediate, Osc, OscEscape };
  // True when a sequence has just been completed into params_.
  bool step(unsigned char byte);
  void begin_osc();
  void finish_osc(bool bell);

  State state_ = State::Ground;
  std::string buffer_;
  bool overflow_ = false;
  bool ended_by_bell_ = false;
  std::vector<std::string> params_;
};

// Whether one read is nothing but whole OSC sequences (a shell's reports,
// a title): nothing the user sees, so not the output that ends an agent's
// "done".
bool only_osc_sequences(std::string_view bytes);

// The text of the parameters from `from` on, each decoded as UTF-8 with
// U+FFFD for invalid bytes, joined with ";".
std::string join_osc_params(const std::vector<std::string>& params, size_t from);

// Reports are kept in stream order until the reader drains them after the
// read: an agent signal printed just before a command's end report is then
// applied before the context thread resets the agent for that end.
class OscTap {
 public:
  OscTap(ContextRouter router, std::string id) : router(std::move(router)), id(std::move(id)) {}

  // One complete OSC sequence; how it ended is not looked at.
  void osc_dispatch(const std::vector<std::string>& params, bool bell_terminated);
  // Runs the parser over one read.
  void feed(OscParser& parser, std::string_view bytes);
  // Sends the queued context messages and hands over the agent signals, in
  // the order they were found; leaves the queue empty.
  template <class OnSignal>
  void drain(OnSignal&& on_signal) {
    std::vector<Found> found;
    found.swap(found_);
    for (auto& f : found) {
      if (f.message) send_context_msg(router, std::move(*f.message));
      else on_signal(f.signal);
    }
  }

  ContextRouter router;
  std::string id;
  std::string last_cwd;

 private:
  struct Found {
    std::optional<ContextMsg> message;
    std::string signal;  // an agent signal text when there is no message
  };
  std::vector<Found> found_;
};

// "file://host/path" or a bare path, percent-decoded; empty for no path.
std::string osc7_folder(const std::string& text);

}  // namespace tavik

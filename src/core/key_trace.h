// Where the time of a typed key goes, for the key latency benchmark. With
// TAVIK_KEY_TRACE set, each key typed into a pane is followed through its
// stages, and once its echo is on screen one line goes to stderr:
//   [key] <pane> @<CLOCK_MONOTONIC µs of the key> written +ms read +ms ...
//         painted +ms frame +ms panes N frames-before N last-frame ms +ms panes N
// (the echo's frame began at `frame` and drew N panes, N frames were painted
// between the key and it, and the window's last frame before the key began
// at `last-frame`, took +ms and drew N panes).
// Off, every call is one test of a flag.
#pragma once

#include <string_view>

namespace tavik {

enum class KeyStage {
  Key,      // the key event reached the program
  Written,  // its bytes went to the pty
  Read,     // the pane's reader read output after that
  Parsed,   // the output went into the pane's engine
  Queued,   // the main thread asked for the pane's frame
  Drawn,    // the pane's frame was drawn
  Painted,  // the window's frame holding it was painted
};

bool key_trace_on();

// Any thread. A Key starts a new trace of the pane; every later stage counts
// once, and only after the stage before it.
void key_trace(std::string_view pane_id, KeyStage stage);

// The window began a frame (its frame clock's paint phases).
void key_trace_frame_began();

// The window painted a frame: every pane drawn since is on screen.
void key_trace_painted();

}  // namespace tavik

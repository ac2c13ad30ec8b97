// The C interface over the engine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "vt/ghostty.h"
#include "vt/input.h"
#include "vt/terminal.h"

using vt::Cell;
using vt::Spot;

// One heap object per C handle: the engine, the host's callbacks and the lock. Its address is
// handed to the callbacks as the terminal handle and captured by the engine's hooks, so it must
// neither move nor be copied.
struct GhosttyTerminalImpl {
  GhosttyTerminalImpl(uint16_t c, uint16_t r, size_t sb) : t(c, r, sb) {}
  vt::Terminal t;
  void* userdata = nullptr;
  GhosttyTerminalWritePtyFn write_pty = nullptr;
  GhosttyTerminalClipboardWriteFn clipboard = nullptr;
  // Copy handed out by the title getter. It keeps the returned pointer valid after the lock is
  // released, until the next title query or until the terminal is freed.
  std::string title;
  // Every call on the terminal holds this: a pane's output is parsed on its
  // own thread while drawing and input read the same terminal. Recursive so
  // that a callback may call back in.
  std::recursive_mutex mutex;
  // Frames waiting for the lock: a long write lets them in between pieces.
  std::atomic<int> frames_waiting{0};
};

namespace {

// Runs a body and turns exceptions into result codes, since C callers cannot take a C++ exception.
// A failed allocation answers GHOSTTY_OUT_OF_MEMORY; anything else thrown answers
// GHOSTTY_INVALID_VALUE. Work done before the throw is not undone here.
template <class F>
GhosttyResult guard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return GHOSTTY_OUT_OF_MEMORY;
  } catch (...) {
    return GHOSTTY_INVALID_VALUE;
  }
}

// Uses the caller's allocator when it has an alloc function, else malloc. ghostty_free makes the
// same choice by looking at free, so a block must be released with the allocator it was made with.
// Answers null on failure rather than throwing.
void* lib_alloc(const GhosttyAllocator* a, size_t n) {
  if (a && a->alloc) return a->alloc(a->ctx, n);
  return std::malloc(n);
}

GhosttyColorRgb to_c(const vt::Rgb& c) { return {c.r, c.g, c.b}; }
vt::Rgb from_c(const GhosttyColorRgb& c) { return {c.r, c.g, c.b}; }

// A colour that is neither palette nor direct leaves the zeroed result as it is. For a palette
// colour the index travels in the r field, so it must not be read as a red component.
GhosttyStyleColor style_color(const vt::Color& c) {
  GhosttyStyleColor out{};
  if (c.tag == vt::Color::Palette) {
    out.tag = GHOSTTY_STYLE_COLOR_PALETTE;
    out.value.palette = c.r;
  } else if (c.tag == vt::Color::Direct) {
    out.tag = GHOSTTY_STYLE_COLOR_RGB;
    out.value.rgb = {c.r, c.g, c.b};
  }
  return out;
}

// Fills a sized struct: the caller sets out->size beforehand, and no more than that many bytes are
// written, so a caller with a shorter struct keeps the memory behind it intact. A size below the
// size field itself or above the full struct is taken as the full struct, so the buffer must then
// really be that large.
void fill_style(const vt::Style& s, GhosttyStyle* out) {
  if (!out) return;
  size_t size = out->size;
  GhosttyStyle st{};
  st.size = sizeof(GhosttyStyle);
  st.fg_color = style_color(s.fg);
  st.bg_color = style_color(s.bg);
  st.underline_color = style_color(s.ul);
  st.bold = s.flags & vt::kBold;
  st.italic = s.flags & vt::kItalic;
  st.faint = s.flags & vt::kFaint;
  st.blink = s.flags & vt::kBlink;
  st.inverse = s.flags & vt::kInverse;
  st.invisible = s.flags & vt::kInvisible;
  st.strikethrough = s.flags & vt::kStrike;
  st.overline = s.flags & vt::kOverline;
  st.underline = s.underline;
  if (size < sizeof(size_t) || size > sizeof(GhosttyStyle)) size = sizeof(GhosttyStyle);
  // The copy skips the leading size field, which has to stay the first member. It is written
  // afterwards with the number of bytes actually covered, not with the full size held in st.
  std::memcpy(reinterpret_cast<char*>(out) + sizeof(size_t), reinterpret_cast<char*>(&st) + sizeof(size_t),
              size - sizeof(size_t));
  out->size = size;
}

// Shared ending of the encoders and the formatter. The needed length is reported even when the
// buffer is too small, so a caller can ask with length 0, allocate and call again. For a 3-byte
// text and len 2, *written is 3, the buffer is untouched and the answer is GHOSTTY_OUT_OF_SPACE.
// No terminating zero is added.
GhosttyResult write_out(const std::string& s, char* out, size_t len, size_t* written) {
  if (written) *written = s.size();
  if (s.size() > len) return GHOSTTY_OUT_OF_SPACE;
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  return GHOSTTY_SUCCESS;
}

// Grid references: absolute row numbers of the shown screen.
uint64_t screen_id(const vt::Terminal& t) { return t.alt_active() ? 1 : 0; }

// Turns a stored reference back into an index of the current screen, or answers false when it no
// longer applies: the other screen is shown, the column is gone after a resize, or the row has
// been dropped. With row 105 and 103 rows dropped the index is 2; once 106 are dropped the
// reference is dead.
bool ref_to_spot(const vt::Terminal& t, const GhosttyGridRef& r, Spot& out) {
  const vt::Screen& s = t.screen();
  if (r.generation != screen_id(t) || r.x >= s.cols()) return false;
  if (r.row < s.dropped()) return false;
  uint64_t idx = r.row - s.dropped();
  if (idx >= s.total()) return false;
  out = {static_cast<size_t>(idx), r.x};
  return true;
}

// Inverse of ref_to_spot. Adding the count of dropped rows makes the number independent of later
// trimming: index 5 with 100 rows dropped becomes row 105 and keeps naming the same line. The
// generation field carries the screen id, not a change counter.
GhosttyGridRef spot_to_ref(const vt::Terminal& t, Spot p) {
  GhosttyGridRef r{};
  r.size = sizeof(GhosttyGridRef);
  r.row = t.screen().dropped() + p.row;
  r.x = p.col;
  r.generation = screen_id(t);
  return r;
}

// A steady clock, so that a change of the wall clock cannot break or fake a multiple click. The
// origin is arbitrary; only differences mean something.
uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// ------------------------------------------------------------------- basics

extern "C" {

void ghostty_free(const GhosttyAllocator* a, void* ptr, size_t len) {
  if (!ptr) return;
  if (a && a->free) a->free(a->ctx, ptr, len);
  else std::free(ptr);
}

// The defaults live in the engine, so a throwaway one-cell terminal without scrollback is built
// just to read them. `out` must have room for 256 entries.
GhosttyResult ghostty_color_palette_default(GhosttyColorRgb out[256]) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  vt::Terminal t(1, 1, 0);
  for (int i = 0; i < 256; ++i) out[i] = to_c(t.default_palette[i]);
  return GHOSTTY_SUCCESS;
}

// ----------------------------------------------------------------- terminal

GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminal* out, GhosttyTerminalOptions o) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = nullptr;
  if (o.cols == 0 || o.rows == 0) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    // The allocator argument is ignored: handles are made with new and must go back through their
    // own free function. Scrollback is capped at ten million, whatever larger number is asked for.
    auto* impl = new GhosttyTerminalImpl(o.cols, o.rows, std::min<size_t>(o.max_scrollback, 10'000'000));
    // The hooks look up the callback and userdata at the time of the call, so the host may set or
    // replace them after creation. Until it does, replies and clipboard writes are dropped.
    // Callbacks raised by a write run on the writing thread with the terminal lock held.
    impl->t.on_reply = [impl](const uint8_t* d, size_t n) {
      if (impl->write_pty) impl->write_pty(impl, impl->userdata, d, n);
    };
    impl->t.on_clipboard = [impl](const vt::ClipboardWrite& w) {
      if (!impl->clipboard) return;
      static const char kMime[] = "text/plain;charset=utf-8";
      // The second, empty entry ends the list for readers that look for a terminator, while the
      // count passed is 1. The entries point into the engine's data and this stack frame, so a
      // host that needs the text later must copy it during the callback.
      GhosttyClipboardContent content[2] = {
          {kMime, sizeof(kMime) - 1, reinterpret_cast<const uint8_t*>(w.data.data()), w.data.size()},
          {nullptr, 0, nullptr, 0}};
      GhosttyClipboardWriteRequest req{w.target, content, 1};
      impl->clipboard(impl, impl->userdata, &req);
    };
    *out = impl;
    return GHOSTTY_SUCCESS;
  });
}

// Null is accepted. The lock is a member and cannot protect its own destruction, so no other
// thread may still be using the handle. A mouse encoder set up from this terminal keeps a pointer
// to the lock and must not encode afterwards.
void ghostty_terminal_free(GhosttyTerminal t) { delete t; }

GhosttyResult ghostty_terminal_compact_scrollback(GhosttyTerminal t) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  return guard([&] {
    t->t.compact_scrollback();
    return GHOSTTY_SUCCESS;
  });
}

// Feeds output to the parser in pieces, taking the lock anew for each. Other calls can therefore
// run between two pieces and see a half-applied write, and an escape sequence may straddle a
// boundary, so the engine has to carry its parse state from one write to the next. If a piece
// fails, the earlier ones stay applied and the rest is not parsed.
GhosttyResult ghostty_terminal_vt_write(GhosttyTerminal t, const uint8_t* data, size_t len) {
  if (!t || (!data && len)) return GHOSTTY_INVALID_VALUE;
  // A flood comes in 64 KiB writes, which take a loaded machine's parser
  // thread long enough (and longer when it is preempted holding the lock)
  // to hold a frame back. In pieces, with a frame that waits let in first.
  constexpr size_t kPiece = 16u << 10;
  size_t off = 0;
  // The test for the end comes after the first piece, so an empty write still reaches the engine
  // once. A 64 KiB write makes four pieces with three chances for a frame in between.
  for (;;) {
    const size_t n = std::min(kPiece, len - off);
    GhosttyResult r;
    {
      // This scope must close before the wait below. A standard mutex promises no fairness, so
      // merely unlocking and locking again could let this thread win each time while a frame is
      // starving.
      std::lock_guard lock(t->mutex);
      r = guard([&] {
        t->t.write(data + off, n);
        return GHOSTTY_SUCCESS;
      });
    }
    off += n;
    if (r != GHOSTTY_SUCCESS || off >= len) return r;
    // Bounded: a caller that holds the lock itself cannot let the frame in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (t->frames_waiting.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
}

GhosttyResult ghostty_terminal_resize(GhosttyTerminal t, uint16_t cols, uint16_t rows, uint32_t cw, uint32_t ch) {
  if (!t || cols == 0 || rows == 0) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  return guard([&] {
    t->t.resize(cols, rows, cw, ch);
    return GHOSTTY_SUCCESS;
  });
}

// Sets one option; the type behind `v` depends on the option. Null clears a callback, resets a
// colour or removes the selection, but is refused for the palette.
GhosttyResult ghostty_terminal_set(GhosttyTerminal t, GhosttyTerminalOption opt, const void* v) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  vt::Terminal& term = t->t;
  switch (opt) {
    case GHOSTTY_TERMINAL_OPT_USERDATA:
      t->userdata = const_cast<void*>(v);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_WRITE_PTY:
      // The function pointer itself is passed as `v`, not a pointer to a variable holding it.
      t->write_pty = reinterpret_cast<GhosttyTerminalWritePtyFn>(const_cast<void*>(v));
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE:
      t->clipboard = reinterpret_cast<GhosttyTerminalClipboardWriteFn>(const_cast<void*>(v));
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND: {
      vt::Rgb c = v ? from_c(*static_cast<const GhosttyColorRgb*>(v)) : vt::Rgb{0xFF, 0xFF, 0xFF};
      // Both the default and the colour in use are replaced, so a colour set in the meantime is
      // lost. all_dirty makes the next frame redraw the rows, whose own dirty flags know nothing
      // of a changed default.
      term.default_fg = term.fg = c;
      term.all_dirty = true;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND: {
      vt::Rgb c = v ? from_c(*static_cast<const GhosttyColorRgb*>(v)) : vt::Rgb{0, 0, 0};
      term.default_bg = term.bg = c;
      term.all_dirty = true;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_OPT_COLOR_CURSOR:
      // No redraw of the rows is asked for: the render state copies the cursor colour with each
      // frame it takes, whatever the dirty flags say. Null only clears the flags and leaves the
      // stored colour unused.
      if (v) {
        term.default_cursor_color = term.cursor_color = from_c(*static_cast<const GhosttyColorRgb*>(v));
        term.default_cursor_color_set = term.cursor_color_set = true;
      } else {
        term.default_cursor_color_set = term.cursor_color_set = false;
      }
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_COLOR_PALETTE: {
      if (!v) return GHOSTTY_INVALID_VALUE;
      // `v` must point to 256 entries; no count is passed, so a shorter array would be read past
      // its end.
      auto* p = static_cast<const GhosttyColorRgb*>(v);
      for (int i = 0; i < 256; ++i) term.default_palette[i] = term.palette[i] = from_c(p[i]);
      term.all_dirty = true;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_OPT_SELECTION: {
      if (!v) {
        term.selection.active = false;
        term.all_dirty = true;
        return GHOSTTY_SUCCESS;
      }
      auto* sel = static_cast<const GhosttySelection*>(v);
      Spot a, b;
      // Both ends are checked before anything is stored, so a stale reference leaves the previous
      // selection standing.
      if (!ref_to_spot(term, sel->start, a) || !ref_to_spot(term, sel->end, b)) return GHOSTTY_INVALID_VALUE;
      // Swaps whole spots, so a rectangle may keep start_col greater than end_col: from row 2,
      // column 10 to row 5, column 3 it stores 10 and 3. Readers have to order the columns
      // themselves, as the render update does.
      if (b < a) std::swap(a, b);
      auto& s = term.selection;
      // Rows are stored as absolute numbers, which keeps the selection on its text when old
      // scrollback is dropped. The alt flag ties it to the screen it was made on, so it does not
      // show up on the other one.
      s.start_row = term.screen().dropped() + a.row;
      s.end_row = term.screen().dropped() + b.row;
      s.start_col = a.col;
      s.end_col = b.col;
      s.rectangle = sel->rectangle;
      s.alt = term.alt_active();
      s.active = true;
      term.all_dirty = true;
      return GHOSTTY_SUCCESS;
    }
  }
  return GHOSTTY_INVALID_VALUE;
}

// Reads one value under the lock. `out` must point to the type that belongs to the item asked for,
// as nothing here can check it. Separate calls are separate locks, so two values may come from
// different moments while another thread writes.
GhosttyResult ghostty_terminal_get(GhosttyTerminal t, GhosttyTerminalData d, void* out) {
  if (!t || !out) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  vt::Terminal& term = t->t;
  switch (d) {
    case GHOSTTY_TERMINAL_DATA_COLS: *static_cast<uint16_t*>(out) = term.cols(); break;
    case GHOSTTY_TERMINAL_DATA_ROWS: *static_cast<uint16_t*>(out) = term.rows(); break;
    case GHOSTTY_TERMINAL_DATA_CURSOR_X: *static_cast<uint16_t*>(out) = term.cursor().x; break;
    case GHOSTTY_TERMINAL_DATA_CURSOR_Y: *static_cast<uint16_t*>(out) = term.cursor().y; break;
    case GHOSTTY_TERMINAL_DATA_CURSOR_VISIBLE: *static_cast<bool*>(out) = term.cursor_visible(); break;
    case GHOSTTY_TERMINAL_DATA_ALT_SCREEN: *static_cast<bool*>(out) = term.alt_active(); break;
    // Always the primary screen's scrollback, even while the alternate screen is shown.
    case GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS: *static_cast<size_t*>(out) = term.primary().scrollback(); break;
    case GHOSTTY_TERMINAL_DATA_VIEWPORT_OFFSET: *static_cast<size_t*>(out) = term.viewport_offset(); break;
    case GHOSTTY_TERMINAL_DATA_TITLE:
      // The engine's own string may change as soon as the lock is released, so the pointer handed
      // out refers to this copy instead.
      t->title = term.title;
      *static_cast<const char**>(out) = t->title.c_str();
      break;
    case GHOSTTY_TERMINAL_DATA_KITTY_KEYBOARD: *static_cast<uint8_t*>(out) = term.kitty_flags(); break;
    case GHOSTTY_TERMINAL_DATA_COLOR_FOREGROUND: *static_cast<GhosttyColorRgb*>(out) = to_c(term.fg); break;
    case GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND: *static_cast<GhosttyColorRgb*>(out) = to_c(term.bg); break;
    case GHOSTTY_TERMINAL_DATA_COLOR_CURSOR:
      // Without a colour of its own the cursor has no value here, and the caller picks one; `out`
      // is left untouched.
      if (!term.cursor_color_set) return GHOSTTY_NO_VALUE;
      *static_cast<GhosttyColorRgb*>(out) = to_c(term.cursor_color);
      break;
    case GHOSTTY_TERMINAL_DATA_COLOR_PALETTE: {
      auto* p = static_cast<GhosttyColorRgb*>(out);
      for (int i = 0; i < 256; ++i) p[i] = to_c(term.palette[i]);
      break;
    }
    default:
      return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_mode_get(GhosttyTerminal t, GhosttyMode mode, bool* out) {
  if (!t || !out) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  // ANSI and DEC private modes have separate numberings: mode 4 means one thing in the first and
  // another in the second. The flag bit says which is meant and must be removed before the number
  // is looked up.
  bool ansi = mode & GHOSTTY_MODE_ANSI_BIT;
  uint16_t n = static_cast<uint16_t>(mode & ~GHOSTTY_MODE_ANSI_BIT);
  if (!t->t.mode_known(n, ansi)) return GHOSTTY_INVALID_VALUE;
  *out = t->t.mode(n, ansi);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_scroll_viewport(GhosttyTerminal t, GhosttyTerminalScrollViewport b) {
  if (!t) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  switch (b.tag) {
    case GHOSTTY_SCROLL_VIEWPORT_TOP: t->t.scroll_viewport_top(); break;
    case GHOSTTY_SCROLL_VIEWPORT_BOTTOM: t->t.scroll_viewport_bottom(); break;
    case GHOSTTY_SCROLL_VIEWPORT_DELTA: t->t.scroll_viewport_delta(static_cast<long>(b.value.delta)); break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  // Scrolling puts other lines on the same viewport rows, whose own flags may be clean, so the
  // whole frame has to be marked.
  t->t.all_dirty = true;
  return GHOSTTY_SUCCESS;
}

// Turns a point in one of four coordinate systems into a reference that survives scrolling. The
// column is checked once for all of them; the row limit depends on the system.
GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminal t, GhosttyPoint p, GhosttyGridRef* out) {
  if (!t || !out) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  vt::Terminal& term = t->t;
  const vt::Screen& s = term.screen();
  uint16_t x = p.value.coordinate.x;
  uint64_t y = p.value.coordinate.y;
  if (x >= term.cols()) return GHOSTTY_INVALID_VALUE;
  uint64_t idx;
  switch (p.tag) {
    case GHOSTTY_POINT_ACTIVE:
      if (y >= term.rows()) return GHOSTTY_INVALID_VALUE;
      // The active area is the last rows() rows of the screen. With 1000 rows in total and 24
      // shown, row 0 is index 976 and row 23 is index 999.
      idx = s.total() - term.rows() + y;
      break;
    case GHOSTTY_POINT_VIEWPORT:
      if (y >= term.rows()) return GHOSTTY_INVALID_VALUE;
      idx = term.viewport_row_index(static_cast<uint16_t>(y));
      break;
    case GHOSTTY_POINT_SCREEN:
      if (y >= s.total()) return GHOSTTY_INVALID_VALUE;
      idx = y;
      break;
    case GHOSTTY_POINT_HISTORY:
      // History counts from the oldest kept row just as the screen system does, so the index is
      // the same and only the limit differs.
      if (y >= s.scrollback()) return GHOSTTY_INVALID_VALUE;
      idx = y;
      break;
    default:
      return GHOSTTY_INVALID_VALUE;
  }
  *out = spot_to_ref(term, {static_cast<size_t>(idx), x});
  return GHOSTTY_SUCCESS;
}

// Answers the range from the first to the last row holding something other than blanks and spaces,
// scrollback included, over the full width of both rows. It only reports the range; the caller has
// to set it as the selection. A blank screen answers GHOSTTY_NO_VALUE.
GhosttyResult ghostty_terminal_select_all(GhosttyTerminal t, GhosttySelection* out) {
  if (!t || !out) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  const vt::Screen& s = t->t.screen();
  size_t last = SIZE_MAX;
  // Counting down with the test before the decrement reaches index 0 without the unsigned counter
  // wrapping. `last` keeps SIZE_MAX when no row has text.
  for (size_t i = s.total(); i-- > 0;) {
    const vt::Row& r = s.at(i);
    bool any = std::any_of(r.cells.begin(), r.cells.end(), [](const Cell& c) { return c.cp() != 0 && c.cp() != ' '; });
    if (any) {
      last = i;
      break;
    }
  }
  if (last == SIZE_MAX) return GHOSTTY_NO_VALUE;
  size_t first = 0;
  // Ends at `last` at the latest, which is known to hold text, so that row needs no test of its
  // own.
  while (first < last) {
    const vt::Row& r = s.at(first);
    if (std::any_of(r.cells.begin(), r.cells.end(), [](const Cell& c) { return c.cp() != 0 && c.cp() != ' '; })) break;
    ++first;
  }
  out->size = sizeof(GhosttySelection);
  out->start = spot_to_ref(t->t, {first, 0});
  out->end = spot_to_ref(t->t, {last, static_cast<uint16_t>(s.cols() - 1)});
  out->rectangle = false;
  return GHOSTTY_SUCCESS;
}

// Answers the text of the current selection in a block that the caller frees with ghostty_free and
// the same allocator. The outputs are cleared first, so they are null and 0 when there is no
// selection or the formatting fails.
GhosttyResult ghostty_terminal_selection_format_alloc(GhosttyTerminal t, const GhosttyAllocator* a,
                                                      GhosttySelectionFormatterOptions o, uint8_t** out_ptr,
                                                      size_t* out_len) {
  if (!t || !out_ptr || !out_len) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  *out_ptr = nullptr;
  *out_len = 0;
  vt::Terminal& term = t->t;
  const auto& sel = term.selection;
  // A selection made on the other screen is kept but counts as none while this one is shown; its
  // row numbers would name different text here.
  if (!sel.active || sel.alt != term.alt_active()) return GHOSTTY_NO_VALUE;
  const vt::Screen& s = term.screen();
  if (sel.end_row < s.dropped()) return GHOSTTY_NO_VALUE;
  return guard([&] {
    // If the beginning has been dropped from scrollback, what is left is taken from the first kept
    // row. With 100 rows dropped, a selection from row 90 to row 105 becomes index 0, column 0 up
    // to index 5. The test above has already ruled out an end that lies before the kept rows.
    uint64_t sr = std::max<uint64_t>(sel.start_row, s.dropped());
    Spot from{static_cast<size_t>(sr - s.dropped()), sel.start_row < s.dropped() ? uint16_t{0} : sel.start_col};
    Spot to{static_cast<size_t>(sel.end_row - s.dropped()), sel.end_col};
    vt::TextOptions to_opt;
    // The options are phrased the other way round from the engine's: keeping wraps means not
    // joining them, keeping trailing blanks means not trimming.
    to_opt.unwrap = !o.keep_wraps;
    to_opt.trim = !o.keep_trailing;
    std::string text;
    // The escape-sequence output works on whole rows and takes no columns, so a rectangle is given
    // as plain text even when VT was asked for.
    if (o.emit == GHOSTTY_FORMATTER_FORMAT_VT && !sel.rectangle)
      text = vt::screen_vt(term, from.row, to.row, to_opt);
    else
      text = vt::screen_text(term, from, to, sel.rectangle, to_opt);
    // The extra byte is for a terminating zero that out_len does not count. It also means an empty
    // text never asks for zero bytes, whose null answer could pass for a failure.
    auto* p = static_cast<uint8_t*>(lib_alloc(a, text.size() + 1));
    if (!p) return GHOSTTY_OUT_OF_MEMORY;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    *out_ptr = p;
    *out_len = text.size();
    return GHOSTTY_SUCCESS;
  });
}

// ---------------------------------------------------------------- formatter

}  // extern "C"

// Holds text that was formatted once, at creation. Measuring and then copying therefore see the
// same bytes without the terminal lock, even if the terminal has changed or been freed since.
struct GhosttyFormatterImpl {
  std::string text;
};

extern "C" {

GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatter* out, GhosttyTerminal t,
                                             GhosttyFormatterTerminalOptions o) {
  if (!out || !t) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  *out = nullptr;
  if (o.emit > GHOSTTY_FORMATTER_FORMAT_VT) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    auto f = std::make_unique<GhosttyFormatterImpl>();
    vt::Terminal& term = t->t;
    const vt::Screen& s = term.screen();
    // A size of zero marks the extra options as not filled in, so their fields are read only when
    // it is set. The cursor option further down is guarded the same way at both levels.
    bool only_screen = o.extra.size != 0 && o.extra.no_scrollback;
    // Without scrollback the text starts at the active area: with 1000 rows and 24 shown, at index
    // 976.
    size_t first = only_screen ? s.total() - term.rows() : 0;
    vt::TextOptions opt{o.unwrap, o.trim};
    if (o.emit == GHOSTTY_FORMATTER_FORMAT_VT) {
      f->text = vt::screen_vt(term, first, s.total() - 1, opt);
      // Ends the replay with a cursor move, so that a terminal fed this text has its cursor in the
      // same place. The sequence counts from one: x 4, y 2 becomes row 3, column 5.
      if (o.extra.size && o.extra.screen.size && o.extra.screen.cursor)
        f->text += "\x1b[" + std::to_string(term.cursor().y + 1) + ";" + std::to_string(term.cursor().x + 1) + "H";
    } else {
      f->text = vt::screen_text(term, {first, 0}, {s.total() - 1, static_cast<uint16_t>(s.cols() - 1)}, false, opt);
      if (o.trim)
        while (!f->text.empty() && f->text.back() == '\n') f->text.pop_back();
    }
    *out = f.release();
    return GHOSTTY_SUCCESS;
  });
}

GhosttyResult ghostty_formatter_format_buf(GhosttyFormatter f, uint8_t* buf, size_t len, size_t* written) {
  if (!f || (!buf && len)) return GHOSTTY_INVALID_VALUE;
  return write_out(f->text, reinterpret_cast<char*>(buf), len, written);
}

void ghostty_formatter_free(GhosttyFormatter f) { delete f; }

}  // extern "C"

// ------------------------------------------------------------- render state

namespace {
// One viewport row copied out of the terminal, so that it can be drawn without the terminal lock.
struct RRow {
  // Styles looked up: the terminal's table may reuse ids before the next update.
  std::vector<vt::CellData> cells;
  // Further code points of cells that hold more than one. Each entry names its column and a range
  // in `pool`, so the two are only meaningful when copied together.
  std::vector<vt::Extra> extras;
  std::vector<uint32_t> pool;
  bool wrapped = false;
  bool dirty = true;
  int sel_from = -1, sel_to = -1;  // selected columns, inclusive
};
}  // namespace

// A snapshot of one frame, owned by the caller. Only ghostty_render_state_update touches the
// terminal; the getters read this copy and take no lock, so the caller must not update it on one
// thread while reading it on another.
struct GhosttyRenderStateImpl {
  uint16_t cols = 0, rows = 0;
  std::vector<RRow> rows_data;
  GhosttyRenderStateColors colors{};
  std::array<vt::Rgb, 256> palette{};
  vt::Rgb fg, bg;
  bool reverse = false;
  uint32_t dirty = GHOSTTY_RENDER_STATE_DIRTY_FULL;
  bool has_frame = false;
  bool cursor_visible = false, cursor_blinking = false, cursor_in_viewport = false, cursor_wide_tail = false;
  uint16_t cursor_x = 0, cursor_y = 0;
  uint32_t cursor_style = 0;
};

// Marks by which the getters tell a handle from a pointer to a variable holding one. The mark has
// to stay the first member of both structs: when the caller passes the variable's address, the
// first read covers the variable itself, and a mark further in would be read beyond it.
constexpr uint64_t kIteratorMagic = 0x7461766b69746572ULL, kCellsMagic = 0x7461766b63656c6cULL;

// Borrows the render state and does not keep it alive. SIZE_MAX stands for the place before the
// first row, so `next` has to be called once before a row can be read.
struct GhosttyRenderStateRowIteratorImpl {
  uint64_t magic = kIteratorMagic;
  GhosttyRenderStateImpl* rs = nullptr;
  size_t idx = SIZE_MAX;
};

// Points into the render state's row storage. An update can resize that storage and move the rows,
// so the cells must be fetched from the iterator again after each update.
struct GhosttyRenderStateRowCellsImpl {
  uint64_t magic = kCellsMagic;
  const GhosttyRenderStateImpl* rs = nullptr;
  const RRow* row = nullptr;
  size_t idx = SIZE_MAX;
};

extern "C" {

GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderState* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyRenderStateImpl();
    return GHOSTTY_SUCCESS;
  });
}

void ghostty_render_state_free(GhosttyRenderState s) { delete s; }

// Copies the visible part of the terminal into the render state and clears the terminal's dirty
// marks. Each update replaces the previous dirty result, so the caller has to act on one before
// asking for the next. A second render state on the same terminal would not see changes that this
// one has already collected.
GhosttyResult ghostty_render_state_update(GhosttyRenderState rs, GhosttyTerminal t) {
  if (!rs || !t) return GHOSTTY_INVALID_VALUE;
  // The count goes up before the lock is tried and down once it is held; in between,
  // ghostty_terminal_vt_write sees it and holds back between pieces. Raising it after locking
  // would tell the writer nothing.
  t->frames_waiting.fetch_add(1, std::memory_order_acq_rel);
  std::unique_lock lock(t->mutex);
  t->frames_waiting.fetch_sub(1, std::memory_order_acq_rel);
  return guard([&] {
    vt::Terminal& term = t->t;
    vt::Screen& s = term.screen();
    // A new render state has zero columns and rows, which no terminal has, so its first update
    // counts as a resize and yields a full frame.
    bool resized = rs->cols != term.cols() || rs->rows != term.rows();
    // A changed size overrides the hold, since the old frame no longer fits the grid. The
    // terminal's dirty marks are left alone on this path, so what changed meanwhile is still
    // reported once the hold ends.
    if (!resized && rs->has_frame && term.sync_holding()) {
      // Mid-frame of a synchronized update: keep showing the last whole one.
      rs->dirty = GHOSTTY_RENDER_STATE_DIRTY_FALSE;
      return GHOSTTY_SUCCESS;
    }
    rs->has_frame = true;
    rs->cols = term.cols();
    rs->rows = term.rows();
    rs->rows_data.resize(rs->rows);
    const auto& sel = term.selection;
    bool sel_on = sel.active && sel.alt == term.alt_active();
    bool any_dirty = resized || term.all_dirty;
    // Walks viewport rows, which are scrollback lines when the user has scrolled up;
    // viewport_row_index gives the index for either case.
    for (uint16_t y = 0; y < rs->rows; ++y) {
      size_t idx = term.viewport_row_index(y);
      vt::Row& src = s.at(idx);
      RRow& dst = rs->rows_data[y];
      dst.cells.resize(src.cells.size());
      // Neighbouring cells mostly share a style: look up only changes.
      vt::StyleId last = vt::kDefaultStyle;
      vt::Style style = term.styles().get(last);
      for (size_t x = 0; x < src.cells.size(); ++x) {
        const Cell& c = src.cells[x];
        if (c.style() != last) {
          last = c.style();
          style = term.styles().get(last);
        }
        dst.cells[x] = {c.cp(), c.wide(), c.grapheme(), style};
      }
      if (src.has_extras()) {
        // Copied together, because the entries hold offsets into the pool. The else branch must
        // clear both, or the row would keep the clusters of the line it showed before.
        dst.extras = src.clusters->extras;
        dst.pool = src.clusters->pool;
      } else {
        dst.extras.clear();
        dst.pool.clear();
      }
      dst.wrapped = src.wrapped;
      dst.dirty = src.dirty || term.all_dirty || resized;
      any_dirty = any_dirty || src.dirty;
      // Cleared only after its value has gone into the row and the frame, both of which rely on
      // it.
      src.dirty = false;
      dst.sel_from = dst.sel_to = -1;
      if (sel_on) {
        uint64_t abs = s.dropped() + idx;
        if (abs >= sel.start_row && abs <= sel.end_row) {
          if (sel.rectangle) {
            // The columns of a rectangle can be stored in either order, so the smaller comes first
            // here, and each row gets the same range.
            dst.sel_from = std::min(sel.start_col, sel.end_col);
            dst.sel_to = std::max(sel.start_col, sel.end_col);
          } else {
            // A running selection fills the rows in between. In 80 columns, from row 10, column 5
            // to row 12, column 7, row 10 gets 5 to 79, row 11 gets 0 to 79 and row 12 gets 0 to
            // 7.
            dst.sel_from = abs == sel.start_row ? sel.start_col : 0;
            dst.sel_to = abs == sel.end_row ? sel.end_col : rs->cols - 1;
          }
        }
      }
    }
    // Full means draw everything, partial means only rows with their own flag set. Clearing
    // all_dirty has to wait until after this line and the row loop, which both read it.
    rs->dirty = (term.all_dirty || resized) ? GHOSTTY_RENDER_STATE_DIRTY_FULL
                : any_dirty                  ? GHOSTTY_RENDER_STATE_DIRTY_PARTIAL
                                             : GHOSTTY_RENDER_STATE_DIRTY_FALSE;
    term.all_dirty = false;
    rs->palette = term.palette;
    rs->reverse = term.dec().reverse_video;
    // Reverse video swaps only the default colours here; colours set on a cell stay as they are.
    // rs->colors below is filled from the swapped pair.
    rs->fg = rs->reverse ? term.bg : term.fg;
    rs->bg = rs->reverse ? term.fg : term.bg;
    auto& c = rs->colors;
    c.size = sizeof(GhosttyRenderStateColors);
    c.background = to_c(rs->bg);
    c.foreground = to_c(rs->fg);
    c.cursor = to_c(term.cursor_color);
    c.cursor_has_value = term.cursor_color_set;
    for (int i = 0; i < 256; ++i) c.palette[i] = to_c(term.palette[i]);
    const vt::Cursor& cur = term.cursor();
    rs->cursor_visible = term.cursor_visible();
    rs->cursor_blinking = term.cursor_blink;
    rs->cursor_style = term.cursor_shape;
    // The cursor's row counts within the active area, so scrolling back by n lines moves it down n
    // rows in the view. With 24 rows, cursor row 20 and an offset of 5 it would be at 25, which is
    // outside and therefore not drawn.
    size_t vy = cur.y + term.viewport_offset();
    rs->cursor_in_viewport = vy < rs->rows;
    rs->cursor_x = cur.x;
    rs->cursor_y = static_cast<uint16_t>(std::min<size_t>(vy, 0xFFFF));
    rs->cursor_wide_tail = false;
    if (rs->cursor_in_viewport) {
      // True when the cursor stands on the second half of a wide character, so that the caller can
      // draw it over both cells. The cell is looked up by active row, not by viewport row.
      rs->cursor_wide_tail = s.row(cur.y).cells[cur.x].wide() == vt::kSpacerTail;
    }
    return GHOSTTY_SUCCESS;
  });
}

GhosttyResult ghostty_render_state_get(GhosttyRenderState rs, GhosttyRenderStateData d, void* out) {
  if (!rs || !out) return GHOSTTY_INVALID_VALUE;
  switch (d) {
    case GHOSTTY_RENDER_STATE_DATA_COLS: *static_cast<uint16_t*>(out) = rs->cols; break;
    case GHOSTTY_RENDER_STATE_DATA_ROWS: *static_cast<uint16_t*>(out) = rs->rows; break;
    case GHOSTTY_RENDER_STATE_DATA_DIRTY: *static_cast<uint32_t*>(out) = rs->dirty; break;
    case GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR: {
      // Accept the handle itself or a pointer to a handle variable.
      auto it = static_cast<GhosttyRenderStateRowIterator>(out);
      // The mark does not match when `out` is the address of a handle variable; only then is it
      // followed one step further. Binding also rewinds, so one iterator can be reused for each
      // frame.
      if (it->magic != kIteratorMagic) it = *static_cast<GhosttyRenderStateRowIterator*>(out);
      if (!it || it->magic != kIteratorMagic) return GHOSTTY_INVALID_VALUE;
      it->rs = rs;
      it->idx = SIZE_MAX;
      break;
    }
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_STYLE: *static_cast<uint32_t*>(out) = rs->cursor_style; break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE: *static_cast<bool*>(out) = rs->cursor_visible; break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING: *static_cast<bool*>(out) = rs->cursor_blinking; break;
    // Nothing in the render state records password input, so the answer is a fixed false.
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD: *static_cast<bool*>(out) = false; break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT: *static_cast<bool*>(out) = rs->cursor_in_viewport; break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_X: *static_cast<uint16_t*>(out) = rs->cursor_x; break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_Y: *static_cast<uint16_t*>(out) = rs->cursor_y; break;
    case GHOSTTY_RENDER_STATE_DATA_CURSOR_WIDE_TAIL: *static_cast<bool*>(out) = rs->cursor_wide_tail; break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

// Lets the caller report a frame as drawn. Setting the clean value also clears the flags of the
// rows; the other values change only the frame's flag. The terminal is not touched.
GhosttyResult ghostty_render_state_set(GhosttyRenderState rs, GhosttyRenderStateOption o, const void* v) {
  if (!rs || !v) return GHOSTTY_INVALID_VALUE;
  if (o != GHOSTTY_RENDER_STATE_OPT_DIRTY) return GHOSTTY_INVALID_VALUE;
  uint32_t d = *static_cast<const uint32_t*>(v);
  if (d > GHOSTTY_RENDER_STATE_DIRTY_FULL) return GHOSTTY_INVALID_VALUE;
  rs->dirty = d;
  if (d == GHOSTTY_RENDER_STATE_DIRTY_FALSE)
    for (auto& r : rs->rows_data) r.dirty = false;
  return GHOSTTY_SUCCESS;
}

// Follows the size rule of fill_style: the caller sets out->size first, at most that many bytes
// are written, and an impossible size is taken as the full struct.
GhosttyResult ghostty_render_state_colors_get(GhosttyRenderState rs, GhosttyRenderStateColors* out) {
  if (!rs || !out) return GHOSTTY_INVALID_VALUE;
  size_t size = out->size;
  if (size < sizeof(size_t) || size > sizeof(GhosttyRenderStateColors)) size = sizeof(GhosttyRenderStateColors);
  std::memcpy(reinterpret_cast<char*>(out) + sizeof(size_t), reinterpret_cast<const char*>(&rs->colors) + sizeof(size_t),
              size - sizeof(size_t));
  out->size = size;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*, GhosttyRenderStateRowIterator* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyRenderStateRowIteratorImpl();
    return GHOSTTY_SUCCESS;
  });
}

void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIterator it) { delete it; }

// Moves to the next row and answers false at the end. There the index parks at the row count, so
// further calls keep answering false and ghostty_render_state_row_get refuses to read.
bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIterator it) {
  if (!it || !it->rs) return false;
  size_t next = it->idx == SIZE_MAX ? 0 : it->idx + 1;
  if (next >= it->rs->rows_data.size()) {
    it->idx = it->rs->rows_data.size();
    return false;
  }
  it->idx = next;
  return true;
}

GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIterator it, GhosttyRenderStateRowData d, void* out) {
  if (!it || !it->rs || !out || it->idx >= it->rs->rows_data.size()) return GHOSTTY_INVALID_VALUE;
  const RRow& r = it->rs->rows_data[it->idx];
  switch (d) {
    case GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY: *static_cast<bool*>(out) = r.dirty; break;
    case GHOSTTY_RENDER_STATE_ROW_DATA_WRAPPED: *static_cast<bool*>(out) = r.wrapped; break;
    case GHOSTTY_RENDER_STATE_ROW_DATA_CELLS: {
      auto cells = static_cast<GhosttyRenderStateRowCells>(out);
      // Same two ways of passing the handle as for the row iterator. The cells object is rewound
      // to before its first cell.
      if (cells->magic != kCellsMagic) cells = *static_cast<GhosttyRenderStateRowCells*>(out);
      if (!cells || cells->magic != kCellsMagic) return GHOSTTY_INVALID_VALUE;
      cells->rs = it->rs;
      cells->row = &r;
      cells->idx = SIZE_MAX;
      break;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_set(GhosttyRenderStateRowIterator it, GhosttyRenderStateRowOption o,
                                           const void* v) {
  if (!it || !it->rs || !v || it->idx >= it->rs->rows_data.size()) return GHOSTTY_INVALID_VALUE;
  if (o != GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY) return GHOSTTY_INVALID_VALUE;
  it->rs->rows_data[it->idx].dirty = *static_cast<const bool*>(v);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCells* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyRenderStateRowCellsImpl();
    return GHOSTTY_SUCCESS;
  });
}

void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCells c) { delete c; }

bool ghostty_render_state_row_cells_next(GhosttyRenderStateRowCells c) {
  if (!c || !c->row) return false;
  size_t next = c->idx == SIZE_MAX ? 0 : c->idx + 1;
  if (next >= c->row->cells.size()) {
    c->idx = c->row->cells.size();
    return false;
  }
  c->idx = next;
  return true;
}

GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCells c, GhosttyRenderStateRowCellsData d,
                                                 void* out) {
  if (!c || !c->row || !out || c->idx >= c->row->cells.size()) return GHOSTTY_INVALID_VALUE;
  const vt::CellData& cell = c->row->cells[c->idx];
  const vt::Extra* extra = nullptr;
  // The flag in the cell spares the search for ordinary cells. A flag without a matching entry is
  // treated as a single code point.
  if (cell.grapheme)
    for (auto& e : c->row->extras)
      if (e.col == c->idx) extra = &e;
  switch (d) {
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW: {
      // Packs the cell into one number that ghostty_cell_get takes apart, so the two layouts must
      // change together: bits 0 to 20 hold the code point, 32 and 33 the width, 34 whether more
      // code points follow. The letter A (0x41) with an accent attached gives 0x400000041.
      uint64_t raw = static_cast<uint64_t>(cell.cp & 0x1FFFFF) | (static_cast<uint64_t>(cell.wide & 3) << 32) |
                     (static_cast<uint64_t>(extra ? 1 : 0) << 34);
      *static_cast<uint64_t*>(out) = raw;
      break;
    }
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE: fill_style(cell.style, static_cast<GhosttyStyle*>(out)); break;
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN:
      *static_cast<uint64_t*>(out) = cell.cp == 0 ? 0 : 1 + (extra ? extra->len : 0);
      break;
    // Writes as many 32-bit values as GRAPHEMES_LEN reports, without a limit from the caller, so
    // that length must be asked for first. An empty cell writes nothing and still succeeds.
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF: {
      if (cell.cp == 0) break;
      auto* buf = static_cast<uint32_t*>(out);
      buf[0] = cell.cp;
      if (extra) std::copy(c->row->pool.begin() + extra->off, c->row->pool.begin() + extra->off + extra->len, buf + 1);
      break;
    }
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR:
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_FG_COLOR: {
      const vt::Color& col = d == GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR ? cell.style.bg : cell.style.fg;
      // No colour of its own: the caller is expected to handle this answer and use the frame's
      // default, not to treat it as a misuse.
      if (col.tag == vt::Color::None) return GHOSTTY_INVALID_VALUE;
      // Palette indexes are resolved against the copy taken with the frame, so a palette change in
      // the terminal cannot mix two sets of colours in one drawing.
      vt::Rgb rgb = col.tag == vt::Color::Palette ? c->rs->palette[col.r] : vt::Rgb{col.r, col.g, col.b};
      *static_cast<GhosttyColorRgb*>(out) = to_c(rgb);
      break;
    }
    case GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_SELECTED:
      *static_cast<bool*>(out) = c->row->sel_from >= 0 && static_cast<int>(c->idx) >= c->row->sel_from &&
                                 static_cast<int>(c->idx) <= c->row->sel_to;
      break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

// Takes apart the number made by the RAW item above. It needs no handle, so the number can be kept
// after the frame is gone.
GhosttyResult ghostty_cell_get(GhosttyCell cell, GhosttyCellData d, void* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  switch (d) {
    case GHOSTTY_CELL_DATA_CODEPOINT: *static_cast<uint32_t*>(out) = static_cast<uint32_t>(cell & 0x1FFFFF); break;
    case GHOSTTY_CELL_DATA_HAS_GRAPHEME: *static_cast<bool*>(out) = (cell >> 34) & 1; break;
    case GHOSTTY_CELL_DATA_WIDE: *static_cast<uint32_t*>(out) = static_cast<uint32_t>((cell >> 32) & 3); break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_style_default(GhosttyStyle* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  fill_style(vt::Style{}, out);
  return GHOSTTY_SUCCESS;
}

}  // extern "C"

// --------------------------------------------------------------------- keys

struct GhosttyKeyEventImpl {
  vt::KeyInput in;
};
struct GhosttyKeyEncoderImpl {
  vt::KeyOptions opt;
};

extern "C" {

GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEvent* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyKeyEventImpl();
    return GHOSTTY_SUCCESS;
  });
}
void ghostty_key_event_free(GhosttyKeyEvent e) { delete e; }
GhosttyResult ghostty_key_event_set_action(GhosttyKeyEvent e, GhosttyKeyAction a) {
  if (!e || a < 0 || a > 2) return GHOSTTY_INVALID_VALUE;
  e->in.action = a;
  return GHOSTTY_SUCCESS;
}
GhosttyResult ghostty_key_event_set_key(GhosttyKeyEvent e, GhosttyKey k) {
  if (!e) return GHOSTTY_INVALID_VALUE;
  e->in.key = k;
  return GHOSTTY_SUCCESS;
}
GhosttyResult ghostty_key_event_set_mods(GhosttyKeyEvent e, GhosttyMods m) {
  if (!e) return GHOSTTY_INVALID_VALUE;
  e->in.mods = m;
  return GHOSTTY_SUCCESS;
}
// The text is copied, so the caller's buffer is free again at once. Null with length 0 clears it;
// the empty literal stands in because a string must not be assigned from a null pointer.
GhosttyResult ghostty_key_event_set_utf8(GhosttyKeyEvent e, const char* text, size_t len) {
  if (!e || (!text && len)) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    e->in.text.assign(text ? text : "", len);
    return GHOSTTY_SUCCESS;
  });
}
GhosttyResult ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEvent e, uint32_t cp) {
  if (!e) return GHOSTTY_INVALID_VALUE;
  e->in.unshifted = cp;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoder* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyKeyEncoderImpl();
    return GHOSTTY_SUCCESS;
  });
}
void ghostty_key_encoder_free(GhosttyKeyEncoder e) { delete e; }

GhosttyResult ghostty_key_encoder_setopt(GhosttyKeyEncoder e, GhosttyKeyEncoderOption o, const void* v) {
  if (!e || !v) return GHOSTTY_INVALID_VALUE;
  auto b = [&] { return *static_cast<const bool*>(v); };
  switch (o) {
    case GHOSTTY_KEY_ENCODER_OPT_CURSOR_KEY_APPLICATION: e->opt.cursor_keys = b(); break;
    case GHOSTTY_KEY_ENCODER_OPT_KEYPAD_KEY_APPLICATION: e->opt.keypad = b(); break;
    case GHOSTTY_KEY_ENCODER_OPT_ALT_ESC_PREFIX: e->opt.alt_esc = b(); break;
    case GHOSTTY_KEY_ENCODER_OPT_MODIFY_OTHER_KEYS_2: e->opt.modify_other_keys_2 = b(); break;
    // Keeps the low five bits, the flags the kitty keyboard protocol defines; higher ones are
    // dropped without an error.
    case GHOSTTY_KEY_ENCODER_OPT_KITTY_FLAGS: e->opt.kitty = *static_cast<const uint8_t*>(v) & 31; break;
    case GHOSTTY_KEY_ENCODER_OPT_BACKARROW_SENDS_BS: e->opt.backarrow_bs = b(); break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoder e, GhosttyTerminal t) {
  if (!e || !t) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  // Replaces the whole option set, so anything set one by one beforehand is lost and must be set
  // again after this call. It is a copy: mode changes in the terminal show up only after another
  // call.
  e->opt = vt::key_options_from(t->t);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoder e, GhosttyKeyEvent ev, char* out, size_t len,
                                         size_t* written) {
  if (!e || !ev || (!out && len)) return GHOSTTY_INVALID_VALUE;
  return guard([&] { return write_out(vt::encode_key(ev->in, e->opt), out, len, written); });
}

}  // extern "C"

// -------------------------------------------------------------------- mouse

struct GhosttyMouseEventImpl {
  vt::MouseInput in;
};
// Unlike the key encoder, this one stays tied to the terminal it was set up from, because encoding
// reads and updates the terminal's last reported motion position.
struct GhosttyMouseEncoderImpl {
  vt::MouseOptions opt;
  std::recursive_mutex* terminal_mutex = nullptr;  // of opt.terminal
};

extern "C" {

GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEvent* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyMouseEventImpl();
    return GHOSTTY_SUCCESS;
  });
}
void ghostty_mouse_event_free(GhosttyMouseEvent e) { delete e; }
GhosttyResult ghostty_mouse_event_set_action(GhosttyMouseEvent e, GhosttyMouseAction a) {
  if (!e || a < 0 || a > 2) return GHOSTTY_INVALID_VALUE;
  e->in.action = a;
  return GHOSTTY_SUCCESS;
}
GhosttyResult ghostty_mouse_event_set_button(GhosttyMouseEvent e, GhosttyMouseButton b) {
  if (!e || b < 0 || b > 7) return GHOSTTY_INVALID_VALUE;
  e->in.button = b;
  return GHOSTTY_SUCCESS;
}
GhosttyResult ghostty_mouse_event_set_mods(GhosttyMouseEvent e, GhosttyMods m) {
  if (!e) return GHOSTTY_INVALID_VALUE;
  e->in.mods = m;
  return GHOSTTY_SUCCESS;
}
GhosttyResult ghostty_mouse_event_set_position(GhosttyMouseEvent e, GhosttyMousePosition p) {
  if (!e) return GHOSTTY_INVALID_VALUE;
  e->in.x = p.x;
  e->in.y = p.y;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoder* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttyMouseEncoderImpl();
    return GHOSTTY_SUCCESS;
  });
}
void ghostty_mouse_encoder_free(GhosttyMouseEncoder e) { delete e; }

GhosttyResult ghostty_mouse_encoder_setopt(GhosttyMouseEncoder e, GhosttyMouseEncoderOption o, const void* v) {
  if (!e || !v) return GHOSTTY_INVALID_VALUE;
  switch (o) {
    case GHOSTTY_MOUSE_ENCODER_OPT_TRACKING: {
      uint32_t m = *static_cast<const uint32_t*>(v);
      if (m > GHOSTTY_MOUSE_TRACKING_ANY) return GHOSTTY_INVALID_VALUE;
      e->opt.tracking = static_cast<int>(m);
      break;
    }
    case GHOSTTY_MOUSE_ENCODER_OPT_FORMAT: {
      uint32_t m = *static_cast<const uint32_t*>(v);
      if (m > GHOSTTY_MOUSE_FORMAT_SGR_PIXELS) return GHOSTTY_INVALID_VALUE;
      e->opt.format = static_cast<int>(m);
      break;
    }
    case GHOSTTY_MOUSE_ENCODER_OPT_SIZE: {
      auto* s = static_cast<const GhosttyMouseEncoderSize*>(v);
      e->opt.screen_w = s->screen_width;
      e->opt.screen_h = s->screen_height;
      e->opt.cell_w = s->cell_width;
      e->opt.cell_h = s->cell_height;
      e->opt.pad_top = s->padding_top;
      e->opt.pad_bottom = s->padding_bottom;
      e->opt.pad_right = s->padding_right;
      e->opt.pad_left = s->padding_left;
      break;
    }
    case GHOSTTY_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED: e->opt.any_pressed = *static_cast<const bool*>(v); break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoder e, GhosttyTerminal t) {
  if (!e || !t) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  // Updates the options in place instead of replacing them. The lock's address is remembered with
  // them, so the terminal has to outlive any later encoding with this encoder.
  vt::mouse_options_from(t->t, e->opt);
  e->terminal_mutex = &t->mutex;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoder e, GhosttyMouseEvent ev, char* out, size_t len,
                                           size_t* written) {
  if (!e || !ev || (!out && len)) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    std::unique_lock<std::recursive_mutex> lock;
    // Without a terminal there is nothing shared, and the empty lock stays unlocked.
    if (e->terminal_mutex) lock = std::unique_lock(*e->terminal_mutex);
    // Measure first so that a retry with a larger buffer gives the same bytes.
    vt::Terminal* t = e->opt.terminal;
    int32_t lx = t ? t->last_motion_x : -1, ly = t ? t->last_motion_y : -1;
    std::string s = vt::encode_mouse(ev->in, e->opt);
    // The position is put back only when the text will not fit. Otherwise the retry would find the
    // motion already recorded and could be taken for a repeat. When it fits, the new position
    // stays.
    if (s.size() > len && t) {
      t->last_motion_x = lx;
      t->last_motion_y = ly;
    }
    return write_out(s, out, len, written);
  });
}

GhosttyResult ghostty_focus_encode(GhosttyFocusEvent ev, char* out, size_t len, size_t* written) {
  if (!out && len) return GHOSTTY_INVALID_VALUE;
  if (ev != GHOSTTY_FOCUS_GAINED && ev != GHOSTTY_FOCUS_LOST) return GHOSTTY_INVALID_VALUE;
  return write_out(ev == GHOSTTY_FOCUS_GAINED ? "\x1b[I" : "\x1b[O", out, len, written);
}

}  // extern "C"

// ---------------------------------------------------------------- selection

struct GhosttySelectionGestureImpl {
  uint64_t last_press = 0;
  bool have_press = false;
  int clicks = 0;
  uint64_t anchor_row = 0;  // absolute
  uint16_t anchor_col = 0;
  uint64_t anchor_screen = 0;
  double press_x = 0;
};

// Input for one gesture step. The has_ flags tell an option that was never given from one that is
// zero. They are not reset by use, so a reused event keeps its earlier values until they are set
// again.
struct GhosttySelectionGestureEventImpl {
  int kind = 0;
  bool has_ref = false, has_pos = false, has_time = false, has_geom = false;
  GhosttyGridRef ref{};
  GhosttySelectionGesturePosition pos{};
  uint64_t time = 0;
  uint64_t interval = 0;
  GhosttySelectionGestureGeometry geom{};
};

namespace {

// Steps in reading order, wrapping to the next row. The last cell of the screen leads to a row
// past the end, which the caller has to check.
Spot next_spot(const vt::Screen& s, Spot p) {
  if (p.col + 1u < s.cols()) return {p.row, static_cast<uint16_t>(p.col + 1)};
  return {p.row + 1, 0};
}

// Steps back in reading order. Before the very first cell there is nothing, which is answered as
// row SIZE_MAX.
Spot prev_spot(const vt::Screen& s, Spot p) {
  if (p.col > 0) return {p.row, static_cast<uint16_t>(p.col - 1)};
  if (p.row == 0) return {SIZE_MAX, 0};
  return {p.row - 1, static_cast<uint16_t>(s.cols() - 1)};
}

void set_out(const vt::Terminal& t, Spot a, Spot b, GhosttySelection* out) {
  if (!out) return;
  out->size = sizeof(GhosttySelection);
  out->start = spot_to_ref(t, a);
  out->end = spot_to_ref(t, b);
  out->rectangle = false;
}

}  // namespace

extern "C" {

GhosttyResult ghostty_selection_gesture_new(const GhosttyAllocator*, GhosttySelectionGesture* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    *out = new GhosttySelectionGestureImpl();
    return GHOSTTY_SUCCESS;
  });
}
void ghostty_selection_gesture_free(GhosttySelectionGesture g) { delete g; }

GhosttyResult ghostty_selection_gesture_event_new(const GhosttyAllocator*, GhosttySelectionGestureEventKind kind,
                                                  GhosttySelectionGestureEvent* out) {
  if (!out || kind < 0 || kind > 2) return GHOSTTY_INVALID_VALUE;
  return guard([&] {
    auto* e = new GhosttySelectionGestureEventImpl();
    e->kind = kind;
    *out = e;
    return GHOSTTY_SUCCESS;
  });
}
void ghostty_selection_gesture_event_free(GhosttySelectionGestureEvent e) { delete e; }

GhosttyResult ghostty_selection_gesture_event_set(GhosttySelectionGestureEvent e,
                                                  GhosttySelectionGestureEventOption o, const void* v) {
  if (!e || !v) return GHOSTTY_INVALID_VALUE;
  switch (o) {
    case GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GRID_REF:
      e->ref = *static_cast<const GhosttyGridRef*>(v);
      e->has_ref = true;
      break;
    case GHOSTTY_SELECTION_GESTURE_EVENT_OPT_POSITION:
      e->pos = *static_cast<const GhosttySelectionGesturePosition*>(v);
      e->has_pos = true;
      break;
    case GHOSTTY_SELECTION_GESTURE_EVENT_OPT_TIME:
      e->time = *static_cast<const uint64_t*>(v);
      e->has_time = true;
      break;
    // Accepted so that a caller may pass modifiers, but they have no effect on the gesture.
    case GHOSTTY_SELECTION_GESTURE_EVENT_OPT_MODS: break;
    case GHOSTTY_SELECTION_GESTURE_EVENT_OPT_REPEAT_INTERVAL: e->interval = *static_cast<const uint64_t*>(v); break;
    case GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GEOMETRY:
      e->geom = *static_cast<const GhosttySelectionGestureGeometry*>(v);
      e->has_geom = true;
      break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

// Advances the gesture and answers the range to select; the terminal's own selection is not
// changed. GHOSTTY_NO_VALUE means that nothing is selected by this step, which is normal for a
// single press. `out` may be null when only the state matters.
GhosttyResult ghostty_selection_gesture_event(GhosttySelectionGesture g, GhosttyTerminal t,
                                              GhosttySelectionGestureEvent e, GhosttySelection* out) {
  if (!g || !t || !e) return GHOSTTY_INVALID_VALUE;
  std::lock_guard lock(t->mutex);
  vt::Terminal& term = t->t;
  const vt::Screen& s = term.screen();
  // Answered before the position is checked, so a release needs no reference. The press is
  // remembered, as the next one may make it a double click.
  if (e->kind == GHOSTTY_SELECTION_GESTURE_RELEASE) return GHOSTTY_NO_VALUE;
  Spot at;
  if (!e->has_ref || !ref_to_spot(term, e->ref, at)) return GHOSTTY_INVALID_VALUE;
  if (e->kind == GHOSTTY_SELECTION_GESTURE_PRESS) {
    // The fallback is in nanoseconds, so an event without its own time needs its repeat interval
    // in the same unit, and the two sources must not be mixed within one gesture.
    uint64_t now = e->has_time ? e->time : now_ns();
    // A press continues the last one only if it comes in time, on the same screen and row, and at
    // most one column away, which forgives a slight shake of the hand. An interval of 0 turns
    // multiple clicks off, and a time that runs backwards starts afresh instead of wrapping the
    // difference.
    bool repeat = g->have_press && e->interval > 0 && now >= g->last_press && now - g->last_press <= e->interval &&
                  g->anchor_screen == e->ref.generation &&
                  (g->anchor_row == e->ref.row && (g->anchor_col > e->ref.x ? g->anchor_col - e->ref.x : e->ref.x - g->anchor_col) <= 1);
    // The count runs 1, 2, 3 and back to 1: after a triple click, 3 % 3 + 1 gives 1, so a fourth
    // quick press starts over as a single click.
    g->clicks = repeat ? (g->clicks % 3) + 1 : 1;
    g->last_press = now;
    g->have_press = true;
    g->anchor_row = e->ref.row;
    g->anchor_col = e->ref.x;
    g->anchor_screen = e->ref.generation;
    g->press_x = e->has_pos ? e->pos.x : 0;
    if (g->clicks == 1) return GHOSTTY_NO_VALUE;
    auto span = g->clicks == 2 ? vt::word_at(term, at) : vt::line_at(term, at);
    set_out(term, span.first, span.second, out);
    return GHOSTTY_SUCCESS;
  }
  // Drag.
  if (!g->have_press || g->anchor_screen != e->ref.generation || g->anchor_row < s.dropped())
    return GHOSTTY_NO_VALUE;
  Spot anchor{static_cast<size_t>(g->anchor_row - s.dropped()), g->anchor_col};
  if (anchor.row >= s.total()) return GHOSTTY_NO_VALUE;
  if (g->clicks >= 2) {
    auto fn = g->clicks == 2 ? vt::word_at : vt::line_at;
    // After a double or triple click the drag grows by whole words or lines. The unit under the
    // anchor stays selected in both directions: dragging back runs from the start of the pointer's
    // unit to the end of the anchor's.
    auto wa = fn(term, anchor), wc = fn(term, at);
    if (at < anchor) set_out(term, wc.first, wa.second, out);
    else set_out(term, wa.first, wc.second, out);
    return GHOSTTY_SUCCESS;
  }
  double cw = e->has_geom && e->geom.cell_width ? e->geom.cell_width : 1.0;
  double pad = e->has_geom ? e->geom.padding_left : 0.0;
  double x = e->has_pos ? e->pos.x : 0.0;
  // A cell counts as selected once the pointer has covered its middle. With cells 10 wide and no
  // padding, a press at x 37 is in the right half of column 3 and a drag to x 62 in the left half
  // of column 6, so columns 4 and 5 are selected.
  bool anchor_left = (g->press_x - pad - anchor.col * cw) < cw / 2;
  bool cur_left = (x - pad - at.col * cw) < cw / 2;
  // Below the grid the selection reaches to the end of the row, above it to the start, whatever
  // the horizontal position. This must come before the comparison with the anchor, which uses the
  // changed column.
  if (e->has_geom && e->has_pos && e->geom.grid_height && e->pos.y >= e->geom.grid_height) {
    at.col = static_cast<uint16_t>(s.cols() - 1);
    cur_left = false;
  }
  if (e->has_pos && e->pos.y < 0) {
    at.col = 0;
    cur_left = true;
  }
  Spot a, b;
  if (anchor < at) {
    a = anchor_left ? anchor : next_spot(s, anchor);
    b = cur_left ? prev_spot(s, at) : at;
  } else if (at < anchor) {
    a = cur_left ? at : next_spot(s, at);
    b = anchor_left ? prev_spot(s, anchor) : anchor;
  } else {
    // Within one cell, the cell is selected only if the pointer has crossed its middle; otherwise
    // a click with a tiny movement would select a character.
    if (anchor_left == cur_left) return GHOSTTY_NO_VALUE;
    a = b = at;
  }
  // Neighbouring cells can leave nothing between them: from the right half of column 3 to the left
  // half of column 4, the start becomes 4 and the end 3. The other two tests catch the positions
  // outside the grid that the stepping helpers can answer.
  if (b.row == SIZE_MAX || b < a || a.row >= s.total()) return GHOSTTY_NO_VALUE;
  set_out(term, a, b, out);
  return GHOSTTY_SUCCESS;
}

}  // extern "C"

#include "pane_engine.h"

#include "core/key_trace.h"
#include "core/startup_trace.h"
#include "core/utf8.h"
#include "gl_overlay_win.h"
#include "pane_clipboard.h"
#include "pane_ime.h"
#include "pane_mouse.h"
#include "pane_schedule.h"
#include "platform/memory.h"
#include "render/sprite_font.h"
#include "sessions/pty.h"
#include "sessions/registry.h"
#include "shell/native_theme.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace tavik {

namespace {

// ---- main-thread state ----

std::map<std::string, std::unique_ptr<PaneEngine>, std::less<>>& engines() {
  static std::map<std::string, std::unique_ptr<PaneEngine>, std::less<>> map;
  return map;
}

// Panes whose shell has ended: their cursor is drawn as an outline, as
// nothing takes their keys.
std::set<std::string, std::less<>>& ended_panes() {
  static std::set<std::string, std::less<>> set;
  return set;
}

std::unordered_map<std::string, GridSize>& pending_grids() {
  static std::unordered_map<std::string, GridSize> map;
  return map;
}

bool g_grid_hold = false;

std::optional<PaneThemeDto>& theme_slot() {
  static std::optional<PaneThemeDto> theme;
  return theme;
}

// ---- output: parsed on its own thread ----
//
// Readers append under their Registry lock and return. One writer thread
// feeds the engines, so a flood is parsed beside drawing instead of taking
// turns with it on the main thread; each terminal's own lock keeps drawing
// and input off it while a chunk goes in. The main thread writes only what
// must go in at once (a replay, a flush before a resize) and holds the write
// lock for that, so output stays in order. Lock order: write lock, Registry,
// queue.
//
// Panes take turns of one chunk each (OutputTurns), and a pane just typed
// into goes first, so the echo of a key waits for at most a short piece of
// a flooding pane, not for all it has queued; its frame then goes before
// theirs too (FramePacer). A reader whose pane has kMaxQueuedBytes waiting stops reading
// until the writer catches up: the program then writes no faster than its
// terminal takes it in, and a flood holds bounded memory.

constexpr size_t kMaxQueuedBytes = 4u << 20;
// A reader still reading wakes the writer once this much is queued.
constexpr size_t kWakeBytes = 64u << 10;

struct OutputQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // the writer has taken everything
  std::condition_variable room;  // a pane's queue got shorter
  OutputTurns turns;
  bool writer_started = false;
  bool writing = false;
  // Panes written since the main thread last drew them.
  std::vector<std::string> to_draw;
  bool draw_posted = false;
};

// Never destroyed: the writer thread waits on them until the process ends,
// and destroying a condition variable that has a waiter blocks the exit.
OutputQueue& output_queue() {
  static auto* q = new OutputQueue;
  return *q;
}

// Held while a chunk goes into an engine and while the engine table changes.
std::mutex& write_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

thread_local bool t_output_writer = false;

// ---- frames of written output (main thread) ----

FramePacer& frame_pacer() {
  static FramePacer pacer;
  return pacer;
}

guint g_release_timer = 0;
SteadyTime g_release_at{};

void release_due_frames();

// One timer, at the moment the next held frame is due.
void schedule_release() {
  auto next = frame_pacer().next_due();
  if (!next) return;
  if (g_release_timer && g_release_at <= *next) return;
  if (g_release_timer) g_source_remove(g_release_timer);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  g_release_at = *next;
  g_release_timer = g_timeout_add(static_cast<guint>(std::max<int64_t>(wait.count(), 0)), +[](gpointer) -> gboolean {
    g_release_timer = 0;
    release_due_frames();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void release_due_frames() {
  for (const auto& id : frame_pacer().due(std::chrono::steady_clock::now())) render_pane(id);
  schedule_release();
}

void draw_written_panes() {
  OutputQueue& q = output_queue();
  std::vector<std::string> panes;
  {
    std::lock_guard lock(q.mutex);
    panes.swap(q.to_draw);
    q.draw_posted = false;
  }
  const auto now = std::chrono::steady_clock::now();
  bool held = false;
  for (auto& id : panes) {
    key_trace(id, KeyStage::Queued);
    if (frame_pacer().output(id, now)) render_pane(id);
    else held = true;
  }
  if (held) schedule_release();
}

void note_written(App* app, const std::string& pane_id) {
  OutputQueue& q = output_queue();
  bool post = false;
  {
    std::lock_guard lock(q.mutex);
    if (std::find(q.to_draw.begin(), q.to_draw.end(), pane_id) == q.to_draw.end()) q.to_draw.push_back(pane_id);
    if (!q.draw_posted) q.draw_posted = post = true;
  }
  if (post && !app->post_main(draw_written_panes)) {
    std::lock_guard lock(q.mutex);
    q.draw_posted = false;
  }
}

// Under the write lock.
bool write_engine(const std::string& pane_id, std::string_view bytes);

[[noreturn]] void run_output_writer() {
  t_output_writer = true;
  OutputQueue& q = output_queue();
  constexpr size_t kBurstBytes = size_t{1} << 20;
  // Panes written since their scrollback was last compacted: done once
  // their output has been quiet this long, so a flood never pays for it.
  constexpr auto kQuiet = std::chrono::milliseconds(300);
  std::vector<std::string> to_compact;
  size_t written = 0;
  for (;;) {
    bool burst_over = false;
    {
      std::unique_lock lock(q.mutex);
      for (;;) {
        const auto has_turns = [&] { return !q.turns.empty(); };
        if (to_compact.empty()) {
          q.wake.wait(lock, has_turns);
        } else if (!q.wake.wait_for(lock, kQuiet, has_turns)) {
          lock.unlock();
          {
            std::lock_guard write(write_mutex());
            for (const auto& id : to_compact)
              if (PaneEngine* e = find_pane_engine(id)) ghostty_terminal_compact_scrollback(e->terminal);
          }
          to_compact.clear();
          lock.lock();
          continue;
        }
        const auto until = q.turns.paused_until(std::chrono::steady_clock::now());
        if (!until) break;
        // Woken early by the echo on screen or a typed pane's output.
        q.wake.wait_until(lock, *until);
      }
    }
    OutputTurns::Chunk chunk;
    {
      std::lock_guard write(write_mutex());
      {
        std::lock_guard lock(q.mutex);
        auto next = q.turns.take(std::chrono::steady_clock::now());
        if (!next) continue;
        chunk = std::move(*next);
        q.writing = true;
      }
      q.room.notify_all();
      // Still under the write lock: a reset cannot end the app in between.
      if (write_engine(chunk.pane_id, chunk.text)) {
        key_trace(chunk.pane_id, KeyStage::Parsed);
        note_written(chunk.app, chunk.pane_id);
      }
      written += chunk.text.size();
      if (std::find(to_compact.begin(), to_compact.end(), chunk.pane_id) == to_compact.end())
        to_compact.push_back(chunk.pane_id);
      std::lock_guard lock(q.mutex);
      q.writing = false;
      if (q.turns.empty()) q.idle.notify_all();
      burst_over = q.turns.empty() && written >= kBurstBytes;
    }
    // What drawing a burst took for the moment goes back to the system once
    // the output has been quiet a while.
    if (burst_over) {
      written = 0;
      release_freed_memory_later(2);
    }
  }
}

// Drops what is queued for the pane; the caller holds the Registry lock when
// the pane's replay is copied at the same time.
void drop_queued_output(const std::string& pane_id) {
  OutputQueue& q = output_queue();
  {
    std::lock_guard lock(q.mutex);
    (void)q.turns.take_all(pane_id);
  }
  q.room.notify_all();
}

// ---- callbacks ----

// Replies and clipboard writes are kept while the terminal is locked and
// sent once the write has returned (send_engine_output).
void on_pty_write(GhosttyTerminal, void* userdata, const uint8_t* data, size_t len) {
  auto* cb = static_cast<PaneCallbacks*>(userdata);
  if (!cb || cb->muted || len == 0) return;
  cb->replies.append(reinterpret_cast<const char*>(data), len);
}

// Clipboard writes from programs (OSC 52); dropped while the replay of old
// output is fed in.
int on_clipboard_write(GhosttyTerminal, void* userdata, const GhosttyClipboardWriteRequest* request) {
  auto* cb = static_cast<PaneCallbacks*>(userdata);
  if (!cb || cb->muted || !request) return 0;
  PaneCallbacks::ClipboardWrite copy{request->clipboard, {}};
  for (size_t i = 0; request->contents && i < request->contents_len && request->contents[i].mime; ++i) {
    const GhosttyClipboardContent& entry = request->contents[i];
    copy.contents.emplace_back(std::string(entry.mime, entry.mime_len),
                               entry.data ? std::string(reinterpret_cast<const char*>(entry.data), entry.data_len)
                                          : std::string());
  }
  cb->clipboard.push_back(std::move(copy));
  return 0;
}

void deliver_clipboard(const std::string& pane_id, const PaneCallbacks::ClipboardWrite& w) {
  std::vector<GhosttyClipboardContent> contents;
  for (const auto& [mime, data] : w.contents)
    contents.push_back({mime.data(), mime.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  GhosttyClipboardWriteRequest request{w.target, contents.data(), contents.size()};
  tavik::on_clipboard_write(pane_id, request);
}

void send_engine_output(PaneEngine& e) {
  PaneCallbacks& cb = *e.callbacks;
  if (!cb.replies.empty()) {
    std::string replies = std::move(cb.replies);
    cb.replies.clear();
    if (cb.app) (void)write_session_bytes(*cb.app, cb.pane_id, replies);
  }
  if (cb.clipboard.empty()) return;
  auto writes = std::move(cb.clipboard);
  cb.clipboard.clear();
  if (!t_output_writer || !cb.app) {
    for (auto& w : writes) deliver_clipboard(cb.pane_id, w);
    return;
  }
  cb.app->post_main([id = cb.pane_id, writes = std::move(writes)] {
    for (auto& w : writes) deliver_clipboard(id, w);
  });
}

std::atomic<bool> g_engine_output{false};

// A selection ends once the text under it changes (output over its cells, a
// clear, a reflow): a later Ctrl+C would copy what now lies there instead of
// interrupting. The page hears of it from the main thread, outside the write.
// One the user changed meanwhile (a drag step between the two reads) stays.
void end_changed_selection(PaneEngine& e, const std::string& pane_id, const std::optional<std::string>& before,
                           uint64_t stores) {
  if (!before) return;
  const auto after = terminal_selection_text(e.terminal);
  if (e.selection_stores.load() != stores || after == before) return;
  (void)store_selection(e, nullptr);
  if (App* app = e.callbacks ? e.callbacks->app : nullptr)
    (void)app->post_main([app, id = pane_id] { emit_native_pane_selection(*app, id, false); });
}

// Whether the program takes the scrolling keys, told to the page whenever a
// write changes it (from the main thread, in order with the later telling).
void note_scroll_keys(PaneEngine& e, const std::string& pane_id) {
  const bool keys = program_takes_scroll_keys(e.terminal);
  if (e.program_scroll_keys.exchange(keys) == keys) return;
  if (App* app = e.callbacks ? e.callbacks->app : nullptr)
    (void)app->post_main([app, id = pane_id, keys] { emit_native_pane_keys(*app, id, keys); });
}

bool write_engine(const std::string& pane_id, std::string_view bytes) {
  PaneEngine* e = find_pane_engine(pane_id);
  if (!e) return false;
  if (bytes.empty()) return true;
  if (!g_engine_output.load(std::memory_order_relaxed) && !g_engine_output.exchange(true)) startup_mark("engine-output");
  const uint64_t stores = e->selection_stores.load();
  const auto selected = terminal_selection_text(e->terminal);
  ghostty_terminal_vt_write(e->terminal, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  end_changed_selection(*e, pane_id, selected, stores);
  note_scroll_keys(*e, pane_id);
  send_engine_output(*e);
  return true;
}

void log_failure(const char* what, const std::string& pane_id, int result) {
  std::fprintf(stderr, "[vt] %s failed for %s: %s\n", what, pane_id.c_str(), ghostty_error_name(result).c_str());
}

uint32_t whole_pixels(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(v);
}

uint16_t grid_count(double length, double cell) {
  const double n = std::floor(length / cell);
  if (std::isnan(n)) return 1;
  return static_cast<uint16_t>(std::clamp(n, 1.0, 65535.0));
}

void resize_pty_quietly(App& app, const std::string& pane_id, GridSize g) {
  (void)resize_session_pty(app, pane_id, g.cols, g.rows);
}

// The reader's feed: queued without waking the writer, which the room wait
// does once a large piece is there, or the idle hook once the pty is empty
// for now. Woken at every read, the writer takes the reader's processor and
// the two run in turn instead of side by side.
void queue_pane_output(App& app, const std::string& pane_id, const std::string& text) {
  if (text.empty()) return;
  OutputQueue& q = output_queue();
  bool start = false;
  {
    std::lock_guard lock(q.mutex);
    q.turns.append(&app, pane_id, text);
    if (!q.writer_started) q.writer_started = start = true;
  }
  // Lives as long as the process; it holds no resource of its own.
  if (start) std::thread(run_output_writer).detach();
}

void wake_output_writer(const std::string&) { output_queue().wake.notify_one(); }

}  // namespace

// ---- engine ----

PaneEngine::~PaneEngine() {
  if (terminal) ghostty_terminal_free(terminal);
  callbacks.reset();
  if (render_state) ghostty_render_state_free(render_state);
  if (selection_gesture) ghostty_selection_gesture_free(selection_gesture);
  if (key_encoder) ghostty_key_encoder_free(key_encoder);
  if (key_event) ghostty_key_event_free(key_event);
}

std::string ghostty_error_name(int result, size_t required) {
  if (result == GHOSTTY_OUT_OF_MEMORY) return "OutOfMemory";
  if (result == GHOSTTY_OUT_OF_SPACE) return "OutOfSpace { required: " + std::to_string(required) + " }";
  return "InvalidValue";
}

GridSize grid_for_css_size(double width, double height) {
  const CellMetrics& m = current_cell_metrics();
  const double s = font_scale();  // the cells are device pixels
  return {grid_count(width * s, m.cell_width), grid_count(height * s, m.cell_height)};
}

PaneEngine* find_pane_engine(std::string_view pane_id) {
  auto& map = engines();
  auto it = map.find(pane_id);
  return it == map.end() ? nullptr : it->second.get();
}

std::optional<std::string> terminal_selection_text(GhosttyTerminal terminal) {
  GhosttySelectionFormatterOptions options{};
  options.size = sizeof options;
  uint8_t* ptr = nullptr;
  size_t len = 0;
  if (ghostty_terminal_selection_format_alloc(terminal, nullptr, options, &ptr, &len) != GHOSTTY_SUCCESS) {
    if (ptr) ghostty_free(nullptr, ptr, len);
    return std::nullopt;
  }
  std::string text = utf8::lossy(std::string_view(reinterpret_cast<const char*>(ptr), len));
  ghostty_free(nullptr, ptr, len);
  return text;
}

bool store_selection(PaneEngine& engine, const GhosttySelection* selection) {
  engine.selection_stores.fetch_add(1);
  return ghostty_terminal_set(engine.terminal, GHOSTTY_TERMINAL_OPT_SELECTION, selection) == GHOSTTY_SUCCESS;
}

std::vector<std::string> pane_engine_ids() {
  std::vector<std::string> ids;
  for (auto& [id, _] : engines()) ids.push_back(id);
  return ids;
}

namespace {

std::unique_ptr<PaneEngine> create_engine(App& app, const std::string& pane_id, uint16_t cols, uint16_t rows) {
  auto engine = std::make_unique<PaneEngine>();
  GhosttyTerminalOptions options{cols, rows, 5000};
  if (int r = ghostty_terminal_new(nullptr, &engine->terminal, options); r != GHOSTTY_SUCCESS) {
    engine->terminal = nullptr;
    log_failure("terminal create", pane_id, r);
    return nullptr;
  }
  // Size reports in pixels (CSI 14 t, 16 t) are right from the first frame.
  const CellMetrics& m = current_cell_metrics();
  if (int r = ghostty_terminal_resize(engine->terminal, cols, rows, whole_pixels(m.cell_width), whole_pixels(m.cell_height));
      r != GHOSTTY_SUCCESS)
    log_failure("resize", pane_id, r);
  if (const auto& theme = current_pane_theme()) apply_pane_palette(engine->terminal, *theme);

  engine->callbacks = std::make_unique<PaneCallbacks>(PaneCallbacks{&app, pane_id, false});
  int r = ghostty_terminal_set(engine->terminal, GHOSTTY_TERMINAL_OPT_USERDATA, engine->callbacks.get());
  if (r == GHOSTTY_SUCCESS)
    r = ghostty_terminal_set(engine->terminal, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&on_pty_write));
  if (r != GHOSTTY_SUCCESS) log_failure("on_pty_write install", pane_id, r);
  r = ghostty_terminal_set(engine->terminal, GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE,
                           reinterpret_cast<const void*>(static_cast<GhosttyTerminalClipboardWriteFn>(&on_clipboard_write)));
  if (r != GHOSTTY_SUCCESS) log_failure("on_clipboard_write install", pane_id, r);

  // Freed in reverse order by the engine's destructor when one fails.
  if (r = ghostty_render_state_new(nullptr, &engine->render_state); r != GHOSTTY_SUCCESS) {
    engine->render_state = nullptr;
    log_failure("render state create", pane_id, r);
    return nullptr;
  }
  if (r = ghostty_selection_gesture_new(nullptr, &engine->selection_gesture); r != GHOSTTY_SUCCESS) {
    engine->selection_gesture = nullptr;
    log_failure("selection gesture create", pane_id, r);
    return nullptr;
  }
  if (r = ghostty_key_encoder_new(nullptr, &engine->key_encoder); r != GHOSTTY_SUCCESS) {
    engine->key_encoder = nullptr;
    log_failure("key encoder create", pane_id, r);
    return nullptr;
  }
  if (r = ghostty_key_event_new(nullptr, &engine->key_event); r != GHOSTTY_SUCCESS) {
    engine->key_event = nullptr;
    log_failure("key event create", pane_id, r);
    return nullptr;
  }
  return engine;
}

// Posted by the reader; the pane may have gone meanwhile.
void note_pane_shell_ended(const std::string& pane_id) {
  if (!find_pane_engine(pane_id)) return;
  ended_panes().insert(pane_id);
  render_pane(pane_id);
}

}  // namespace

void ensure_pane_engine(App& app, const std::string& pane_id, uint16_t cols, uint16_t rows,
                        const std::string& window_label) {
  set_pane_output_feed(queue_pane_output, wait_pane_output_room, wake_output_writer, note_pane_shell_ended);
  Registry& registry = registry_of(app);

  if (PaneEngine* e = find_pane_engine(pane_id)) {
    bool rebound = false;
    std::string label = window_label;
    with_session(registry, pane_id, [&](Session& s) {
      if (!s.window_label) s.window_label = window_label;
      label = *s.window_label;
      if (!s.native_pane) {
        s.native_pane = true;
        release_session_output(s);
        rebound = true;
      }
    });
    if (rebound) std::fprintf(stderr, "[vt] re-bound native_pane id=%s\n", pane_id.c_str());
    // A page that shows an engine it did not make (moved in, or reloaded)
    // starts out thinking the scrolling keys are its own.
    if (std::exchange(e->keys_page, label) != label && e->program_scroll_keys.load())
      emit_native_pane_keys(app, pane_id, true);
    if (g_grid_hold) {
      pending_grids()[pane_id] = GridSize{cols, rows};
      return;
    }
    if (resize_pane_grid(pane_id, cols, rows)) resize_pty_quietly(app, pane_id, {cols, rows});
    return;
  }

  auto engine = create_engine(app, pane_id, cols, rows);
  if (!engine) return;
  bool drawn = false;
  {
    // The replay goes in before any output the writer holds for the pane.
    std::lock_guard write(write_mutex());
    PaneEngine& e = *engine;
    e.keys_page = window_label;
    engines()[pane_id] = std::move(engine);
    std::fprintf(stderr, "[vt] engine created id=%s grid=%ux%u\n", pane_id.c_str(), cols, rows);
    startup_mark("engine");

    std::string replay;
    const bool found = with_session(registry, pane_id, [&](Session& s) {
      s.window_label = window_label;
      s.native_pane = true;
      release_session_output(s);
      // Output queued for an earlier engine is in the replay as well.
      drop_queued_output(pane_id);
      replay = s.replay.text();
    });
    if (!found)
      std::fprintf(stderr, "[vt] attach %s: no PTY session in registry \xE2\x80\x94 native_pane unset, no IO\n",
                   pane_id.c_str());
    if (!replay.empty()) {
      e.callbacks->muted = true;
      write_engine(pane_id, replay);
      e.callbacks->muted = false;
      drawn = true;
    }
  }
  if (drawn) render_pane(pane_id);
  if (auto err = resize_session_pty(app, pane_id, cols, rows))
    std::fprintf(stderr, "[vt] resize_grid on attach %s: %s\n", pane_id.c_str(), err->c_str());
}

void forget_pane_pages(const std::string& window_label) {
  for (auto& [id, e] : engines())
    if (e->keys_page == window_label) e->keys_page.clear();
}

void feed_pane_output(App& app, const std::string& pane_id, const std::string& text) {
  queue_pane_output(app, pane_id, text);
  wake_output_writer(pane_id);
}

void flush_pane_output(const std::string& pane_id) {
  std::lock_guard write(write_mutex());
  std::vector<std::string> texts;
  {
    OutputQueue& q = output_queue();
    std::lock_guard lock(q.mutex);
    texts = q.turns.take_all(pane_id);
  }
  output_queue().room.notify_all();
  for (auto& t : texts) write_engine(pane_id, t);
  if (!texts.empty()) render_pane(pane_id);
}

void wait_pane_output() {
  OutputQueue& q = output_queue();
  q.wake.notify_one();
  std::unique_lock lock(q.mutex);
  while (!q.turns.empty() || q.writing) q.idle.wait_for(lock, std::chrono::milliseconds(10));
}

void wait_pane_output_room(const std::string& pane_id) {
  OutputQueue& q = output_queue();
  std::unique_lock lock(q.mutex);
  const size_t queued = q.turns.queued_bytes(pane_id);
  if (queued < kWakeBytes) return;
  // Enough for a large piece: the writer takes it while the reader goes on.
  q.wake.notify_one();
  q.room.wait(lock, [&] { return q.turns.queued_bytes(pane_id) < kMaxQueuedBytes; });
}

void note_pane_typed(const std::string& pane_id) {
  const auto now = std::chrono::steady_clock::now();
  // Only a pane that is drawn can end the hold on the others.
  const bool drawn = has_pane_window(pane_id) && pane_visible(pane_id);
  {
    OutputQueue& q = output_queue();
    std::lock_guard lock(q.mutex);
    q.turns.typed(pane_id, now, drawn);
  }
  if (drawn) frame_pacer().typed(pane_id, now);
}

void pane_frame_drawn(std::string_view pane_id) {
  // The frames it lets go are asked for once this one is painted.
  frame_pacer().drawn(pane_id, std::chrono::steady_clock::now());
  schedule_release();
  // The other panes' output goes in again once this frame is painted: an
  // idle callback runs after the frame clock's paint.
  g_idle_add_once(
      [](gpointer data) {
        std::unique_ptr<std::string> id(static_cast<std::string*>(data));
        OutputQueue& q = output_queue();
        {
          std::lock_guard lock(q.mutex);
          q.turns.echo_shown(*id);
        }
        q.wake.notify_all();
      },
      new std::string(pane_id));
}

bool any_engine_output() { return g_engine_output.load(std::memory_order_relaxed); }

void apply_pane_output(const std::string& pane_id, std::string_view bytes) {
  write_pane_vt(pane_id, bytes);
  render_pane(pane_id);
}

void write_pane_vt(const std::string& pane_id, std::string_view bytes) {
  std::lock_guard write(write_mutex());
  write_engine(pane_id, bytes);
}

bool resize_pane_grid(const std::string& pane_id, uint16_t cols, uint16_t rows) {
  PaneEngine* e = find_pane_engine(pane_id);
  if (!e) return false;
  uint16_t have_cols = 0, have_rows = 0;
  if (ghostty_terminal_get(e->terminal, GHOSTTY_TERMINAL_DATA_COLS, &have_cols) == GHOSTTY_SUCCESS &&
      ghostty_terminal_get(e->terminal, GHOSTTY_TERMINAL_DATA_ROWS, &have_rows) == GHOSTTY_SUCCESS &&
      have_cols == cols && have_rows == rows)
    return false;
  // Output the program wrote at the old size goes in before the new size.
  flush_pane_output(pane_id);
  e = find_pane_engine(pane_id);
  if (!e) return false;
  const CellMetrics& m = current_cell_metrics();
  const uint64_t stores = e->selection_stores.load();
  const auto selected = terminal_selection_text(e->terminal);
  if (int r = ghostty_terminal_resize(e->terminal, cols, rows, whole_pixels(m.cell_width), whole_pixels(m.cell_height));
      r != GHOSTTY_SUCCESS) {
    log_failure("resize", pane_id, r);
    return false;
  }
  end_changed_selection(*e, pane_id, selected, stores);
  return true;
}

void set_grid_hold(App& app, bool held) {
  g_grid_hold = held;
  std::fprintf(stderr, "[vt] grid %s (web)\n", held ? "hold" : "release");
  if (held) return;
  auto pending = std::move(pending_grids());
  pending_grids().clear();
  for (auto& [id, g] : pending)
    if (resize_pane_grid(id, g.cols, g.rows)) resize_pty_quietly(app, id, g);
}

bool grid_hold() { return g_grid_hold; }

std::optional<GridSize> pending_grid(const std::string& pane_id) {
  auto it = pending_grids().find(pane_id);
  if (it == pending_grids().end()) return std::nullopt;
  return it->second;
}

void apply_pane_palette(GhosttyTerminal terminal, const PaneThemeDto& theme) {
  auto set_color = [&](GhosttyTerminalOption key, const std::string& text) {
    if (auto c = parse_hex_color(text)) {
      GhosttyColorRgb rgb{(*c)[0], (*c)[1], (*c)[2]};
      (void)ghostty_terminal_set(terminal, key, &rgb);
    }
  };
  set_color(GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND, theme.foreground);
  set_color(GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, theme.background);
  set_color(GHOSTTY_TERMINAL_OPT_COLOR_CURSOR, theme.cursor);
  GhosttyColorRgb palette[256];
  if (ghostty_terminal_get(terminal, GHOSTTY_TERMINAL_DATA_COLOR_PALETTE, palette) != GHOSTTY_SUCCESS)
    ghostty_color_palette_default(palette);
  const size_t n = std::min<size_t>(theme.palette.size(), 16);
  for (size_t i = 0; i < n; ++i)
    if (auto c = parse_hex_color(theme.palette[i])) palette[i] = GhosttyColorRgb{(*c)[0], (*c)[1], (*c)[2]};
  (void)ghostty_terminal_set(terminal, GHOSTTY_TERMINAL_OPT_COLOR_PALETTE, palette);
}

void apply_pane_theme(App& app, const PaneThemeDto& theme) {
  set_backdrop_color(theme.background);
  const bool metrics_changed = set_font_size(theme.font_size);
  store_pane_theme(theme);
  apply_palette_to_all_panes(theme);
  if (metrics_changed) regrid_all_panes(app);
  repaint_all_panes();
}

void regrid_all_panes(App& app) {
  for (const auto& pane : pane_window_sizes()) {
    const GridSize g = grid_for_css_size(pane.width, pane.height);
    if (g_grid_hold) pending_grids()[pane.id] = g;
    else if (resize_pane_grid(pane.id, g.cols, g.rows)) resize_pty_quietly(app, pane.id, g);
  }
}

void store_pane_theme(const PaneThemeDto& theme) { theme_slot() = theme; }

void apply_palette_to_all_panes(const PaneThemeDto& theme) {
  for (auto& [_, e] : engines()) apply_pane_palette(e->terminal, theme);
}

const std::optional<PaneThemeDto>& current_pane_theme() { return theme_slot(); }

void set_backdrop_color(const std::string& text) {
  auto c = parse_hex_color(text);
  if (!c) return;
  OverlayHost& o = overlay_host();
  o.backdrop_r = (*c)[0] / 255.0;
  o.backdrop_g = (*c)[1] / 255.0;
  o.backdrop_b = (*c)[2] / 255.0;
  invalidate_backdrop();
}

void set_panes_dim(bool on) {
  overlay_host().dim = on;
  reapply_pane_alpha();
}

void dispose_pane_engine(App& app, const std::string& pane_id) {
  std::unique_ptr<PaneEngine> removed;
  {
    std::lock_guard write(write_mutex());
    if (auto it = engines().find(pane_id); it != engines().end()) {
      removed = std::move(it->second);
      engines().erase(it);
    }
  }
  pending_grids().erase(pane_id);
  ended_panes().erase(pane_id);
  drop_queued_output(pane_id);
  frame_pacer().forget(pane_id, std::chrono::steady_clock::now());
  release_due_frames();
  if (removed) {
    removed.reset();
    std::fprintf(stderr, "[vt] disposed engine id=%s\n", pane_id.c_str());
  }
  bool cleared = false;
  with_session(registry_of(app), pane_id, [&](Session& s) {
    if (s.native_pane) {
      s.native_pane = false;
      cleared = true;
    }
  });
  if (cleared) std::fprintf(stderr, "[vt] cleared native_pane id=%s\n", pane_id.c_str());
}

std::optional<RenderSnapshot> pane_render_snapshot(std::string_view pane_id, float width, float height) {
  PaneEngine* e = find_pane_engine(pane_id);
  if (!e) return std::nullopt;
  std::optional<std::array<uint8_t, 3>> selection;
  if (const auto& theme = current_pane_theme()) selection = parse_hex_color(theme->selection_background);
  auto snap = snapshot_render_state(pane_id, e->terminal, e->render_state, selection, width, height);
  if (snap) {
    snap->cursor_hollow = !pane_has_keyboard(pane_id) || ended_panes().contains(pane_id);
    if (auto preedit = pane_preedit(pane_id)) draw_preedit(*snap, *preedit);
  }
  return snap;
}

void release_pane_frame_state(std::string_view pane_id) {
  PaneEngine* e = find_pane_engine(pane_id);
  if (!e || !e->render_state) return;
  GhosttyRenderState fresh = nullptr;
  if (ghostty_render_state_new(nullptr, &fresh) != GHOSTTY_SUCCESS) return;
  ghostty_render_state_free(e->render_state);
  e->render_state = fresh;
}

void reset_pane_engines() {
  std::lock_guard write(write_mutex());
  {
    OutputQueue& q = output_queue();
    std::lock_guard lock(q.mutex);
    q.turns.clear();
    q.to_draw.clear();
    q.draw_posted = false;
  }
  output_queue().room.notify_all();
  frame_pacer().clear();
  if (g_release_timer) g_source_remove(g_release_timer);
  g_release_timer = 0;
  engines().clear();
  ended_panes().clear();
  pending_grids().clear();
  g_grid_hold = false;
  theme_slot().reset();
}

}  // namespace tavik

// The C interface as the panes use it: replies, clipboard, render state,
// selection and formatter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vt/ghostty.h"

namespace {

// A terminal that records what it sends back: replies as one string, clipboard writes as a list.
// Its own address is registered with the terminal as user data, so an object must stay where it
// was built for as long as the terminal may call back.
struct Term {
  GhosttyTerminal t = nullptr;
  std::string replies;
  struct Clip {
    uint32_t target;
    std::string mime, data;
  };
  std::vector<Clip> clips;

  // Registers both callbacks before any input, so a test sees everything from the first byte it
  // feeds.
  explicit Term(uint16_t cols = 80, uint16_t rows = 24, size_t sb = 100) {
    GhosttyTerminalOptions o{cols, rows, sb};
    EXPECT_EQ(ghostty_terminal_new(nullptr, &t, o), GHOSTTY_SUCCESS);
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_USERDATA, this);
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&on_reply));
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE, reinterpret_cast<const void*>(&on_clip));
  }
  ~Term() { ghostty_terminal_free(t); }
  // A failed ASSERT_EQ here returns from feed only; the test that called it goes on.
  void feed(const std::string& s) {
    ASSERT_EQ(ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(s.data()), s.size()), GHOSTTY_SUCCESS);
  }
  // Appends, so several answers to one write end up in the order they were sent.
  static void on_reply(GhosttyTerminal, void* ud, const uint8_t* d, size_t n) {
    static_cast<Term*>(ud)->replies.append(reinterpret_cast<const char*>(d), n);
  }
  // Copies each entry by pointer and length, since nothing here relies on the text being
  // terminated or outliving the callback. An entry without a mime type ends the list early.
  static int on_clip(GhosttyTerminal, void* ud, const GhosttyClipboardWriteRequest* r) {
    for (size_t i = 0; i < r->contents_len && r->contents[i].mime; ++i)
      static_cast<Term*>(ud)->clips.push_back(
          {r->clipboard, std::string(r->contents[i].mime, r->contents[i].mime_len),
           std::string(reinterpret_cast<const char*>(r->contents[i].data), r->contents[i].data_len)});
    return 0;
  }
  // Also checks that the mode is known, and names its number if not; v stays false unless the
  // lookup writes it.
  bool mode(GhosttyMode m) {
    bool v = false;
    EXPECT_EQ(ghostty_terminal_mode_get(t, m, &v), GHOSTTY_SUCCESS) << m;
    return v;
  }
};

struct ReplyCase {
  const char* name;
  std::string in;
  std::string want;
};

// Each query must give exactly the bytes listed. In a mode report the number after the semicolon
// is 0 for unknown, 1 for set, 2 for reset and 4 for permanently reset. With origin mode on, the
// cursor is reported relative to the scrolling region: row 2 of a region that starts at row 3
// stays 2. The size report gives rows before columns.
TEST(Interface, Replies) {
  // Colour answers use 16 bits a channel, made by repeating the 8-bit value, so #102030 comes back
  // as 1010/2020/3030. They end the way the query did, with BEL or with ST. Without mode 69 the
  // margins can't be set, so the report is the full width, 1 to 80.
  const ReplyCase cases[] = {
      {"DA1", "\x1b[c", "\x1b[?62;22c"},
      {"DECID answers as DA1", "\x1bZ", "\x1b[?62;22c"},
      {"DA2", "\x1b[>c", "\x1b[>1;10;0c"},
      {"DSR status", "\x1b[5n", "\x1b[0n"},
      {"CPR", "\x1b[5;7H\x1b[6n", "\x1b[5;7R"},
      {"CPR in origin mode", "\x1b[3;10r\x1b[?6h\x1b[2;2H\x1b[6n", "\x1b[2;2R"},
      {"DECXCPR", "\x1b[2;3H\x1b[?6n", "\x1b[?2;3R"},
      {"DECRQM set", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"DECRQM reset", "\x1b[?1049$p", "\x1b[?1049;2$y"},
      {"DECRQM sync", "\x1b[?2026h\x1b[?2026$p", "\x1b[?2026;1$y"},
      {"DECRQM column mode set", "\x1b[?3h\x1b[?3$p", "\x1b[?3;1$y"},
      {"DECRQM column mode reset", "\x1b[?3h\x1b[?3l\x1b[?3$p", "\x1b[?3;2$y"},
      {"DECRQM unknown", "\x1b[?4242$p", "\x1b[?4242;0$y"},
      {"DECRQM ansi insert", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
      // ANSI modes of block-mode terminals this one never has: permanently reset, as xterm answers.
      {"DECRQM ansi modes never set",
       "\x1b[1$p\x1b[5$p\x1b[7$p\x1b[10$p\x1b[11$p\x1b[13$p"
       "\x1b[14$p\x1b[15$p\x1b[16$p\x1b[17$p\x1b[18$p\x1b[19$p",
       "\x1b[1;4$y\x1b[5;4$y\x1b[7;4$y\x1b[10;4$y\x1b[11;4$y\x1b[13;4$y"
       "\x1b[14;4$y\x1b[15;4$y\x1b[16;4$y\x1b[17;4$y\x1b[18;4$y\x1b[19;4$y"},
      {"XTVERSION", "\x1b[>q", "\x1bP>|tavik 2.0.0\x1b\\"},
      {"OSC 10 query with BEL", "\x1b]10;?\x07", "\x1b]10;rgb:ffff/ffff/ffff\x07"},
      {"OSC 11 query with ST", "\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
      {"OSC 11 set then query", "\x1b]11;#102030\x07\x1b]11;?\x07", "\x1b]11;rgb:1010/2020/3030\x07"},
      {"OSC 12 query follows foreground", "\x1b]12;?\x07", "\x1b]12;rgb:ffff/ffff/ffff\x07"},
      {"OSC 4 query", "\x1b]4;1;rgb:ff/00/80\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:ffff/0000/8080\x07"},
      {"OSC 4 two queries", "\x1b]4;16;?;231;?\x07", "\x1b]4;16;rgb:0000/0000/0000\x07\x1b]4;231;rgb:ffff/ffff/ffff\x07"},
      {"OSC 104 resets", "\x1b]4;1;#000\x07\x1b]104;1\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:cccc/6666/6666\x07"},
      {"kitty flags query", "\x1b[>5u\x1b[?u", "\x1b[?5u"},
      {"DECRQSS sgr", "\x1b[1;3m\x1bP$qm\x1b\\", "\x1bP1$r0;1;3m\x1b\\"},
      {"DECRQSS left and right margins", "\x1b[?69h\x1b[3;4s\x1bP$qs\x1b\\", "\x1bP1$r3;4s\x1b\\"},
      {"DECRQSS margins without mode 69", "\x1b[3;4s\x1bP$qs\x1b\\", "\x1bP1$r1;80s\x1b\\"},
      {"window size", "\x1b[18t", "\x1b[8;24;80t"},
      {"OSC 52 read is never answered", "\x1b]52;c;?\x07", ""},
  };
  for (const auto& c : cases) {
    // New for each case: replies would otherwise still hold the answer to the case before.
    Term t;
    t.feed(c.in);
    EXPECT_EQ(t.replies, c.want) << c.name;
  }
}

TEST(Interface, Modes) {
  Term t;
  const GhosttyMode all[] = {1, 6, 7, 9, 25, 47, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1047, 1049, 2004};
  // The values are ignored here; mode() itself fails for a number the terminal doesn't know.
  for (GhosttyMode m : all) t.mode(m);
  // Autowrap (7) and the visible cursor (25) are on from the start.
  EXPECT_TRUE(t.mode(7));
  EXPECT_TRUE(t.mode(25));
  t.feed("\x1b[?1h\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1004h\x1b[?1049h");
  EXPECT_TRUE(t.mode(1));
  EXPECT_FALSE(t.mode(25));
  EXPECT_TRUE(t.mode(1002));
  // Turning on 1002 must not make 1000 read as set, though both report mouse buttons.
  EXPECT_FALSE(t.mode(1000));
  EXPECT_TRUE(t.mode(1006));
  EXPECT_TRUE(t.mode(2004));
  EXPECT_TRUE(t.mode(1004));
  EXPECT_TRUE(t.mode(1049));
  // Only the success of the lookup counts, checked inside mode(); either value is accepted.
  EXPECT_TRUE(t.mode(GHOSTTY_MODE_ANSI(12)) || true);
  bool v;
  EXPECT_EQ(ghostty_terminal_mode_get(t.t, 31337, &v), GHOSTTY_INVALID_VALUE);
}

TEST(Interface, Osc52SplitAcrossWrites) {
  Term t;
  std::string seq = "\x1b]52;c;aGVsbG8gd29ybGQ=\x07";
  // The first 7 bytes are the introducer, so the cut comes after "aGVs", the first four characters
  // of the payload. Nothing may be delivered until the terminator has arrived.
  t.feed(seq.substr(0, 11));
  EXPECT_TRUE(t.clips.empty());
  t.feed(seq.substr(11));
  ASSERT_EQ(t.clips.size(), 1u);
  EXPECT_EQ(t.clips[0].data, "hello world");
  // Target 0 is what "c" gives; "p" gives 1 in the next test.
  EXPECT_EQ(t.clips[0].target, 0u);
  EXPECT_EQ(t.clips[0].mime.substr(0, 5), "text/");
}

TEST(Interface, Osc52Bounds) {
  Term t;
  // Just under 1 MiB of payload arrives; more is dropped whole.
  std::string ok(1024 * 1024 - 4, 'Q');
  t.feed("\x1b]52;p;" + ok + "\x1b\\");
  ASSERT_EQ(t.clips.size(), 1u);
  EXPECT_EQ(t.clips[0].target, 1u);
  // Four base64 characters make three bytes: 1048572 characters become 786429 bytes.
  EXPECT_EQ(t.clips[0].data.size(), ok.size() / 4 * 3);
  // Still a multiple of four and valid base64, so its length is the only ground for dropping it.
  // The count stays at 1, with no shortened copy.
  t.feed("\x1b]52;c;" + std::string(1024 * 1024 + 8, 'Q') + "\x07");
  EXPECT_EQ(t.clips.size(), 1u);
  t.feed("\x1b]52;c;!!notbase64\x07");
  EXPECT_EQ(t.clips.size(), 1u);
}

// What a pane can learn about one cell. cluster is the number of code points in it and cp the
// first of them; both are 0 for a blank cell and for the right half of a wide character.
struct SnapCell {
  uint32_t cp;
  uint32_t wide;
  GhosttyStyle style;
  bool has_fg, has_bg, selected;
  GhosttyColorRgb fg, bg;
  uint64_t cluster;
};

// Reads the visible rows the way a pane does for drawing: update the state, walk the rows and
// their cells, then clear the dirty flags. The iterator and the cell cursor belong to this call;
// the render state belongs to the caller and lasts from one snapshot to the next.
std::vector<std::vector<SnapCell>> snapshot(GhosttyTerminal t, GhosttyRenderState rs) {
  EXPECT_EQ(ghostty_render_state_update(rs, t), GHOSTTY_SUCCESS);
  GhosttyRenderStateRowIterator it = nullptr;
  GhosttyRenderStateRowCells cells = nullptr;
  ghostty_render_state_row_iterator_new(nullptr, &it);
  ghostty_render_state_row_cells_new(nullptr, &cells);
  std::vector<std::vector<SnapCell>> rows;
  EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &it), GHOSTTY_SUCCESS);
  while (ghostty_render_state_row_iterator_next(it)) {
    EXPECT_EQ(ghostty_render_state_row_get(it, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &cells), GHOSTTY_SUCCESS);
    rows.emplace_back();
    while (ghostty_render_state_row_cells_next(cells)) {
      SnapCell c{};
      // Has to be set before the query, as the library is told the size of the struct it fills.
      c.style.size = sizeof(GhosttyStyle);
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &c.style);
      // A result other than 0 means that the cell has no colour of its own, in which case fg keeps
      // its zeros.
      c.has_fg = ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_FG_COLOR, &c.fg) == 0;
      c.has_bg = ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR, &c.bg) == 0;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_SELECTED, &c.selected);
      GhosttyCell raw = 0;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw);
      // The width isn't asked of the cell cursor directly but read out of the raw cell value
      // fetched just before.
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &c.wide);
      ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &c.cluster);
      // One element more than needed, so buf is never empty.
      std::vector<uint32_t> buf(c.cluster + 1);
      if (c.cluster) ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF, buf.data());
      c.cp = c.cluster ? buf[0] : 0;
      rows.back().push_back(c);
    }
    bool f = false;
    // Rows and the state as a whole have separate dirty flags; this clears the row's, the call
    // after the loop the state's.
    ghostty_render_state_row_set(it, GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY, &f);
  }
  uint32_t clean = 0;
  EXPECT_EQ(ghostty_render_state_set(rs, GHOSTTY_RENDER_STATE_OPT_DIRTY, &clean), GHOSTTY_SUCCESS);
  ghostty_render_state_row_cells_free(cells);
  ghostty_render_state_row_iterator_free(it);
  return rows;
}

TEST(Interface, RenderState) {
  Term t(10, 3);
  GhosttyColorRgb fg{200, 200, 200}, bg{10, 20, 30};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND, &fg);
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND, &bg);
  // Cell 0 is a red "A" with a curly underline in its own colour, cells 1 and 2 hold one wide
  // character, cell 3 an "e" with a combining accent, cell 4 an inverse "I". The literal is split
  // before the "e" because "\xade" would be read as a single hex escape.
  t.feed("\x1b[31;4:3;58;2;1;2;3mA\x1b[m\xe4\xb8\xad" "e\xcc\x81\x1b[7;58;5;9mI\x1b[m");
  GhosttyRenderState rs = nullptr;
  ASSERT_EQ(ghostty_render_state_new(nullptr, &rs), GHOSTTY_SUCCESS);
  auto rows = snapshot(t.t, rs);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[0].size(), 10u);
  const SnapCell& a = rows[0][0];
  EXPECT_EQ(a.cp, 'A');
  EXPECT_TRUE(a.has_fg);
  // SGR 31 is looked up in the palette, whose entry 1 has 0xcc as its red part, the same value the
  // OSC 104 case above gets back.
  EXPECT_EQ(a.fg.r, 0xcc);
  EXPECT_FALSE(a.has_bg);
  EXPECT_EQ(a.style.underline, GHOSTTY_UNDERLINE_CURLY);
  EXPECT_EQ(a.style.underline_color.tag, GHOSTTY_STYLE_COLOR_RGB);
  EXPECT_EQ(a.style.underline_color.value.rgb.b, 3);
  EXPECT_EQ(rows[0][1].cp, 0x4E2Du);
  EXPECT_EQ(rows[0][1].wide, GHOSTTY_CELL_WIDE_WIDE);
  // The right half of the wide character is a cell of its own without text, so column numbers stay
  // in step with the grid.
  EXPECT_EQ(rows[0][2].wide, GHOSTTY_CELL_WIDE_SPACER_TAIL);
  EXPECT_EQ(rows[0][2].cluster, 0u);
  EXPECT_EQ(rows[0][3].cp, 'e');
  // The letter and its accent share one cell as two code points.
  EXPECT_EQ(rows[0][3].cluster, 2u);
  EXPECT_TRUE(rows[0][4].style.inverse);
  EXPECT_EQ(rows[0][4].style.underline_color.tag, GHOSTTY_STYLE_COLOR_PALETTE);
  EXPECT_EQ(rows[0][5].cluster, 0u);

  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  // Pins the struct's size, so a field added or widened by accident shows up here.
  ASSERT_EQ(sizeof colors, 792u);
  ASSERT_EQ(ghostty_render_state_colors_get(rs, &colors), GHOSTTY_SUCCESS);
  EXPECT_EQ(colors.background.b, 30);
  EXPECT_EQ(colors.foreground.r, 200);
  // No program or pane has set a cursor colour yet.
  EXPECT_FALSE(colors.cursor_has_value);

  // The starting values differ from the expected ones, so a query that writes nothing fails the
  // checks.
  bool visible = false, in_view = false, tail = true;
  uint16_t x = 0, y = 9;
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE, &visible);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT, &in_view);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_X, &x);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_Y, &y);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_WIDE_TAIL, &tail);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(in_view);
  // "A" takes 1 column, the wide character 2, "e" and "I" 1 each: the cursor rests in column 5,
  // counted from 0.
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(tail);

  // Cursor on the right half of a wide character; then hidden; then scrolled away.
  t.feed("\x1b[1;3H");
  // The position sent was column 3 counted from 1, so index 2, the right half. The state must be
  // updated again before the query can see the move.
  snapshot(t.t, rs);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_WIDE_TAIL, &tail);
  EXPECT_TRUE(tail);
  t.feed("\x1b[?25l");
  snapshot(t.t, rs);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE, &visible);
  EXPECT_FALSE(visible);
  t.feed("\x1b[?25h\x1b[3;1H\r\n\r\n\r\n\r\n");
  GhosttyTerminalScrollViewport up{GHOSTTY_SCROLL_VIEWPORT_DELTA, {}};
  // Negative is up. The cursor was put on the last of 3 rows, so four line feeds pushed four rows
  // into the scrollback; going back four puts the row with "A" on top and leaves the cursor below
  // the view.
  up.value.delta = -4;
  ASSERT_EQ(ghostty_terminal_scroll_viewport(t.t, up), GHOSTTY_SUCCESS);
  rows = snapshot(t.t, rs);
  ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT, &in_view);
  EXPECT_FALSE(in_view);
  EXPECT_EQ(rows[0][0].cp, 'A');
  ghostty_render_state_free(rs);
}

// Between setting and resetting mode 2026 the render state must go on showing the frame from
// before, though the terminal has already taken in the new text.
TEST(Interface, SynchronizedOutputShowsWholeFrames) {
  Term t(10, 2);
  GhosttyRenderState rs = nullptr;
  ASSERT_EQ(ghostty_render_state_new(nullptr, &rs), GHOSTTY_SUCCESS);
  t.feed("old");
  EXPECT_EQ(snapshot(t.t, rs)[0][0].cp, 'o');
  // Clears the line and writes again without ending the frame, the moment at which a half-drawn
  // screen could show.
  t.feed("\x1b[?2026h\x1b[H\x1b[2Knew");
  EXPECT_EQ(snapshot(t.t, rs)[0][0].cp, 'o');  // mid-frame: the old frame stays
  t.feed("\x1b[?2026l");
  EXPECT_EQ(snapshot(t.t, rs)[0][0].cp, 'n');
  ghostty_render_state_free(rs);
}

TEST(Interface, StyleDefaultAndPalette) {
  GhosttyStyle st;
  // Filled with a pattern that is not zero, so a field the default call leaves alone is noticed.
  std::memset(&st, 0x55, sizeof st);
  st.size = sizeof st;
  ASSERT_EQ(sizeof st, 72u);
  ASSERT_EQ(ghostty_style_default(&st), GHOSTTY_SUCCESS);
  EXPECT_FALSE(st.bold);
  EXPECT_EQ(st.fg_color.tag, GHOSTTY_STYLE_COLOR_NONE);
  EXPECT_EQ(st.underline, 0u);

  GhosttyColorRgb def[256], pal[256];
  ASSERT_EQ(ghostty_color_palette_default(def), GHOSTTY_SUCCESS);
  // Entries from 16 on form a 6 by 6 by 6 cube, and 196 = 16 + 5 * 36 is full red with no green or
  // blue.
  EXPECT_EQ(def[196].r, 0xff);
  EXPECT_EQ(def[196].g, 0);
  Term t;
  // Changes one entry of the default table, then hands over all 256 as the pane's palette.
  def[3] = {1, 2, 3};
  ASSERT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_PALETTE, def), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_PALETTE, pal), GHOSTTY_SUCCESS);
  EXPECT_EQ(pal[3].b, 3);
  // A program's OSC 104 returns to the palette the pane set, not the built-in one.
  t.feed("\x1b]4;3;#ffffff\x07\x1b]104\x07");
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_PALETTE, pal);
  EXPECT_EQ(pal[3].b, 3);
}

// Selection helpers.
GhosttyGridRef ref_at(GhosttyTerminal t, uint16_t x, uint32_t y) {
  // The coordinates count from 0 within the visible part, so the same x and y mean other text once
  // the view is scrolled.
  GhosttyPoint p{GHOSTTY_POINT_VIEWPORT, {}};
  p.value.coordinate = {x, y};
  GhosttyGridRef r{};
  EXPECT_EQ(ghostty_terminal_grid_ref(t, p, &r), GHOSTTY_SUCCESS);
  return r;
}

// Sends one press, drag or release and, when it yields a selection, makes that the terminal's
// selection. With any other result it leaves the terminal's selection alone. The gesture object g
// counts clicks across calls, so the times passed must go up within a test.
GhosttyResult gesture(GhosttyTerminal t, GhosttySelectionGesture g, GhosttySelectionGestureEventKind kind, uint16_t col,
                      uint32_t row, uint64_t time, uint64_t interval, GhosttySelection* out, double frac = 0.2) {
  GhosttySelectionGestureEvent ev = nullptr;
  EXPECT_EQ(ghostty_selection_gesture_event_new(nullptr, kind, &ev), GHOSTTY_SUCCESS);
  GhosttyGridRef r = ref_at(t, col, row);
  ghostty_selection_gesture_event_set(ev, GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GRID_REF, &r);
  // Cells are 10 by 20 pixels, and frac says how far across its cell the pointer is. A press at
  // 0.2 and a drag to 0.8 take in both end cells.
  GhosttySelectionGesturePosition pos{(col + frac) * 10.0, row * 20.0 + 5};
  // Each kind gets only the options it uses: a release has no position, only a press has a repeat
  // interval, only a drag has the geometry.
  if (kind != GHOSTTY_SELECTION_GESTURE_RELEASE) ghostty_selection_gesture_event_set(ev, GHOSTTY_SELECTION_GESTURE_EVENT_OPT_POSITION, &pos);
  ghostty_selection_gesture_event_set(ev, GHOSTTY_SELECTION_GESTURE_EVENT_OPT_TIME, &time);
  if (kind == GHOSTTY_SELECTION_GESTURE_PRESS)
    ghostty_selection_gesture_event_set(ev, GHOSTTY_SELECTION_GESTURE_EVENT_OPT_REPEAT_INTERVAL, &interval);
  GhosttySelectionGestureGeometry geom{80, 10, 0, 24 * 20};
  if (kind == GHOSTTY_SELECTION_GESTURE_DRAG) ghostty_selection_gesture_event_set(ev, GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GEOMETRY, &geom);
  GhosttyResult res = ghostty_selection_gesture_event(g, t, ev, out);
  ghostty_selection_gesture_event_free(ev);
  if (res == GHOSTTY_SUCCESS) {
    EXPECT_EQ(ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SELECTION, out), GHOSTTY_SUCCESS);
  }
  return res;
}

std::string selection_text(GhosttyTerminal t) {
  GhosttySelectionFormatterOptions o{};
  o.size = sizeof o;
  uint8_t* p = nullptr;
  size_t n = 0;
  GhosttyResult r = ghostty_terminal_selection_format_alloc(t, nullptr, o, &p, &n);
  if (r == GHOSTTY_NO_VALUE) return "<none>";
  EXPECT_EQ(r, GHOSTTY_SUCCESS);
  std::string s(reinterpret_cast<char*>(p), n);
  // Released with the same null allocator and the same length that the allocating call used and
  // reported.
  ghostty_free(nullptr, p, n);
  return s;
}

TEST(Interface, SelectionGestures) {
  Term t(80, 24);
  t.feed("hello brave new-world  \r\nsecond line\r\n");
  GhosttySelectionGesture g = nullptr;
  ASSERT_EQ(ghostty_selection_gesture_new(nullptr, &g), GHOSTTY_SUCCESS);
  GhosttySelection sel{};
  // Times are in nanoseconds: two presses at most 400 ms apart count as one series.
  const uint64_t ms = 1000000, interval = 400 * ms;
  // Single click: no selection; drag selects from the press to the pointer.
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_PRESS, 6, 0, 0, interval, &sel), GHOSTTY_NO_VALUE);
  EXPECT_EQ(selection_text(t.t), "<none>");
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_DRAG, 10, 0, 10 * ms, 0, &sel, 0.8), GHOSTTY_SUCCESS);
  // "hello " fills columns 0 to 5, so a drag from column 6 to column 10 covers "brave".
  EXPECT_EQ(selection_text(t.t), "brave");
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_DRAG, 5, 1, 20 * ms, 0, &sel, 0.8), GHOSTTY_SUCCESS);
  // The two blanks at the end of the first row are dropped, and the hard line end becomes a
  // newline.
  EXPECT_EQ(selection_text(t.t), "brave new-world\nsecond");
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_RELEASE, 5, 1, 30 * ms, 0, &sel), GHOSTTY_NO_VALUE);
  // Double click selects a word, triple the line.
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_PRESS, 14, 0, 1000 * ms, interval, &sel), GHOSTTY_NO_VALUE);
  // 100 ms after the last press at the same cell, so the second click. Column 14 is the "w" of
  // "new", and the hyphen doesn't end the word.
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_PRESS, 14, 0, 1100 * ms, interval, &sel), GHOSTTY_SUCCESS);
  EXPECT_EQ(selection_text(t.t), "new-world");
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_PRESS, 14, 0, 1200 * ms, interval, &sel), GHOSTTY_SUCCESS);
  EXPECT_EQ(selection_text(t.t), "hello brave new-world");
  // Too slow, or interval 0: single clicks.
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_PRESS, 14, 0, 3000 * ms, interval, &sel), GHOSTTY_NO_VALUE);
  // Only 100 ms after the press before it, but with an interval of 0 no press continues a series.
  EXPECT_EQ(gesture(t.t, g, GHOSTTY_SELECTION_GESTURE_PRESS, 14, 0, 3100 * ms, 0, &sel), GHOSTTY_NO_VALUE);
  // Clearing.
  EXPECT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SELECTION, nullptr), GHOSTTY_SUCCESS);
  EXPECT_EQ(selection_text(t.t), "<none>");
  ghostty_selection_gesture_free(g);
}

TEST(Interface, SelectionTextJoinsSoftWraps) {
  Term t(10, 5);
  // At 10 columns the first line wraps after "j". The wrap must not turn into a newline in the
  // copied text, while the real line end must.
  t.feed("abcdefghijklm  \r\nxyz   \r\n");
  GhosttySelection all{};
  ASSERT_EQ(ghostty_terminal_select_all(t.t, &all), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SELECTION, &all), GHOSTTY_SUCCESS);
  EXPECT_EQ(selection_text(t.t), "abcdefghijklm\nxyz");
  Term empty(10, 5);
  // A screen with nothing written on it gives no selection at all, not an empty one.
  EXPECT_EQ(ghostty_terminal_select_all(empty.t, &all), GHOSTTY_NO_VALUE);
}

// The terminal's scrollback and screen through a formatter, soft wraps
// joined and trailing blanks trimmed.
std::string formatted(GhosttyTerminal t, GhosttyFormatterFormat emit) {
  // Formats in two passes, first to learn the length and then to fill a buffer of that size.
  GhosttyFormatterTerminalOptions o{};
  o.size = sizeof o;
  o.emit = static_cast<uint32_t>(emit);
  o.unwrap = true;
  o.trim = true;
  GhosttyFormatter f = nullptr;
  EXPECT_EQ(ghostty_formatter_terminal_new(nullptr, &f, t, o), GHOSTTY_SUCCESS);
  // gtest's ASSERT macros work only in functions that return void, so a missing formatter is
  // handled by hand.
  if (!f) return {};
  size_t need = 0;
  // With no buffer the call must refuse and still report the size it needs.
  EXPECT_EQ(ghostty_formatter_format_buf(f, nullptr, 0, &need), GHOSTTY_OUT_OF_SPACE);
  std::string buf(need, '\0');
  size_t n = 0;
  EXPECT_EQ(ghostty_formatter_format_buf(f, reinterpret_cast<uint8_t*>(buf.data()), buf.size(), &n), GHOSTTY_SUCCESS);
  ghostty_formatter_free(f);
  buf.resize(std::min(n, buf.size()));
  return buf;
}

TEST(Interface, Formatter) {
  Term t(10, 3);
  // "two is long" has 11 characters and so takes two rows; with four rows on a 3-row screen "one"
  // has moved into the scrollback, and must still be in the output.
  t.feed("one\r\ntwo is long\r\n\x1b[1mthree\x1b[m");
  EXPECT_EQ(formatted(t.t, GHOSTTY_FORMATTER_FORMAT_PLAIN), "one\ntwo is long\nthree");
  EXPECT_NE(formatted(t.t, GHOSTTY_FORMATTER_FORMAT_VT).find("\x1b[0;1mthree"), std::string::npos);
}

// A write much longer than the pieces the interface parses it in: nothing
// is lost or doubled where sequences and characters straddle the cuts, and
// an answer asked for late in the write still comes.
TEST(Interface, LongWriteGivesWhatItsBytesSay) {
  // The scrollback of 20000 is larger than the 12000 lines written, so the first line should still
  // be there at the end.
  Term t(20, 3, 20000);
  std::string in, want;
  // The number grows from one digit to five, so the length of a line varies and the cuts fall at
  // different places in the sequences and in the two-byte character.
  for (int i = 0; i < 12000; ++i) {
    in += "\x1b[1;38;2;1;2;3m" + std::to_string(i) + "\xc3\xa9\x1b[m\r\n";
    // Plain output carries no styles, so the colour sequences are left out of the expected text.
    want += std::to_string(i) + "\xc3\xa9\n";
  }
  in += "\x1b[6n";
  t.feed(in);
  // After thousands of line feeds the cursor stays on the last of the 3 rows, at its first column.
  EXPECT_EQ(t.replies, "\x1b[3;1R");
  std::string text = formatted(t.t, GHOSTTY_FORMATTER_FORMAT_PLAIN);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Drops the newline after the last line, as was just done for the terminal's text.
  want.pop_back();
  EXPECT_EQ(text.size(), want.size());
  // Compared as a bool, so a failure doesn't print both long texts.
  EXPECT_TRUE(text == want) << "the text differs from what was written";
}

// Callers may pass the plain numbers of the option tables.
TEST(Interface, PlainNumbersAsKeys) {
  // Two sizes that differ from each other and from the defaults, so swapped keys would show.
  Term t(33, 7);
  uint16_t cols = 0, rows = 0;
  ASSERT_EQ(ghostty_terminal_get(t.t, 1, &cols), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_terminal_get(t.t, 2, &rows), GHOSTTY_SUCCESS);
  EXPECT_EQ(cols, 33);
  EXPECT_EQ(rows, 7);
  GhosttyColorRgb fg{1, 2, 3};
  EXPECT_EQ(ghostty_terminal_set(t.t, 11, &fg), GHOSTTY_SUCCESS);
  GhosttyRenderState rs = nullptr;
  ASSERT_EQ(ghostty_render_state_new(nullptr, &rs), GHOSTTY_SUCCESS);
  ASSERT_EQ(ghostty_render_state_update(rs, t.t), GHOSTTY_SUCCESS);
  bool visible = false;
  // 11 went with a colour in the call above and goes with a bool here: a number has a meaning only
  // within the table of the function it is passed to.
  EXPECT_EQ(ghostty_render_state_get(rs, 11, &visible), GHOSTTY_SUCCESS);
  EXPECT_TRUE(visible);
  ghostty_render_state_free(rs);
}

TEST(Interface, ErrorsAreReported) {
  GhosttyTerminal t = nullptr;
  // No columns means no terminal, so there is nothing to free.
  EXPECT_EQ(ghostty_terminal_new(nullptr, &t, GhosttyTerminalOptions{0, 24, 0}), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(ghostty_terminal_vt_write(nullptr, nullptr, 0), GHOSTTY_INVALID_VALUE);
  Term term;
  EXPECT_EQ(ghostty_terminal_resize(term.t, 0, 5, 1, 1), GHOSTTY_INVALID_VALUE);
  GhosttyPoint p{GHOSTTY_POINT_VIEWPORT, {}};
  // Columns run from 0 to 79 here, so 80 is the first one outside.
  p.value.coordinate = {80, 0};
  GhosttyGridRef r;
  EXPECT_EQ(ghostty_terminal_grid_ref(term.t, p, &r), GHOSTTY_INVALID_VALUE);
}

TEST(Interface, TitleAndColours) {
  Term t;
  t.feed("\x1b]2;hello \xe2\x9c\xa8\x07");
  const char* title = nullptr;
  ASSERT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TITLE, &title), GHOSTTY_SUCCESS);
  EXPECT_STREQ(title, "hello \xe2\x9c\xa8");
  GhosttyColorRgb c{};
  // The cursor has no colour of its own until a program sets one, even though an OSC 12 query is
  // answered with the foreground in that case.
  EXPECT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &c), GHOSTTY_NO_VALUE);
  t.feed("\x1b]12;#00ff00\x07");
  ASSERT_EQ(ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_COLOR_CURSOR, &c), GHOSTTY_SUCCESS);
  EXPECT_EQ(c.g, 255);
}

}  // namespace

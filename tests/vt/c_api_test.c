/* Uses the engine from C through its header alone. */
#include <stdio.h>
#include <string.h>

#include "vt/ghostty.h"

static int replies;
/* Counts a reply only when ud is the address registered in main, so the count also proves that the
   user data comes through. */
static void on_reply(GhosttyTerminal t, void *ud, const uint8_t *data, size_t len) {
  (void)t;
  (void)data;
  (void)len;
  if (ud == &replies) ++replies;
}

/* Returns 1 from the function around it, so it fits only where an int result means failure. */
#define CHECK(c)                                              \
  do {                                                        \
    if (!(c)) {                                               \
      fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #c); \
      return 1;                                               \
    }                                                         \
  } while (0)

int main(void) {
  GhosttyTerminal t = NULL;
  GhosttyTerminalOptions opt = {80, 24, 5000};
  CHECK(ghostty_terminal_new(NULL, &t, opt) == GHOSTTY_SUCCESS);
  /* ISO C defines no conversion from a function pointer to an object pointer, so the union carries
     the callback into the const void * that the setter takes. */
  union { GhosttyTerminalWritePtyFn fn; const void *ptr; } cb;
  cb.fn = on_reply;
  CHECK(ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_USERDATA, &replies) == GHOSTTY_SUCCESS);
  CHECK(ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, cb.ptr) == GHOSTTY_SUCCESS);
  /* Three plain cells, three bold red ones, a style reset, then a cursor position query, which is
     the one thing here that calls for a reply. */
  const char *text = "hi \x1b[1;31mred\x1b[0m\x1b[6n";
  CHECK(ghostty_terminal_vt_write(t, (const uint8_t *)text, strlen(text)) == GHOSTTY_SUCCESS);
  /* Checked straight after the write: the reply must arrive before vt_write returns. */
  CHECK(replies == 1);
  CHECK(ghostty_terminal_resize(t, 40, 10, 8, 16) == GHOSTTY_SUCCESS);
  uint16_t cols = 0, rows = 0;
  CHECK(ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_COLS, &cols) == GHOSTTY_SUCCESS && cols == 40);
  CHECK(ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_ROWS, &rows) == GHOSTTY_SUCCESS && rows == 10);

  GhosttyRenderState rs = NULL;
  GhosttyRenderStateRowIterator it = NULL;
  GhosttyRenderStateRowCells cells = NULL;
  CHECK(ghostty_render_state_new(NULL, &rs) == GHOSTTY_SUCCESS);
  CHECK(ghostty_render_state_row_iterator_new(NULL, &it) == GHOSTTY_SUCCESS);
  CHECK(ghostty_render_state_row_cells_new(NULL, &cells) == GHOSTTY_SUCCESS);
  /* The iterator reads from the render state, so the state has to take in the terminal first. */
  CHECK(ghostty_render_state_update(rs, t) == GHOSTTY_SUCCESS);
  CHECK(ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, it) == GHOSTTY_SUCCESS);
  /* A new iterator stands before the first row; this call moves it onto row 0. */
  CHECK(ghostty_render_state_row_iterator_next(it));
  CHECK(ghostty_render_state_row_get(it, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, cells) == GHOSTTY_SUCCESS);
  /* Zero-filled, so the six characters stored below are already terminated for strcmp. */
  char line[8] = {0};
  int n = 0;
  int bold_red = 0;
  while (ghostty_render_state_row_cells_next(cells) && n < 6) {
    uint64_t len = 0;
    uint32_t cps[8];
    CHECK(ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &len) == 0);
    if (len) ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF, cps);
    line[n++] = len ? (char)cps[0] : ' ';
    GhosttyStyle st;
    /* The caller states the struct's size before the library fills it in. */
    st.size = sizeof st;
    CHECK(ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &st) == 0);
    /* n has already moved on, so 4 means the cell at index 3, the "r" of "red". SGR 31 is palette
       entry 31 - 30 = 1. */
    if (n == 4) bold_red = st.bold && st.fg_color.tag == GHOSTTY_STYLE_COLOR_PALETTE && st.fg_color.value.palette == 1;
  }
  CHECK(strcmp(line, "hi red") == 0);
  CHECK(bold_red);
  ghostty_render_state_row_cells_free(cells);
  ghostty_render_state_row_iterator_free(it);
  ghostty_render_state_free(rs);
  ghostty_terminal_free(t);
  puts("ok");
  return 0;
}

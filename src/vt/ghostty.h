/* Tavik's terminal engine: the C interface.
 *
 * Conventions:
 * - Every object is made by its `_new` function and released by its `_free`
 *   function. Allocator arguments may be NULL (the library's default, malloc).
 * - Calls answer a GhosttyResult: 0 success, -1 out of memory, -3 out of
 *   space (the needed length comes back through the length argument),
 *   -4 no value, any other non-zero value an invalid value.
 * - `_get` calls write into the pointer they are given; `_set` calls read
 *   from it. The type behind the pointer is given next to each key.
 * - Keys, kinds and enumerations are plain ints: the named constants below
 *   or their numbers.
 * - All calls on one terminal and the objects tied to it must come from one
 *   thread.
 */
#ifndef TAVIK_VT_GHOSTTY_H
#define TAVIK_VT_GHOSTTY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- basics */

typedef enum {
  GHOSTTY_SUCCESS = 0,
  GHOSTTY_OUT_OF_MEMORY = -1,
  GHOSTTY_INVALID_VALUE = -2,
  GHOSTTY_OUT_OF_SPACE = -3,
  GHOSTTY_NO_VALUE = -4,
} GhosttyResult;

/* Custom allocator; pass NULL everywhere for the default. */
typedef struct GhosttyAllocator {
  void *ctx;
  void *(*alloc)(void *ctx, size_t len);
  void (*free)(void *ctx, void *ptr, size_t len);
} GhosttyAllocator;

/* Release memory the library allocated for the caller (selection text). */
void ghostty_free(const GhosttyAllocator *allocator, void *ptr, size_t len);

typedef struct GhosttyColorRgb {
  uint8_t r;
  uint8_t g;
  uint8_t b;
} GhosttyColorRgb;

/* The library's default 256-colour palette. */
GhosttyResult ghostty_color_palette_default(GhosttyColorRgb out[256]);

/* ------------------------------------------------------------- terminal */

typedef struct GhosttyTerminalImpl *GhosttyTerminal;

typedef struct GhosttyTerminalOptions {
  uint16_t cols;
  uint16_t rows;
  size_t max_scrollback; /* rows kept above the screen */
} GhosttyTerminalOptions;

GhosttyResult ghostty_terminal_new(const GhosttyAllocator *allocator, GhosttyTerminal *out,
                                   GhosttyTerminalOptions options);
void ghostty_terminal_free(GhosttyTerminal terminal);

/* Lets the scrollback's rows written since the last call keep only their
   written cells; reading them back is unchanged. For quiet moments. */
GhosttyResult ghostty_terminal_compact_scrollback(GhosttyTerminal terminal);

/* Feed program output. Callbacks run during this call. */
GhosttyResult ghostty_terminal_vt_write(GhosttyTerminal terminal, const uint8_t *data, size_t len);

/* Resize the grid; cell size in whole pixels (used for pixel reports). */
GhosttyResult ghostty_terminal_resize(GhosttyTerminal terminal, uint16_t cols, uint16_t rows,
                                      uint32_t cell_width_px, uint32_t cell_height_px);

/* Reply bytes the terminal sends back to the shell (reports, answers). */
typedef void (*GhosttyTerminalWritePtyFn)(GhosttyTerminal terminal, void *userdata,
                                          const uint8_t *data, size_t len);

/* Clipboard write request (OSC 52). */
enum {
  GHOSTTY_CLIPBOARD_STANDARD = 0,
  GHOSTTY_CLIPBOARD_SELECTION = 1, /* primary selection */
};
typedef int GhosttyClipboard;

typedef struct GhosttyClipboardContent {
  const char *mime; /* NULL ends the list */
  size_t mime_len;
  const uint8_t *data;
  size_t data_len;
} GhosttyClipboardContent;

typedef struct GhosttyClipboardWriteRequest {
  uint32_t clipboard; /* GhosttyClipboard */
  const GhosttyClipboardContent *contents;
  size_t contents_len;
} GhosttyClipboardWriteRequest;

/* Answers 0 when the write was taken. */
typedef int (*GhosttyTerminalClipboardWriteFn)(GhosttyTerminal terminal, void *userdata,
                                               const GhosttyClipboardWriteRequest *request);

/* Keys of ghostty_terminal_set (value pointer type in brackets).
 * For the callback keys the value IS the function pointer, cast to
 * const void *; NULL removes the callback. */
enum {
  GHOSTTY_TERMINAL_OPT_USERDATA = 0,         /* the void * itself */
  GHOSTTY_TERMINAL_OPT_WRITE_PTY = 1,        /* GhosttyTerminalWritePtyFn */
  GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND = 11, /* const GhosttyColorRgb *; NULL resets */
  GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND = 12, /* const GhosttyColorRgb *; NULL resets */
  GHOSTTY_TERMINAL_OPT_COLOR_CURSOR = 13,     /* const GhosttyColorRgb *; NULL resets */
  GHOSTTY_TERMINAL_OPT_COLOR_PALETTE = 14,    /* const GhosttyColorRgb[256] */
  GHOSTTY_TERMINAL_OPT_SELECTION = 21,        /* const GhosttySelection *; NULL clears */
  GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE = 26,  /* GhosttyTerminalClipboardWriteFn */
};
typedef int GhosttyTerminalOption;

GhosttyResult ghostty_terminal_set(GhosttyTerminal terminal, GhosttyTerminalOption option,
                                   const void *value);

/* Keys of ghostty_terminal_get. */
enum {
  GHOSTTY_TERMINAL_DATA_COLS = 1,             /* uint16_t */
  GHOSTTY_TERMINAL_DATA_ROWS = 2,             /* uint16_t */
  GHOSTTY_TERMINAL_DATA_CURSOR_X = 3,         /* uint16_t, 0-based column */
  GHOSTTY_TERMINAL_DATA_CURSOR_Y = 4,         /* uint16_t, 0-based row of the screen */
  GHOSTTY_TERMINAL_DATA_CURSOR_VISIBLE = 5,   /* bool */
  GHOSTTY_TERMINAL_DATA_ALT_SCREEN = 6,       /* bool, alternate screen shown */
  GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS = 7,  /* size_t, rows above the screen */
  GHOSTTY_TERMINAL_DATA_VIEWPORT_OFFSET = 8,  /* size_t, rows the viewport is scrolled up */
  GHOSTTY_TERMINAL_DATA_TITLE = 9,            /* const char *, NUL-terminated, valid until the next write */
  GHOSTTY_TERMINAL_DATA_KITTY_KEYBOARD = 10,  /* uint8_t, current kitty keyboard flags */
  GHOSTTY_TERMINAL_DATA_COLOR_FOREGROUND = 11, /* GhosttyColorRgb */
  GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND = 12, /* GhosttyColorRgb */
  GHOSTTY_TERMINAL_DATA_COLOR_CURSOR = 13,     /* GhosttyColorRgb; GHOSTTY_NO_VALUE when unset */
  GHOSTTY_TERMINAL_DATA_COLOR_PALETTE = 25,    /* GhosttyColorRgb[256] */
};
typedef int GhosttyTerminalData;

GhosttyResult ghostty_terminal_get(GhosttyTerminal terminal, GhosttyTerminalData data, void *out);

/* A mode: the number alone is a DEC private mode (CSI ? n h); with
 * GHOSTTY_MODE_ANSI_BIT set it is an ANSI mode (CSI n h). */
typedef uint16_t GhosttyMode;
#define GHOSTTY_MODE_ANSI_BIT ((GhosttyMode)0x8000)
#define GHOSTTY_MODE_DEC(n) ((GhosttyMode)(n))
#define GHOSTTY_MODE_ANSI(n) ((GhosttyMode)((n) | GHOSTTY_MODE_ANSI_BIT))

/* GHOSTTY_INVALID_VALUE for a mode the terminal does not know. */
GhosttyResult ghostty_terminal_mode_get(GhosttyTerminal terminal, GhosttyMode mode, bool *out);

/* Viewport scrolling. */
enum {
  GHOSTTY_SCROLL_VIEWPORT_TOP = 0,
  GHOSTTY_SCROLL_VIEWPORT_BOTTOM = 1,
  GHOSTTY_SCROLL_VIEWPORT_DELTA = 2, /* value.delta rows; positive goes down, towards the newest */
};
typedef int GhosttyTerminalScrollViewportTag;

typedef struct GhosttyTerminalScrollViewport {
  uint32_t tag; /* GhosttyTerminalScrollViewportTag */
  union {
    intptr_t delta;
    uint64_t _padding[2];
  } value;
} GhosttyTerminalScrollViewport;

GhosttyResult ghostty_terminal_scroll_viewport(GhosttyTerminal terminal,
                                               GhosttyTerminalScrollViewport behavior);

/* Points and grid references. */
enum {
  GHOSTTY_POINT_ACTIVE = 0,   /* the screen's rows */
  GHOSTTY_POINT_VIEWPORT = 1, /* the rows shown, scrollback included */
  GHOSTTY_POINT_SCREEN = 2,   /* scrollback and screen, oldest row 0 */
  GHOSTTY_POINT_HISTORY = 3,  /* scrollback only, oldest row 0 */
};
typedef int GhosttyPointTag;

typedef struct GhosttyPointCoordinate {
  uint16_t x;
  uint32_t y;
} GhosttyPointCoordinate;

typedef struct GhosttyPoint {
  uint32_t tag; /* GhosttyPointTag */
  union {
    GhosttyPointCoordinate coordinate;
    uint64_t _padding[2];
  } value;
} GhosttyPoint;

/* A stable reference to one cell; stays on its text while output scrolls.
 * Treat the fields as opaque. */
typedef struct GhosttyGridRef {
  size_t size; /* sizeof(GhosttyGridRef), filled by the library */
  uint64_t row;  /* library's own row number */
  uint16_t x;
  uint64_t generation;
} GhosttyGridRef;

GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminal terminal, GhosttyPoint point,
                                        GhosttyGridRef *out);

/* A selection between two cells, both included. */
typedef struct GhosttySelection {
  size_t size; /* sizeof(GhosttySelection), filled by the library */
  GhosttyGridRef start;
  GhosttyGridRef end;
  bool rectangle;
} GhosttySelection;

/* Everything: scrollback and screen. GHOSTTY_NO_VALUE on an empty terminal. */
GhosttyResult ghostty_terminal_select_all(GhosttyTerminal terminal, GhosttySelection *out);

/* Options for reading the selection as text. All fields zero (apart from
 * size) gives plain text: soft-wrapped rows joined, hard rows joined with
 * "\n", trailing blanks of each row trimmed. */
typedef struct GhosttySelectionFormatterOptions {
  size_t size; /* sizeof(GhosttySelectionFormatterOptions) */
  uint32_t emit;        /* GhosttyFormatterFormat */
  bool keep_wraps;      /* break at soft wraps too */
  bool keep_trailing;   /* keep trailing blanks */
} GhosttySelectionFormatterOptions;

/* The terminal's current selection as text, allocated with the allocator
 * (NULL: default); release it with ghostty_free. GHOSTTY_NO_VALUE when
 * there is no selection. */
GhosttyResult ghostty_terminal_selection_format_alloc(GhosttyTerminal terminal,
                                                      const GhosttyAllocator *allocator,
                                                      GhosttySelectionFormatterOptions options,
                                                      uint8_t **out_ptr, size_t *out_len);

/* ------------------------------------------------------------ formatter */

enum {
  GHOSTTY_FORMATTER_FORMAT_PLAIN = 0,
  GHOSTTY_FORMATTER_FORMAT_VT = 1, /* text with SGR sequences */
};
typedef int GhosttyFormatterFormat;

typedef struct GhosttyFormatterScreenExtra {
  size_t size; /* 0 or sizeof: defaults */
  bool cursor; /* VT only: end with a cursor position sequence */
} GhosttyFormatterScreenExtra;

typedef struct GhosttyFormatterTerminalExtra {
  size_t size; /* 0 or sizeof: defaults */
  bool no_scrollback; /* only the screen's rows */
  GhosttyFormatterScreenExtra screen;
} GhosttyFormatterTerminalExtra;

typedef struct GhosttyFormatterTerminalOptions {
  size_t size;  /* sizeof(GhosttyFormatterTerminalOptions) */
  uint32_t emit; /* GhosttyFormatterFormat */
  bool unwrap;  /* join soft-wrapped rows */
  bool trim;    /* drop trailing blanks of rows and trailing blank rows */
  GhosttyFormatterTerminalExtra extra;
} GhosttyFormatterTerminalOptions;

typedef struct GhosttyFormatterImpl *GhosttyFormatter;

/* A formatter over the terminal's scrollback and screen, as it is when
 * the formatter is made. */
GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator *allocator, GhosttyFormatter *out,
                                             GhosttyTerminal terminal,
                                             GhosttyFormatterTerminalOptions options);
/* Writes the text into buf; GHOSTTY_OUT_OF_SPACE with the needed length in
 * *written when len is too small (len 0 asks for the length). */
GhosttyResult ghostty_formatter_format_buf(GhosttyFormatter formatter, uint8_t *buf, size_t len,
                                           size_t *written);
void ghostty_formatter_free(GhosttyFormatter formatter);

/* --------------------------------------------------------- render state */

typedef struct GhosttyRenderStateImpl *GhosttyRenderState;
typedef struct GhosttyRenderStateRowIteratorImpl *GhosttyRenderStateRowIterator;
typedef struct GhosttyRenderStateRowCellsImpl *GhosttyRenderStateRowCells;

/* A cell's raw value, read with ghostty_cell_get. */
typedef uint64_t GhosttyCell;

GhosttyResult ghostty_render_state_new(const GhosttyAllocator *allocator, GhosttyRenderState *out);
void ghostty_render_state_free(GhosttyRenderState state);

/* Copy what the terminal's viewport shows into the render state. While a
 * program holds synchronized output (mode 2026) the last whole frame stays,
 * for at most a second. */
GhosttyResult ghostty_render_state_update(GhosttyRenderState state, GhosttyTerminal terminal);

enum {
  GHOSTTY_RENDER_STATE_DIRTY_FALSE = 0,
  GHOSTTY_RENDER_STATE_DIRTY_PARTIAL = 1,
  GHOSTTY_RENDER_STATE_DIRTY_FULL = 2,
};
typedef int GhosttyRenderStateDirty;

enum {
  GHOSTTY_CURSOR_STYLE_BLOCK = 0,
  GHOSTTY_CURSOR_STYLE_BAR = 1,
  GHOSTTY_CURSOR_STYLE_UNDERLINE = 2,
  GHOSTTY_CURSOR_STYLE_BLOCK_HOLLOW = 3,
};
typedef int GhosttyCursorStyle;

/* Keys of ghostty_render_state_get. */
enum {
  GHOSTTY_RENDER_STATE_DATA_COLS = 1,                 /* uint16_t */
  GHOSTTY_RENDER_STATE_DATA_ROWS = 2,                 /* uint16_t */
  GHOSTTY_RENDER_STATE_DATA_DIRTY = 3,                /* uint32_t GhosttyRenderStateDirty */
  GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR = 4,         /* GhosttyRenderStateRowIterator (the handle, made by _row_iterator_new) */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_STYLE = 10,        /* uint32_t GhosttyCursorStyle */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE = 11,      /* bool */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_BLINKING = 12,     /* bool */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_PASSWORD = 13,     /* bool, reserved: always false */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT = 14,  /* bool */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_X = 15,            /* uint16_t, viewport column */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_Y = 16,            /* uint16_t, viewport row */
  GHOSTTY_RENDER_STATE_DATA_CURSOR_WIDE_TAIL = 17,    /* bool, cursor on the right half of a wide char */
};
typedef int GhosttyRenderStateData;

/* For GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR `out` is the iterator
 * handle (GhosttyRenderStateRowIterator; a pointer to a handle variable is
 * accepted too), which is pointed at the viewport's rows before the first
 * row: call _row_iterator_next first. The same holds for the row-cells
 * handle of GHOSTTY_RENDER_STATE_ROW_DATA_CELLS. */
GhosttyResult ghostty_render_state_get(GhosttyRenderState state, GhosttyRenderStateData data, void *out);

enum {
  GHOSTTY_RENDER_STATE_OPT_DIRTY = 0, /* const uint32_t * GhosttyRenderStateDirty */
};
typedef int GhosttyRenderStateOption;

GhosttyResult ghostty_render_state_set(GhosttyRenderState state, GhosttyRenderStateOption option,
                                       const void *value);

/* Colours record. Set size to sizeof(GhosttyRenderStateColors) (792). */
typedef struct GhosttyRenderStateColors {
  size_t size;
  GhosttyColorRgb background;
  GhosttyColorRgb foreground;
  GhosttyColorRgb cursor;
  bool cursor_has_value;
  GhosttyColorRgb palette[256];
} GhosttyRenderStateColors;

GhosttyResult ghostty_render_state_colors_get(GhosttyRenderState state, GhosttyRenderStateColors *out);

GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator *allocator,
                                                    GhosttyRenderStateRowIterator *out);
void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIterator iterator);
/* Advance to the next row; false after the last. */
bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIterator iterator);

/* Keys of ghostty_render_state_row_get. */
enum {
  GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY = 1,    /* bool */
  GHOSTTY_RENDER_STATE_ROW_DATA_WRAPPED = 2,  /* bool, the row continues on the next (soft wrap) */
  GHOSTTY_RENDER_STATE_ROW_DATA_CELLS = 3,    /* GhosttyRenderStateRowCells (the handle itself), before the first cell */
};
typedef int GhosttyRenderStateRowData;

GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIterator iterator,
                                           GhosttyRenderStateRowData data, void *out);

enum {
  GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY = 0, /* const bool * */
};
typedef int GhosttyRenderStateRowOption;

GhosttyResult ghostty_render_state_row_set(GhosttyRenderStateRowIterator iterator,
                                           GhosttyRenderStateRowOption option, const void *value);

GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator *allocator,
                                                 GhosttyRenderStateRowCells *out);
void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCells cells);
/* Advance to the next cell; false after the last. */
bool ghostty_render_state_row_cells_next(GhosttyRenderStateRowCells cells);

/* Keys of ghostty_render_state_row_cells_get. */
enum {
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW = 1,           /* GhosttyCell */
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE = 2,         /* GhosttyStyle (caller sets size) */
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN = 3, /* uint64_t, codepoints in the cluster */
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF = 4, /* uint32_t[len] */
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR = 5,      /* GhosttyColorRgb; INVALID_VALUE when default */
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_FG_COLOR = 6,      /* GhosttyColorRgb; INVALID_VALUE when default */
  GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_SELECTED = 7,      /* bool */
};
typedef int GhosttyRenderStateRowCellsData;

GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCells cells,
                                                 GhosttyRenderStateRowCellsData data, void *out);

/* ---------------------------------------------------------- cells, style */

enum {
  GHOSTTY_CELL_WIDE_NARROW = 0,
  GHOSTTY_CELL_WIDE_WIDE = 1,        /* left half of a double-width character */
  GHOSTTY_CELL_WIDE_SPACER_TAIL = 2, /* right half */
  GHOSTTY_CELL_WIDE_SPACER_HEAD = 3, /* end of a row whose wide character wrapped to the next */
};
typedef int GhosttyCellWide;

/* Keys of ghostty_cell_get. */
enum {
  GHOSTTY_CELL_DATA_CODEPOINT = 1,    /* uint32_t, 0 for an empty cell */
  GHOSTTY_CELL_DATA_HAS_GRAPHEME = 2, /* bool, more codepoints follow the first */
  GHOSTTY_CELL_DATA_WIDE = 3,         /* uint32_t GhosttyCellWide */
};
typedef int GhosttyCellData;

GhosttyResult ghostty_cell_get(GhosttyCell cell, GhosttyCellData data, void *out);

enum {
  GHOSTTY_STYLE_COLOR_NONE = 0,
  GHOSTTY_STYLE_COLOR_PALETTE = 1,
  GHOSTTY_STYLE_COLOR_RGB = 2,
};
typedef int GhosttyStyleColorTag;

typedef struct GhosttyStyleColor {
  uint32_t tag; /* GhosttyStyleColorTag */
  union {
    uint8_t palette;
    GhosttyColorRgb rgb;
    uint64_t _padding;
  } value;
} GhosttyStyleColor;

enum {
  GHOSTTY_UNDERLINE_NONE = 0,
  GHOSTTY_UNDERLINE_SINGLE = 1,
  GHOSTTY_UNDERLINE_DOUBLE = 2,
  GHOSTTY_UNDERLINE_CURLY = 3,
  GHOSTTY_UNDERLINE_DOTTED = 4,
  GHOSTTY_UNDERLINE_DASHED = 5,
};
typedef int GhosttyUnderline;

/* Style record. Set size to sizeof(GhosttyStyle) (72). */
typedef struct GhosttyStyle {
  size_t size;
  GhosttyStyleColor fg_color;
  GhosttyStyleColor bg_color;
  GhosttyStyleColor underline_color;
  bool bold;
  bool italic;
  bool faint;
  bool blink;
  bool inverse;
  bool invisible;
  bool strikethrough;
  bool overline;
  uint32_t underline; /* GhosttyUnderline */
} GhosttyStyle;

/* Fill with the default style (keeps the caller's size field if set). */
GhosttyResult ghostty_style_default(GhosttyStyle *out);

/* ----------------------------------------------------------------- keys */

typedef struct GhosttyKeyEventImpl *GhosttyKeyEvent;
typedef struct GhosttyKeyEncoderImpl *GhosttyKeyEncoder;

enum {
  GHOSTTY_KEY_ACTION_RELEASE = 0,
  GHOSTTY_KEY_ACTION_PRESS = 1,
  GHOSTTY_KEY_ACTION_REPEAT = 2,
};
typedef int GhosttyKeyAction;

/* Modifier bits. */
typedef uint16_t GhosttyMods;
#define GHOSTTY_MODS_SHIFT ((GhosttyMods)1)
#define GHOSTTY_MODS_CTRL ((GhosttyMods)2)
#define GHOSTTY_MODS_ALT ((GhosttyMods)4)
#define GHOSTTY_MODS_SUPER ((GhosttyMods)8)
#define GHOSTTY_MODS_CAPS_LOCK ((GhosttyMods)16)
#define GHOSTTY_MODS_NUM_LOCK ((GhosttyMods)32)

/* Physical keys (W3C code values). */
enum {
  GHOSTTY_KEY_UNIDENTIFIED = 0,
  GHOSTTY_KEY_BACKQUOTE = 1,
  GHOSTTY_KEY_BACKSLASH = 2,
  GHOSTTY_KEY_BRACKET_LEFT = 3,
  GHOSTTY_KEY_BRACKET_RIGHT = 4,
  GHOSTTY_KEY_COMMA = 5,
  GHOSTTY_KEY_DIGIT_0 = 6, /* ... GHOSTTY_KEY_DIGIT_9 = 15 */
  GHOSTTY_KEY_DIGIT_9 = 15,
  GHOSTTY_KEY_EQUAL = 16,
  GHOSTTY_KEY_INTL_BACKSLASH = 17,
  GHOSTTY_KEY_INTL_RO = 18,
  GHOSTTY_KEY_INTL_YEN = 19,
  GHOSTTY_KEY_A = 20, /* ... GHOSTTY_KEY_Z = 45 */
  GHOSTTY_KEY_Z = 45,
  GHOSTTY_KEY_MINUS = 46,
  GHOSTTY_KEY_PERIOD = 47,
  GHOSTTY_KEY_QUOTE = 48,
  GHOSTTY_KEY_SEMICOLON = 49,
  GHOSTTY_KEY_SLASH = 50,
  GHOSTTY_KEY_ALT_LEFT = 51,
  GHOSTTY_KEY_ALT_RIGHT = 52,
  GHOSTTY_KEY_BACKSPACE = 53,
  GHOSTTY_KEY_CAPS_LOCK = 54,
  GHOSTTY_KEY_CONTEXT_MENU = 55,
  GHOSTTY_KEY_CONTROL_LEFT = 56,
  GHOSTTY_KEY_CONTROL_RIGHT = 57,
  GHOSTTY_KEY_ENTER = 58,
  GHOSTTY_KEY_META_LEFT = 59,
  GHOSTTY_KEY_META_RIGHT = 60,
  GHOSTTY_KEY_SHIFT_LEFT = 61,
  GHOSTTY_KEY_SHIFT_RIGHT = 62,
  GHOSTTY_KEY_SPACE = 63,
  GHOSTTY_KEY_TAB = 64,
  GHOSTTY_KEY_CONVERT = 65,
  GHOSTTY_KEY_KANA_MODE = 66,
  GHOSTTY_KEY_NON_CONVERT = 67,
  GHOSTTY_KEY_DELETE = 68,
  GHOSTTY_KEY_END = 69,
  GHOSTTY_KEY_HELP = 70,
  GHOSTTY_KEY_HOME = 71,
  GHOSTTY_KEY_INSERT = 72,
  GHOSTTY_KEY_PAGE_DOWN = 73,
  GHOSTTY_KEY_PAGE_UP = 74,
  GHOSTTY_KEY_ARROW_DOWN = 75,
  GHOSTTY_KEY_ARROW_LEFT = 76,
  GHOSTTY_KEY_ARROW_RIGHT = 77,
  GHOSTTY_KEY_ARROW_UP = 78,
  GHOSTTY_KEY_NUM_LOCK = 79,
  GHOSTTY_KEY_NUMPAD_0 = 80, /* ... GHOSTTY_KEY_NUMPAD_9 = 89 */
  GHOSTTY_KEY_NUMPAD_9 = 89,
  GHOSTTY_KEY_NUMPAD_ADD = 90,
  GHOSTTY_KEY_NUMPAD_BACKSPACE = 91,
  GHOSTTY_KEY_NUMPAD_CLEAR = 92,
  GHOSTTY_KEY_NUMPAD_CLEAR_ENTRY = 93,
  GHOSTTY_KEY_NUMPAD_COMMA = 94,
  GHOSTTY_KEY_NUMPAD_DECIMAL = 95,
  GHOSTTY_KEY_NUMPAD_DIVIDE = 96,
  GHOSTTY_KEY_NUMPAD_ENTER = 97,
  GHOSTTY_KEY_NUMPAD_EQUAL = 98,
  GHOSTTY_KEY_NUMPAD_MULTIPLY = 104,
  GHOSTTY_KEY_NUMPAD_SUBTRACT = 107,
  GHOSTTY_KEY_ESCAPE = 120,
  GHOSTTY_KEY_F1 = 121, /* ... GHOSTTY_KEY_F12 = 132 */
  GHOSTTY_KEY_F12 = 132,
};
typedef int GhosttyKey;

GhosttyResult ghostty_key_event_new(const GhosttyAllocator *allocator, GhosttyKeyEvent *out);
void ghostty_key_event_free(GhosttyKeyEvent event);
GhosttyResult ghostty_key_event_set_action(GhosttyKeyEvent event, GhosttyKeyAction action);
GhosttyResult ghostty_key_event_set_key(GhosttyKeyEvent event, GhosttyKey key);
GhosttyResult ghostty_key_event_set_mods(GhosttyKeyEvent event, GhosttyMods mods);
/* The text the key produces; copied. NULL/0 for none. */
GhosttyResult ghostty_key_event_set_utf8(GhosttyKeyEvent event, const char *text, size_t len);
/* The key's character without shift (0: none). */
GhosttyResult ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEvent event, uint32_t codepoint);

GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator *allocator, GhosttyKeyEncoder *out);
void ghostty_key_encoder_free(GhosttyKeyEncoder encoder);

/* Keys of ghostty_key_encoder_setopt. */
enum {
  GHOSTTY_KEY_ENCODER_OPT_CURSOR_KEY_APPLICATION = 0, /* const bool * (DECCKM) */
  GHOSTTY_KEY_ENCODER_OPT_KEYPAD_KEY_APPLICATION = 1, /* const bool * (DECKPAM) */
  GHOSTTY_KEY_ENCODER_OPT_ALT_ESC_PREFIX = 2,         /* const bool * */
  GHOSTTY_KEY_ENCODER_OPT_MODIFY_OTHER_KEYS_2 = 3,    /* const bool * */
  GHOSTTY_KEY_ENCODER_OPT_KITTY_FLAGS = 4,            /* const uint8_t * */
  GHOSTTY_KEY_ENCODER_OPT_BACKARROW_SENDS_BS = 5,     /* const bool * (mode 67) */
};
typedef int GhosttyKeyEncoderOption;

GhosttyResult ghostty_key_encoder_setopt(GhosttyKeyEncoder encoder, GhosttyKeyEncoderOption option,
                                         const void *value);
/* Take every option from the terminal's current modes. */
GhosttyResult ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoder encoder, GhosttyTerminal terminal);
/* Encode into out; GHOSTTY_OUT_OF_SPACE with the needed length in *written
 * when out_len is too small. A key with nothing to send writes 0 bytes. */
GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoder encoder, GhosttyKeyEvent event, char *out,
                                         size_t out_len, size_t *written);

/* ---------------------------------------------------------------- mouse */

typedef struct GhosttyMouseEventImpl *GhosttyMouseEvent;
typedef struct GhosttyMouseEncoderImpl *GhosttyMouseEncoder;

enum {
  GHOSTTY_MOUSE_ACTION_PRESS = 0,
  GHOSTTY_MOUSE_ACTION_RELEASE = 1,
  GHOSTTY_MOUSE_ACTION_MOTION = 2,
};
typedef int GhosttyMouseAction;

enum {
  GHOSTTY_MOUSE_BUTTON_UNKNOWN = 0, /* motion with no button */
  GHOSTTY_MOUSE_BUTTON_LEFT = 1,
  GHOSTTY_MOUSE_BUTTON_RIGHT = 2,
  GHOSTTY_MOUSE_BUTTON_MIDDLE = 3,
  GHOSTTY_MOUSE_BUTTON_FOUR = 4,  /* wheel up */
  GHOSTTY_MOUSE_BUTTON_FIVE = 5,  /* wheel down */
  GHOSTTY_MOUSE_BUTTON_SIX = 6,   /* wheel left */
  GHOSTTY_MOUSE_BUTTON_SEVEN = 7, /* wheel right */
};
typedef int GhosttyMouseButton;

typedef struct GhosttyMousePosition {
  float x; /* pixels from the left of the terminal */
  float y;
} GhosttyMousePosition;

GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator *allocator, GhosttyMouseEvent *out);
void ghostty_mouse_event_free(GhosttyMouseEvent event);
GhosttyResult ghostty_mouse_event_set_action(GhosttyMouseEvent event, GhosttyMouseAction action);
GhosttyResult ghostty_mouse_event_set_button(GhosttyMouseEvent event, GhosttyMouseButton button);
GhosttyResult ghostty_mouse_event_set_mods(GhosttyMouseEvent event, GhosttyMods mods);
GhosttyResult ghostty_mouse_event_set_position(GhosttyMouseEvent event, GhosttyMousePosition position);

enum {
  GHOSTTY_MOUSE_TRACKING_NONE = 0,
  GHOSTTY_MOUSE_TRACKING_X10 = 1,    /* mode 9 */
  GHOSTTY_MOUSE_TRACKING_NORMAL = 2, /* mode 1000 */
  GHOSTTY_MOUSE_TRACKING_BUTTON = 3, /* mode 1002 */
  GHOSTTY_MOUSE_TRACKING_ANY = 4,    /* mode 1003 */
};
typedef int GhosttyMouseTracking;

enum {
  GHOSTTY_MOUSE_FORMAT_X10 = 0,
  GHOSTTY_MOUSE_FORMAT_UTF8 = 1,       /* mode 1005 */
  GHOSTTY_MOUSE_FORMAT_SGR = 2,        /* mode 1006 */
  GHOSTTY_MOUSE_FORMAT_URXVT = 3,      /* mode 1015 */
  GHOSTTY_MOUSE_FORMAT_SGR_PIXELS = 4, /* mode 1016 */
};
typedef int GhosttyMouseFormat;

/* Size record (option GHOSTTY_MOUSE_ENCODER_OPT_SIZE), all in pixels. */
typedef struct GhosttyMouseEncoderSize {
  uint32_t screen_width;
  uint32_t screen_height;
  uint32_t cell_width;
  uint32_t cell_height;
  uint32_t padding_top;
  uint32_t padding_bottom;
  uint32_t padding_right;
  uint32_t padding_left;
} GhosttyMouseEncoderSize;

/* Keys of ghostty_mouse_encoder_setopt. */
enum {
  GHOSTTY_MOUSE_ENCODER_OPT_TRACKING = 0,       /* const uint32_t * GhosttyMouseTracking */
  GHOSTTY_MOUSE_ENCODER_OPT_FORMAT = 1,         /* const uint32_t * GhosttyMouseFormat */
  GHOSTTY_MOUSE_ENCODER_OPT_SIZE = 2,           /* const GhosttyMouseEncoderSize * */
  GHOSTTY_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED = 3, /* const bool * */
};
typedef int GhosttyMouseEncoderOption;

GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator *allocator, GhosttyMouseEncoder *out);
void ghostty_mouse_encoder_free(GhosttyMouseEncoder encoder);
GhosttyResult ghostty_mouse_encoder_setopt(GhosttyMouseEncoder encoder, GhosttyMouseEncoderOption option,
                                           const void *value);
/* Tracking mode and format from the terminal's current modes. */
GhosttyResult ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoder encoder,
                                                         GhosttyTerminal terminal);
/* Encode into out; GHOSTTY_OUT_OF_SPACE with the needed length in *written
 * when too small. An event the tracking mode does not report writes 0 bytes. */
GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoder encoder, GhosttyMouseEvent event,
                                           char *out, size_t out_len, size_t *written);

/* ---------------------------------------------------------------- focus */

enum {
  GHOSTTY_FOCUS_GAINED = 0,
  GHOSTTY_FOCUS_LOST = 1,
};
typedef int GhosttyFocusEvent;

/* CSI I / CSI O. */
GhosttyResult ghostty_focus_encode(GhosttyFocusEvent event, char *out, size_t out_len, size_t *written);

/* ----------------------------------------------------- selection gesture */

typedef struct GhosttySelectionGestureImpl *GhosttySelectionGesture;
typedef struct GhosttySelectionGestureEventImpl *GhosttySelectionGestureEvent;

enum {
  GHOSTTY_SELECTION_GESTURE_PRESS = 0,
  GHOSTTY_SELECTION_GESTURE_RELEASE = 1,
  GHOSTTY_SELECTION_GESTURE_DRAG = 2,
};
typedef int GhosttySelectionGestureEventKind;

typedef struct GhosttySelectionGesturePosition {
  double x; /* pixels */
  double y;
} GhosttySelectionGesturePosition;

/* Drag geometry (option GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GEOMETRY). */
typedef struct GhosttySelectionGestureGeometry {
  uint32_t columns;
  uint32_t cell_width;   /* pixels */
  uint32_t padding_left; /* pixels */
  uint32_t grid_height;  /* pixels */
} GhosttySelectionGestureGeometry;

/* Keys of ghostty_selection_gesture_event_set. */
enum {
  GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GRID_REF = 0,        /* const GhosttyGridRef * */
  GHOSTTY_SELECTION_GESTURE_EVENT_OPT_POSITION = 1,        /* const GhosttySelectionGesturePosition * */
  GHOSTTY_SELECTION_GESTURE_EVENT_OPT_TIME = 2,            /* const uint64_t *, ns; default: now */
  GHOSTTY_SELECTION_GESTURE_EVENT_OPT_MODS = 3,            /* const GhosttyMods * */
  GHOSTTY_SELECTION_GESTURE_EVENT_OPT_REPEAT_INTERVAL = 4, /* const uint64_t *, ns; presses closer than this count up to double and triple; 0: always single */
  GHOSTTY_SELECTION_GESTURE_EVENT_OPT_GEOMETRY = 8,        /* const GhosttySelectionGestureGeometry * */
};
typedef int GhosttySelectionGestureEventOption;

GhosttyResult ghostty_selection_gesture_new(const GhosttyAllocator *allocator, GhosttySelectionGesture *out);
void ghostty_selection_gesture_free(GhosttySelectionGesture gesture);

GhosttyResult ghostty_selection_gesture_event_new(const GhosttyAllocator *allocator,
                                                  GhosttySelectionGestureEventKind kind,
                                                  GhosttySelectionGestureEvent *out);
void ghostty_selection_gesture_event_free(GhosttySelectionGestureEvent event);
GhosttyResult ghostty_selection_gesture_event_set(GhosttySelectionGestureEvent event,
                                                  GhosttySelectionGestureEventOption option,
                                                  const void *value);

/* Run one event. Success writes the selection the gesture now makes into
 * *out (the caller stores it with GHOSTTY_TERMINAL_OPT_SELECTION);
 * GHOSTTY_NO_VALUE when the gesture makes no selection (a single click,
 * a release). `out` may be NULL. */
GhosttyResult ghostty_selection_gesture_event(GhosttySelectionGesture gesture, GhosttyTerminal terminal,
                                              GhosttySelectionGestureEvent event, GhosttySelection *out);

#ifdef __cplusplus
}
#endif

#endif

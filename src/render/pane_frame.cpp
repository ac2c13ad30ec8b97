/*
 * Copies one pane's screen out of the engine into a RenderSnapshot. snapshot_render_state first
 * brings the render state up to date with the terminal, then reads the default colours, the cursor
 * and the rows, in that order, because read_cell needs the defaults and the selection colour
 * settled beforehand. read_cell turns one engine cell into resolved colours, text and style flags,
 * and appends longer clusters to the snapshot as it goes. Dirty flags are cleared only after the
 * data they cover has been read.
 */
#include "pane_frame.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace tavik {
namespace {

// One row iterator and one row-cells object serve every pane and frame; the
// library refills them on each use. A failed creation is retried next frame.
GhosttyRenderStateRowIterator shared_row_iterator = nullptr;
GhosttyRenderStateRowCells shared_row_cells = nullptr;

// Used only for the log line of a failed update; any result but the two named reads as
// InvalidValue.
const char* error_name(GhosttyResult r) {
  switch (r) {
    case GHOSTTY_OUT_OF_MEMORY: return "OutOfMemory";
    case GHOSTTY_OUT_OF_SPACE: return "OutOfSpace { required: 0 }";
    default: return "InvalidValue";
  }
}

Rgb to_rgb(const GhosttyColorRgb& c) { return rgb_from_bytes(c.r, c.g, c.b); }

// A failed read counts as false, so the caller cannot tell it from a flag that is off. The key
// must name a bool, since the library writes straight into the local.
bool read_bool(GhosttyRenderState state, GhosttyRenderStateData key) {
  bool value = false;
  return ghostty_render_state_get(state, key, &value) == GHOSTTY_SUCCESS && value;
}

// graphemes is scratch space handed from cell to cell so its memory is reused; its contents mean
// nothing between calls. The cells object must already stand on the cell to read.
SnapshotCell read_cell(GhosttyRenderStateRowCells cells, const Rgb& fg_default, const Rgb& bg_default,
                       const Rgb& selection, std::vector<uint32_t>& graphemes, RenderSnapshot& snap) {
  GhosttyStyle style{};
  // The library's sized structs carry their own size, which has to be filled in before the call.
  style.size = sizeof style;
  if (ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_STYLE, &style) !=
      GHOSTTY_SUCCESS) {
    // Zeroed again so that nothing a failed read may have written survives into the default style.
    style = GhosttyStyle{};
    style.size = sizeof style;
    ghostty_style_default(&style);
  }

  SnapshotCell cell;
  // The library's resolved colours; a failure other than memory or space
  // means the cell has no colour of its own.
  GhosttyColorRgb c{};
  cell.foreground = ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_FG_COLOR, &c) ==
                            GHOSTTY_SUCCESS
                        ? to_rgb(c)
                        : fg_default;
  // c still holds the foreground here, but it is used only after a successful read, so that value
  // cannot leak into the background.
  cell.background = ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_BG_COLOR, &c) ==
                            GHOSTTY_SUCCESS
                        ? to_rgb(c)
                        : bg_default;
  // Swapped after the fallbacks are in place, so a cell without colours of its own still inverts:
  // the default foreground becomes its background.
  if (style.inverse) std::swap(cell.foreground, cell.background);
  bool selected = false;
  // Has to follow the swap, or an inverse cell would show the selection colour as its text instead
  // of its background.
  if (ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_SELECTED, &selected) ==
          GHOSTTY_SUCCESS &&
      selected)
    cell.background = selection;

  uint32_t wide = GHOSTTY_CELL_WIDE_NARROW;
  GhosttyCell raw = 0;
  // raw is examined only if it was read. Either failure leaves the cell narrow, so its text is
  // still drawn.
  if (ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_RAW, &raw) != GHOSTTY_SUCCESS ||
      ghostty_cell_get(raw, GHOSTTY_CELL_DATA_WIDE, &wide) != GHOSTTY_SUCCESS)
    wide = GHOSTTY_CELL_WIDE_NARROW;

  if (wide == GHOSTTY_CELL_WIDE_SPACER_TAIL || wide == GHOSTTY_CELL_WIDE_SPACER_HEAD) {
    cell.codepoint = 0;
  } else {
    // The whole cluster: the base with its marks, selectors and joiners.
    cell.codepoint = 0x20;
    uint64_t len = 0;
    // The length counts code points, base included. Zero, or 1,048,576 and above, leaves the space
    // set just before.
    if (ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_LEN, &len) ==
            GHOSTTY_SUCCESS &&
        len > 0 && len < (1u << 20)) {
      // The buffer call is given no length, so the vector must already hold len elements.
      graphemes.assign(static_cast<size_t>(len), 0);
      if (ghostty_render_state_row_cells_get(cells, GHOSTTY_RENDER_STATE_ROW_CELLS_DATA_GRAPHEMES_BUF,
                                             graphemes.data()) == GHOSTTY_SUCCESS) {
        cell.codepoint = graphemes[0];
        if (graphemes.size() > 1) {
          snap.clusters.emplace_back(graphemes.begin(), graphemes.end());
          // Taken after the push, so numbers start at one: the first stored cluster gets 1 and
          // sits at clusters[0], leaving 0 to mean none.
          cell.cluster = static_cast<uint32_t>(snap.clusters.size());
        }
      }
    }
  }

  if (style.underline_color.tag == GHOSTTY_STYLE_COLOR_RGB) cell.underline_color = to_rgb(style.underline_color.value.rgb);
  cell.bold = style.bold;
  cell.italic = style.italic;
  cell.faint = style.faint;
  cell.invisible = style.invisible;
  cell.strikethrough = style.strikethrough;
  cell.overline = style.overline;
  // Values past 5 have no meaning in SnapshotCell and become no underline.
  cell.underline = static_cast<uint8_t>(style.underline <= 5 ? style.underline : 0);
  cell.wide = wide == GHOSTTY_CELL_WIDE_WIDE;
  return cell;
}

}  // namespace

// Only a failed update or colour read gives up the whole snapshot. A cursor that cannot be read is
// left absent, and without the row objects the snapshot has no rows.
std::optional<RenderSnapshot> snapshot_render_state(std::string_view pane_id, GhosttyTerminal terminal,
                                                    GhosttyRenderState state,
                                                    const std::optional<std::array<uint8_t, 3>>& selection,
                                                    float viewport_width, float viewport_height) {
  if (const GhosttyResult r = ghostty_render_state_update(state, terminal); r != GHOSTTY_SUCCESS) {
    // The id is a string_view and need not end in a null, hence the explicit length.
    std::fprintf(stderr, "[vt] render update failed for %.*s: %s\n", static_cast<int>(pane_id.size()),
                 pane_id.data(), error_name(r));
    return std::nullopt;
  }
  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  if (ghostty_render_state_colors_get(state, &colors) != GHOSTTY_SUCCESS) return std::nullopt;

  RenderSnapshot snap;
  snap.viewport_width = viewport_width;
  snap.viewport_height = viewport_height;
  snap.default_background = to_rgb(colors.background);
  snap.default_foreground = to_rgb(colors.foreground);
  snap.cursor_color = colors.cursor_has_value ? to_rgb(colors.cursor) : snap.default_foreground;
  const Rgb& bg = snap.default_background;
  const Rgb& fg = snap.default_foreground;
  // With a black background and a white foreground, the fallback is 0.5 in each channel.
  const Rgb selection_color = selection ? rgb_from_bytes((*selection)[0], (*selection)[1], (*selection)[2])
                                        : Rgb{(bg.r + fg.r) * 0.5f, (bg.g + fg.g) * 0.5f, (bg.b + fg.b) * 0.5f};

  if (read_bool(state, GHOSTTY_RENDER_STATE_DATA_CURSOR_VISIBLE) &&
      read_bool(state, GHOSTTY_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT)) {
    uint16_t x = 0, y = 0;
    bool tail = false;
    // All three reads must succeed, or no cursor is set. A tail at column 7 moves the cursor to 6;
    // the x > 0 test keeps column 0 from wrapping to 65535.
    if (ghostty_render_state_get(state, GHOSTTY_RENDER_STATE_DATA_CURSOR_X, &x) == GHOSTTY_SUCCESS &&
        ghostty_render_state_get(state, GHOSTTY_RENDER_STATE_DATA_CURSOR_Y, &y) == GHOSTTY_SUCCESS &&
        ghostty_render_state_get(state, GHOSTTY_RENDER_STATE_DATA_CURSOR_WIDE_TAIL, &tail) == GHOSTTY_SUCCESS) {
      // On the right half of a wide character the block covers the whole character.
      snap.cursor = SnapshotCursor{static_cast<uint16_t>(tail && x > 0 ? x - 1 : x), y};
    }
  }

  if (!shared_row_iterator && ghostty_render_state_row_iterator_new(nullptr, &shared_row_iterator) != GHOSTTY_SUCCESS)
    shared_row_iterator = nullptr;
  if (!shared_row_cells && ghostty_render_state_row_cells_new(nullptr, &shared_row_cells) != GHOSTTY_SUCCESS)
    shared_row_cells = nullptr;

  // The existing iterator is passed in and pointed at this pane's state, replacing whatever pane
  // it walked before.
  if (shared_row_iterator && shared_row_cells &&
      ghostty_render_state_get(state, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, shared_row_iterator) ==
          GHOSTTY_SUCCESS) {
    std::vector<uint32_t> graphemes;
    size_t width = 0;  // rows are as wide as the first, so each is allocated once
    while (ghostty_render_state_row_iterator_next(shared_row_iterator)) {
      std::vector<SnapshotCell> row;
      row.reserve(width);
      // If the cells cannot be read, the row is still pushed, empty, so later rows keep their
      // index and the cursor's row number stays right. Its dirty flag is then left alone.
      if (ghostty_render_state_row_get(shared_row_iterator, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, shared_row_cells) ==
          GHOSTTY_SUCCESS) {
        while (ghostty_render_state_row_cells_next(shared_row_cells))
          row.push_back(read_cell(shared_row_cells, fg, bg, selection_color, graphemes, snap));
        width = std::max(width, row.size());
        const bool clean = false;
        ghostty_render_state_row_set(shared_row_iterator, GHOSTTY_RENDER_STATE_ROW_OPT_DIRTY, &clean);
      }
      snap.rows.push_back(std::move(row));
    }
  }
  // The state has a dirty level of its own besides the rows' flags, so it is cleared separately.
  const uint32_t clean = GHOSTTY_RENDER_STATE_DIRTY_FALSE;
  ghostty_render_state_set(state, GHOSTTY_RENDER_STATE_OPT_DIRTY, &clean);
  return snap;
}

}  // namespace tavik

// The OpenGL pane renderer: one frame of a pane is a list of textured,
// coloured quads (background, glyph, underline, strikethrough, overline, and
// the cursor last), each one instance of a four-vertex strip, drawn with one
// draw call over the glyph atlas. The program and the atlas are shared by all
// panes (GTK's GL contexts of one display share their objects), so a pane adds
// only its vertex array, its buffer and its quad lists. It draws into whatever
// framebuffer is bound in the current context; making the context current and
// presenting are the caller's. Main thread only.
#pragma once

#include "pane_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik {

inline constexpr uint32_t kAtlasColumns = 64;
inline constexpr uint32_t kAtlasSlots = 64 * 64;

struct GlyphSlot {
  uint32_t slot = 0;
  uint8_t tiles = 1;
  // The inked part of its tiles in texels, left/top inclusive, right/bottom
  // exclusive; an empty box inks nothing.
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
};

struct TexRect {
  float u0, v0, u1, v1;
  bool operator==(const TexRect&) const = default;
};
inline constexpr TexRect kSolidTex{1.0f / 256, 1.0f / 256, 3.0f / 256, 3.0f / 256};

// One quad of a frame: its rectangle in device pixels, its part of the atlas
// and its colour.
struct Quad {
  float x, y, w, h;
  TexRect tex;
  Rgb color;
  bool operator==(const Quad&) const = default;
};

// What every pane draws with, made at the first pane's first frame and freed
// with the last pane.
struct SharedGpu {
  std::unordered_map<uint64_t, GlyphSlot> glyph_slots;  // (codepoint << 8 | glyph_style)
  std::unordered_map<std::u32string, GlyphSlot> cluster_slots;  // glyph_style, then the cluster
  uint32_t program = 0, atlas = 0;
  int32_t atlas_uniform = -1;
  uint32_t background_program = 0;  // the cell texture's
  int32_t background_cells_uniform = -1;
  uint32_t next_slot = 1;       // slot 0 is the solid tile
  float atlas_font_size = 0;    // the metrics size the atlas was built for
  bool full = false;            // a glyph found no room: the atlas starts over at the next frame
  uint64_t generation = 0;      // changes whenever the slots are forgotten
};

// A row of the last frame: where its quads lie in the pane's quad list, and
// what they were made from.
struct RowQuads {
  uint64_t hash = 0;
  uint32_t first = 0, count = 0;
  bool complete = false;  // false: some glyph was left for a later frame
};

// The GPU state of one pane, made at its first frame that has a snapshot.
struct PaneGpu {
  uint32_t vao = 0, vbo = 0;
  size_t vbo_bytes = 0;       // the buffer's size; it only grows
  std::vector<Quad> quads;    // the last frame's, in drawing order
  std::vector<RowQuads> rows;
  uint64_t frame_key = 0;     // atlas generation, metrics and default background of the last frame
  // A frame of many background runs has them in a texture of a texel a
  // cell, drawn as one quad under the others; no columns: none this frame.
  uint32_t background_cols = 0, background_rows = 0;
  std::vector<uint32_t> background_texels;  // RGBA, row by row
  uint32_t background_vao = 0, background_vbo = 0, background_texture = 0;
  uint32_t background_texture_cols = 0, background_texture_rows = 0;  // the texture's size
};

// Draws one frame of the pane into the current framebuffer at the snapshot's
// viewport size. Without a snapshot (no engine yet) the frame is cleared to the
// backdrop. Sets up the GPU state on first use; a failed set-up is logged and
// retried next frame. True when some glyphs were left out to keep the frame
// short: the caller draws another frame soon.
bool render_pane_frame(std::string_view pane_id, const std::optional<RenderSnapshot>& snapshot, Rgb backdrop);

// Forgets the pane's GPU state (logged when there was one), and the shared
// state with the last pane unless `keep_shared` (panes not shown now will
// draw with it again). The GL objects go with the pane's context; with
// `free_gl_objects` they are deleted now, which needs the pane's context
// current (GtkGLArea's unrealize).
void dispose_pane_gpu(std::string_view pane_id, bool free_gl_objects = false, bool keep_shared = false);

// The pane's state, for tests and diagnostics; null before its first frame.
PaneGpu* find_pane_gpu(std::string_view pane_id);
SharedGpu* shared_gpu();  // null while no pane has drawn

// The pieces of a frame, in the current context.
bool setup_pane_gpu(std::string_view pane_id);
// False when the frame could not be drawn (no atlas); `deferred` as above.
bool build_pane_frame(std::string_view pane_id, const RenderSnapshot& snapshot, bool* deferred = nullptr);
uint32_t create_glyph_atlas();  // 0 on failure (logged)

// The frame's quads in drawing order (the full-frame background is the
// clear's, so it has none, and so are all backgrounds of a frame whose are in
// the cell texture); uploads glyphs new to the atlas. Rows whose cells and
// frame are as last time keep their quads.
void update_frame_quads(PaneGpu& gpu, const RenderSnapshot& snapshot, bool* deferred = nullptr);
std::vector<Quad> frame_quads(const RenderSnapshot& snapshot);  // without reuse

// At most this much of a frame goes into rasterizing new glyphs (at least one
// is made per frame); the rest wait for the next frames.
inline constexpr int64_t kGlyphRasterBudgetUs = 6000;
void set_glyph_raster_budget_us(int64_t microseconds);

// From this many background runs on (and when they cover enough of the
// frame) a frame's backgrounds are one quad over a cell texture.
inline constexpr size_t kTextureBackgroundRuns = 512;
void set_texture_background_runs(size_t runs);

// Decoration stroke at the current font size: size / 13 rounded, at least 1.
float decoration_thickness();

}  // namespace tavik

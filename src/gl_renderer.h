// The OpenGL pane renderer: one frame of a pane is a list of textured,
// coloured quads (background, glyph, underline, strikethrough, overline, and
// the cursor last) drawn with one draw call of one program over the pane's
// glyph atlas. It draws into whatever framebuffer is bound in the current
// context; making the context current and presenting are the caller's.
// Main thread only.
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
};

// The GPU state of one pane, made at its first frame that has a snapshot.
struct PaneGpu {
  std::unordered_map<uint64_t, GlyphSlot> glyph_slots;  // (codepoint << 8 | glyph_style)
  uint32_t atlas = 0;
  uint32_t next_slot = 1;  // slot 0 is the solid tile
  uint32_t program = 0, vao = 0, vbo = 0;
  float atlas_font_size = 0;  // the metrics size the atlas was built for
  std::vector<float> vertices;  // the last frame's list, its room reused
};

// Draws one frame of the pane into the current framebuffer at the snapshot's
// viewport size. Without a snapshot (no engine yet) the frame is cleared to the
// backdrop. Sets up the pane's GPU state on first use; a failed set-up is
// logged and retried next frame.
void render_pane_frame(std::string_view pane_id, const std::optional<RenderSnapshot>& snapshot, Rgb backdrop);

// Forgets the pane's GPU state (logged when there was one). The GL objects go
// with the pane's context; with `free_gl_objects` they are deleted now, which
// needs the pane's context current (GtkGLArea's unrealize).
void dispose_pane_gpu(std::string_view pane_id, bool free_gl_objects = false);

// The pane's state, for tests and diagnostics; null before its first frame.
PaneGpu* find_pane_gpu(std::string_view pane_id);

// The pieces of a frame, in the current context.
bool setup_pane_gpu(std::string_view pane_id);
void build_pane_frame(std::string_view pane_id, const RenderSnapshot& snapshot);
uint32_t create_glyph_atlas();  // 0 on failure (logged)

// The frame's quads, in drawing order; uploads glyphs new to the atlas.
std::vector<float> frame_vertices(PaneGpu& gpu, const RenderSnapshot& snapshot);
void append_frame_vertices(PaneGpu& gpu, const RenderSnapshot& snapshot, std::vector<float>& vertices);

struct TexRect {
  float u0, v0, u1, v1;
};
inline constexpr TexRect kSolidTex{1.0f / 256, 1.0f / 256, 3.0f / 256, 3.0f / 256};

// Six vertices of 7 floats (x, y, u, v, r, g, b), two triangles.
void push_quad(std::vector<float>& vertices, float x, float y, float w, float h, const TexRect& tex, const Rgb& color);

// Decoration stroke at the current font size: size / 13 rounded, at least 1.
float decoration_thickness();

}  // namespace tavik

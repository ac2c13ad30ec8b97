#include "gl_renderer.h"

#include "sprite_font.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace tavik {
namespace {

// Corner i of the strip: x is the right edge for even i, y the bottom edge
// from i = 2 on, so its two triangles are those of the quad's two-triangle
// list (top-left, top-right, bottom-right; top-left, bottom-right,
// bottom-left), and every position and texture coordinate is one of the
// instance's own numbers, not a sum the shader works out. The viewport is
// an attribute without an array, its value the current context's own: the
// program is shared by every pane's context, and a uniform set on it in one
// context is not reliably seen by the others (Mesa skips a set whose value
// equals the program's stored one, so a pane the size another pane set last
// kept drawing at its old size).
constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec4 rect;
layout(location = 1) in vec4 tex;
layout(location = 2) in vec3 col;
layout(location = 3) in vec2 viewport;
out vec2 v_uv;
out vec3 v_col;
void main() {
    bool right = (gl_VertexID & 1) == 0;
    bool bottom = gl_VertexID >= 2;
    vec2 pos = vec2(right ? rect.x + rect.z : rect.x, bottom ? rect.y + rect.w : rect.y);
    gl_Position = vec4(pos.x / viewport.x * 2.0 - 1.0, 1.0 - pos.y / viewport.y * 2.0, 0.0, 1.0);
    v_uv = vec2(right ? tex.z : tex.x, bottom ? tex.w : tex.y);
    v_col = col;
}
)";

constexpr const char* kFragmentSource = R"(#version 330 core
in vec2 v_uv;
in vec3 v_col;
uniform sampler2D atlas;
out vec4 frag;
void main() {
    float a = texture(atlas, v_uv).r;
    if (a < 0.02) discard;
    frag = vec4(v_col, a);
}
)";

// Every cell's background from a texture of one texel a cell, for frames
// where one quad a run would be thousands: a software rasterizer sets up
// each quad on the drawing thread.
constexpr const char* kBackgroundFragmentSource = R"(#version 330 core
in vec2 v_uv;
in vec3 v_col;
uniform sampler2D cells;
out vec4 frag;
void main() {
    frag = vec4(texture(cells, v_uv).rgb, 1.0);
}
)";

std::unordered_map<std::string, PaneGpu>& pane_gpus() {
  static std::unordered_map<std::string, PaneGpu> map;
  return map;
}

std::unique_ptr<SharedGpu>& shared_slot() {
  static std::unique_ptr<SharedGpu> shared;
  return shared;
}

uint64_t frame_counter = 0;
int64_t g_raster_budget_us = kGlyphRasterBudgetUs;

// The vertex shader's viewport: never an array, so the context's current value.
constexpr GLuint kViewportAttribute = 3;

// One quad an instance, from the bound buffer, into the bound vertex array.
void set_quad_attributes() {
  constexpr GLsizei stride = sizeof(Quad);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Quad, x)));
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Quad, tex)));
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Quad, color)));
  glVertexAttribDivisor(0, 1);
  glVertexAttribDivisor(1, 1);
  glVertexAttribDivisor(2, 1);
}

void log_pane(const char* format, std::string_view pane_id) {
  std::fprintf(stderr, format, static_cast<int>(pane_id.size()), pane_id.data());
}

std::string info_log(GLuint object, bool program) {
  GLint length = 0;
  program ? glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  program ? glGetProgramInfoLog(object, length, &written, text.data())
          : glGetShaderInfoLog(object, length, &written, text.data());
  text.resize(static_cast<size_t>(std::max(written, 0)));
  return text;
}

bool attach_shader(GLuint program, GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  if (!shader) return false;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::fprintf(stderr, "[gl-renderer] shader: %s\n", info_log(shader, false).c_str());
    glDeleteShader(shader);
    return false;
  }
  glAttachShader(program, shader);
  glDeleteShader(shader);
  return true;
}

GLuint create_program(const char* fragment_source) {
  const GLuint program = glCreateProgram();
  if (!program) return 0;
  if (!attach_shader(program, GL_VERTEX_SHADER, kVertexSource) ||
      !attach_shader(program, GL_FRAGMENT_SHADER, fragment_source)) {
    glDeleteProgram(program);
    return 0;
  }
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::fprintf(stderr, "[gl-renderer] link: %s\n", info_log(program, true).c_str());
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

uint32_t whole(float v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

uint64_t slot_key(uint32_t codepoint, uint8_t style) { return (uint64_t{codepoint} << 8) | style; }

bool differs(const Rgb& a, const Rgb& b) {
  return std::fabs(a.r - b.r) >= 0.002f || std::fabs(a.g - b.g) >= 0.002f || std::fabs(a.b - b.b) >= 0.002f;
}

// The shared program and atlas, made on first use; the atlas is made again
// for a new font size and starts over once full. Null when set-up failed.
SharedGpu* ready_shared_gpu() {
  auto& shared = shared_slot();
  if (!shared) {
    auto made = std::make_unique<SharedGpu>();
    made->program = create_program(kFragmentSource);
    if (!made->program) return nullptr;
    made->background_program = create_program(kBackgroundFragmentSource);
    made->atlas = made->background_program ? create_glyph_atlas() : 0;
    if (!made->atlas) {
      glDeleteProgram(made->program);
      if (made->background_program) glDeleteProgram(made->background_program);
      return nullptr;
    }
    made->atlas_font_size = current_cell_metrics().size;
    made->atlas_uniform = glGetUniformLocation(made->program, "atlas");
    made->background_cells_uniform = glGetUniformLocation(made->background_program, "cells");
    shared = std::move(made);
    std::fprintf(stderr, "[gl-renderer] shared program and glyph atlas ready\n");
  }
  SharedGpu& s = *shared;
  const float size = current_cell_metrics().size;
  if (std::fabs(s.atlas_font_size - size) > 0.01f) {
    const GLuint atlas = create_glyph_atlas();
    if (!atlas) return nullptr;  // tried again next frame
    glDeleteTextures(1, &s.atlas);
    s.atlas = atlas;
    s.atlas_font_size = size;
    s.full = true;
  }
  if (s.full) {
    // Cells placed in an earlier frame are drawn again from their new slots.
    s.glyph_slots.clear();
    s.cluster_slots.clear();
    s.next_slot = 1;
    s.full = false;
    ++s.generation;
  }
  return &s;
}

// Texels below this coverage are discarded by the fragment shader (0.02).
constexpr uint8_t kInk = 6;

// The box of a bitmap's texels that the shader draws.
GlyphSlot ink_box(const Coverage& bitmap, uint32_t width, uint32_t height) {
  GlyphSlot box;
  uint32_t left = width, top = height, right = 0, bottom = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (bitmap[static_cast<size_t>(y) * width + x] >= kInk) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
  if (right > left) {
    box.left = static_cast<uint16_t>(left);
    box.top = static_cast<uint16_t>(top);
    box.right = static_cast<uint16_t>(right);
    box.bottom = static_cast<uint16_t>(bottom);
  }
  return box;
}

struct FrameBuild {
  SharedGpu& shared;
  std::vector<Quad>& quads;
  uint32_t cw, ch;  // whole cell pixels: the atlas tiles
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool rastered = false;  // a new glyph was made this frame
  bool deferred = false;
  bool textured_backgrounds = false;  // the backgrounds are the cell texture's, not quads
};

// A glyph new to the atlas, or a cell's cluster of several code points: its
// slot, the image copied in on first use.
const GlyphSlot* place_glyph(FrameBuild& f, const SnapshotCell& cell, std::u32string_view cluster, uint8_t style,
                             bool& complete) {
  SharedGpu& gpu = f.shared;
  const uint8_t tiles = cell.wide ? 2 : 1;
  std::u32string cluster_key;
  if (!cluster.empty()) {
    cluster_key.reserve(cluster.size() + 1);
    cluster_key.push_back(style);
    cluster_key.append(cluster);
    if (auto it = gpu.cluster_slots.find(cluster_key); it != gpu.cluster_slots.end()) return &it->second;
  }
  // A two-tile glyph never straddles two atlas rows.
  uint32_t s = gpu.next_slot;
  if (tiles == 2 && s % kAtlasColumns == kAtlasColumns - 1) ++s;
  if (s + tiles > kAtlasSlots) {
    gpu.full = true;
    complete = false;
    return nullptr;
  }
  if (cluster.empty() ? !glyph_bitmap_ready(cell.codepoint, style, tiles)
                      : !cluster_bitmap_ready(cluster, style, tiles)) {
    // Rasterizing is the slow part of a frame full of new characters.
    using namespace std::chrono;
    if (f.rastered && duration_cast<microseconds>(steady_clock::now() - f.start).count() >= g_raster_budget_us) {
      f.deferred = true;
      complete = false;
      return nullptr;
    }
    f.rastered = true;
  }
  const Coverage* bitmap =
      cluster.empty() ? glyph_bitmap(cell.codepoint, style, tiles) : cluster_bitmap(cluster, style, tiles);
  if (!bitmap) return nullptr;
  GlyphSlot placed = ink_box(*bitmap, f.cw * tiles, f.ch);
  placed.slot = s;
  placed.tiles = tiles;
  gpu.next_slot = s + tiles;
  glBindTexture(GL_TEXTURE_2D, gpu.atlas);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.cw * (s % kAtlasColumns)),
                  static_cast<GLint>(f.ch * (s / kAtlasColumns)), static_cast<GLsizei>(f.cw * tiles),
                  static_cast<GLsizei>(f.ch), GL_RED, GL_UNSIGNED_BYTE, bitmap->data());
  if (!cluster.empty()) return &gpu.cluster_slots.emplace(std::move(cluster_key), placed).first->second;
  return &gpu.glyph_slots.emplace(slot_key(cell.codepoint, style), placed).first->second;
}

// The atlas slot of a cell's glyph; null when it has none yet (no room, no
// source, or left for a later frame). A cell of several code points takes
// the image of its whole cluster.
const GlyphSlot* glyph_slot(FrameBuild& f, const RenderSnapshot& snap, const SnapshotCell& cell, bool& complete) {
  const uint8_t style = static_cast<uint8_t>((cell.bold ? 1 : 0) + (cell.italic ? 2 : 0));
  const std::u32string_view cluster = cell.cluster != 0 ? snap.cluster_of(cell) : std::u32string_view();
  if (cluster.empty())
    if (auto it = f.shared.glyph_slots.find(slot_key(cell.codepoint, style)); it != f.shared.glyph_slots.end())
      return &it->second;
  return place_glyph(f, cell, cluster, style, complete);
}

void push(std::vector<Quad>& quads, float x, float y, float w, float h, const TexRect& tex, const Rgb& color) {
  quads.push_back(Quad{x, y, w, h, tex, color});
}

// The quads of one row; false when some glyph was left out.
bool build_row(FrameBuild& f, const RenderSnapshot& snap, const std::vector<SnapshotCell>& row, float y) {
  const CellMetrics& m = current_cell_metrics();
  const float cw = m.cell_width, ch = m.cell_height, base = m.baseline;
  const float t = decoration_thickness();
  const float strike = static_cast<float>(round_to_int(base * 0.7f));
  std::vector<Quad>& q = f.quads;
  bool complete = true;
  // Backgrounds first, a run of one colour as one quad: nothing of a cell
  // is drawn over by the next cell's background (the right half of a wide
  // character is a cell of its own).
  for (size_t c = 0; c < row.size() && !f.textured_backgrounds;) {
    const Rgb& bg = row[c].background;
    size_t end = c + 1;
    if (differs(bg, snap.default_background)) {
      while (end < row.size() && row[end].background == bg) ++end;
      push(q, static_cast<float>(c) * cw, y, static_cast<float>(end - c) * cw, ch, kSolidTex, bg);
    }
    c = end;
  }
  for (size_t c = 0; c < row.size(); ++c) {
    const SnapshotCell& cell = row[c];
    const float x = static_cast<float>(c) * cw;
    Rgb fg = cell.foreground;
    if (cell.faint) fg = {fg.r * 0.55f, fg.g * 0.55f, fg.b * 0.55f};
    if (cell.invisible) continue;
    const float w = cw * (cell.wide ? 2.0f : 1.0f);
    if (cell.cluster != 0 || (cell.codepoint != 0 && cell.codepoint != 0x20)) {
      if (const GlyphSlot* placed = glyph_slot(f, snap, cell, complete)) {
        const float col = static_cast<float>(placed->slot % kAtlasColumns);
        const float arow = static_cast<float>(placed->slot / kAtlasColumns);
        if (static_cast<float>(placed->tiles) * cw == w) {
          // Texel for pixel, only the inked box: the rest of the cell would
          // be discarded pixel by pixel, which is most of a software
          // rasterizer's work on a frame of text.
          if (placed->right > placed->left) {
            const float atlas_w = static_cast<float>(kAtlasColumns * f.cw);
            const float atlas_h = static_cast<float>(kAtlasColumns * f.ch);
            const float u = col * static_cast<float>(f.cw), v = arow * static_cast<float>(f.ch);
            const TexRect tex{(u + placed->left) / atlas_w, (v + placed->top) / atlas_h, (u + placed->right) / atlas_w,
                              (v + placed->bottom) / atlas_h};
            push(q, x + placed->left, y + placed->top, static_cast<float>(placed->right - placed->left),
                 static_cast<float>(placed->bottom - placed->top), tex, fg);
          }
        } else {
          // A one-tile glyph in a wide cell is stretched over it.
          const TexRect tex{col / 64.0f, arow / 64.0f, (col + static_cast<float>(placed->tiles)) / 64.0f,
                            (arow + 1.0f) / 64.0f};
          push(q, x, y, w, ch, tex, fg);
        }
      }
    }

    const Rgb& ul = cell.underline_color ? *cell.underline_color : fg;
    const float uy = std::min(y + base + t, y + ch - t);
    switch (cell.underline) {
      case 1: push(q, x, uy, w, t, kSolidTex, ul); break;
      case 2:
        push(q, x, uy, w, t, kSolidTex, ul);
        push(q, x, std::min(uy + 2 * t, y + ch - t), w, t, kSolidTex, ul);
        break;
      case 3:
        for (int i = 0; i < 4; ++i)
          push(q, x + static_cast<float>(i) * w / 4, i % 2 == 0 ? uy - t : uy, w / 4, t, kSolidTex, ul);
        break;
      case 4: {
        const float d = std::max(w / 4, 1.0f);
        push(q, x, uy, d, t, kSolidTex, ul);
        push(q, x + w / 2, uy, d, t, kSolidTex, ul);
        break;
      }
      case 5: push(q, x, uy, 0.6f * w, t, kSolidTex, ul); break;
      default: break;
    }
    if (cell.strikethrough) push(q, x, y + strike, w, t, kSolidTex, fg);
    if (cell.overline) push(q, x, y, w, t, kSolidTex, fg);
  }
  return complete;
}

// Mixes one 64-bit word into a running hash (xxHash's round).
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v * 0xC2B2AE3D27D4EB4FULL;
  h = (h << 31) | (h >> 33);
  return h * 0x9E3779B185EBCA87ULL;
}

uint64_t rgb_bits(const Rgb& c) {
  return (uint64_t{std::bit_cast<uint32_t>(c.r)} << 32) ^ (uint64_t{std::bit_cast<uint32_t>(c.g)} << 16) ^
         std::bit_cast<uint32_t>(c.b);
}

uint64_t row_hash(const RenderSnapshot& snap, const std::vector<SnapshotCell>& row) {
  uint64_t h = mix(0x27D4EB2F165667C5ULL, row.size());
  for (const SnapshotCell& c : row) {
    const uint64_t flags = uint64_t{c.bold} | uint64_t{c.italic} << 1 | uint64_t{c.faint} << 2 |
                           uint64_t{c.invisible} << 3 | uint64_t{c.strikethrough} << 4 | uint64_t{c.overline} << 5 |
                           uint64_t{c.wide} << 6 | uint64_t{c.underline_color.has_value()} << 7 |
                           uint64_t{c.underline} << 8;
    h = mix(h, uint64_t{c.codepoint} << 32 | flags);
    if (c.cluster != 0)
      for (const char32_t ch : snap.cluster_of(c)) h = mix(h, ch);
    h = mix(h, rgb_bits(c.foreground));
    h = mix(h, rgb_bits(c.background));
    if (c.underline_color) h = mix(h, rgb_bits(*c.underline_color));
  }
  return h;
}

// What every row's quads depend on besides its cells.
uint64_t frame_key(const SharedGpu& shared, const RenderSnapshot& snap) {
  const CellMetrics& m = current_cell_metrics();
  uint64_t h = mix(shared.generation, std::bit_cast<uint32_t>(m.size));
  h = mix(h, uint64_t{std::bit_cast<uint32_t>(m.cell_width)} << 32 | std::bit_cast<uint32_t>(m.cell_height));
  h = mix(h, std::bit_cast<uint32_t>(m.baseline));
  return mix(h, rgb_bits(snap.default_background));
}

size_t g_texture_background_runs = kTextureBackgroundRuns;

// Whether this frame's backgrounds go in one quad over a cell texture: when
// their runs would be many quads and the texture's wider fill costs less
// than setting them up (a run's set-up is worth about a hundred pixels).
// Whole-pixel cells only, so that each pixel takes its cell's texel exactly.
bool textured_backgrounds(const RenderSnapshot& snap, const CellMetrics& m) {
  if (m.cell_width != std::floor(m.cell_width) || m.cell_height != std::floor(m.cell_height)) return false;
  size_t runs = 0, plain = 0;
  for (const auto& row : snap.rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      const Rgb& bg = row[c].background;
      if (!differs(bg, snap.default_background)) ++plain;
      else if (c == 0 || !(row[c - 1].background == bg)) ++runs;
    }
  }
  return runs >= g_texture_background_runs &&
         static_cast<double>(runs) * 100.0 >= static_cast<double>(plain) * m.cell_width * m.cell_height;
}

uint8_t unorm8(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

uint32_t texel(const Rgb& c) {
  return uint32_t{unorm8(c.r)} | uint32_t{unorm8(c.g)} << 8 | uint32_t{unorm8(c.b)} << 16 | 0xFF000000u;
}

// One texel a cell of the rows built: a cell in the default background
// (within the tolerance the quads allow) gets the default, as the clear
// gives it.
void fill_background_texels(PaneGpu& gpu, const RenderSnapshot& snap) {
  size_t cols = 0;
  for (size_t r = 0; r < gpu.rows.size(); ++r) cols = std::max(cols, snap.rows[r].size());
  if (cols == 0) return;
  gpu.background_cols = static_cast<uint32_t>(cols);
  gpu.background_rows = static_cast<uint32_t>(gpu.rows.size());
  const uint32_t plain = texel(snap.default_background);
  gpu.background_texels.assign(cols * gpu.rows.size(), plain);
  for (size_t r = 0; r < gpu.rows.size(); ++r) {
    const auto& row = snap.rows[r];
    for (size_t c = 0; c < row.size(); ++c)
      if (differs(row[c].background, snap.default_background)) gpu.background_texels[r * cols + c] = texel(row[c].background);
  }
}

void draw_background_texture(PaneGpu& gpu, const SharedGpu& shared) {
  const CellMetrics& m = current_cell_metrics();
  if (!gpu.background_texture) {
    glGenTextures(1, &gpu.background_texture);
    glBindTexture(GL_TEXTURE_2D, gpu.background_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  if (!gpu.background_vao) {
    glGenVertexArrays(1, &gpu.background_vao);
    glGenBuffers(1, &gpu.background_vbo);
    glBindVertexArray(gpu.background_vao);
    glBindBuffer(GL_ARRAY_BUFFER, gpu.background_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(Quad), nullptr, GL_STREAM_DRAW);
    set_quad_attributes();
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, gpu.background_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (gpu.background_texture_cols != gpu.background_cols || gpu.background_texture_rows != gpu.background_rows) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(gpu.background_cols),
                 static_cast<GLsizei>(gpu.background_rows), 0, GL_RGBA, GL_UNSIGNED_BYTE, gpu.background_texels.data());
    gpu.background_texture_cols = gpu.background_cols;
    gpu.background_texture_rows = gpu.background_rows;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(gpu.background_cols),
                    static_cast<GLsizei>(gpu.background_rows), GL_RGBA, GL_UNSIGNED_BYTE, gpu.background_texels.data());
  }
  const Quad quad{0, 0, static_cast<float>(gpu.background_cols) * m.cell_width,
                  static_cast<float>(gpu.background_rows) * m.cell_height, TexRect{0, 0, 1, 1}, Rgb{}};
  glDisable(GL_BLEND);
  glUseProgram(shared.background_program);
  if (shared.background_cells_uniform >= 0) glUniform1i(shared.background_cells_uniform, 0);
  glBindVertexArray(gpu.background_vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.background_vbo);
  glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad, &quad);
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
}

void draw_quads(PaneGpu& gpu, const SharedGpu& shared, const RenderSnapshot& snap) {
  glViewport(0, 0, static_cast<GLsizei>(snap.viewport_width), static_cast<GLsizei>(snap.viewport_height));
  glVertexAttrib2f(kViewportAttribute, snap.viewport_width, snap.viewport_height);
  glClearColor(snap.default_background.r, snap.default_background.g, snap.default_background.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (gpu.background_cols > 0) draw_background_texture(gpu, shared);
  if (gpu.quads.empty()) return;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(shared.program);
  if (shared.atlas_uniform >= 0) glUniform1i(shared.atlas_uniform, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, shared.atlas);
  glBindVertexArray(gpu.vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
  const size_t bytes = gpu.quads.size() * sizeof(Quad);
  if (bytes > gpu.vbo_bytes) {
    // Some room to spare, so a flood's frames of changing length reuse it.
    gpu.vbo_bytes = bytes + bytes / 4;
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(gpu.vbo_bytes), nullptr, GL_STREAM_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), gpu.quads.data());
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(gpu.quads.size()));
}

}  // namespace

float decoration_thickness() {
  return static_cast<float>(std::max(round_to_int(current_cell_metrics().size / 13.0f), 1));
}

void set_glyph_raster_budget_us(int64_t microseconds) { g_raster_budget_us = microseconds; }

void set_texture_background_runs(size_t runs) { g_texture_background_runs = runs; }

uint32_t create_glyph_atlas() {
  const CellMetrics& m = current_cell_metrics();
  const uint32_t cw = whole(m.cell_width), ch = whole(m.cell_height);
  const uint32_t width = kAtlasColumns * cw, height = kAtlasColumns * ch;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < ch; ++y)
    std::fill_n(image.begin() + static_cast<ptrdiff_t>(y) * width, cw, uint8_t{255});  // the solid tile

  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (!texture) {
    std::fprintf(stderr, "[gl-renderer] atlas texture: glGenTextures answered 0 (error 0x%x)\n", glGetError());
    return 0;
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RED,
               GL_UNSIGNED_BYTE, image.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

bool setup_pane_gpu(std::string_view pane_id) {
  if (!ready_shared_gpu()) {
    log_pane("[gl-renderer] program or atlas failed for pane %.*s\n", pane_id);
    return false;
  }
  PaneGpu gpu;
  glGenVertexArrays(1, &gpu.vao);
  glGenBuffers(1, &gpu.vbo);
  if (!gpu.vao || !gpu.vbo) {
    log_pane("[gl-renderer] vao/vbo alloc failed for pane %.*s\n", pane_id);
    if (gpu.vao) glDeleteVertexArrays(1, &gpu.vao);
    if (gpu.vbo) glDeleteBuffers(1, &gpu.vbo);
    return false;
  }
  // Vertex arrays are the one kind of object contexts never share.
  glBindVertexArray(gpu.vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
  set_quad_attributes();
  pane_gpus().insert_or_assign(std::string(pane_id), std::move(gpu));
  log_pane("[gl-renderer] gpu ready for pane %.*s\n", pane_id);
  return true;
}

void update_frame_quads(PaneGpu& gpu, const RenderSnapshot& snap, bool* deferred) {
  SharedGpu* shared = shared_slot().get();
  if (!shared) return;
  const CellMetrics& m = current_cell_metrics();
  const bool textured = textured_backgrounds(snap, m);
  const uint64_t key = mix(frame_key(*shared, snap), textured);
  const bool reuse = key == gpu.frame_key;
  gpu.frame_key = key;

  // The last frame's quads are read while this one is built, then freed: a
  // pane keeps one frame's list between frames, and the room of the one
  // being replaced goes to whichever pane draws next.
  const std::vector<Quad> last = std::move(gpu.quads);
  gpu.quads = {};
  // Room for a little more than the last frame (at the first, a glyph a cell
  // and a background run a row), so that the list is not grown by doubling.
  size_t room = last.size() + 64;
  if (last.empty())
    for (const auto& row : snap.rows) room += row.size() + 1;
  gpu.quads.reserve(room);
  std::vector<RowQuads> rows(snap.rows.size());
  FrameBuild f{*shared, gpu.quads, whole(m.cell_width), whole(m.cell_height)};
  f.textured_backgrounds = textured;
  for (size_t r = 0; r < snap.rows.size(); ++r) {
    const float y = static_cast<float>(r) * m.cell_height;
    if (y > snap.viewport_height) {
      rows.resize(r);
      break;
    }
    RowQuads& out = rows[r];
    out.hash = row_hash(snap, snap.rows[r]);
    out.first = static_cast<uint32_t>(gpu.quads.size());
    if (reuse && r < gpu.rows.size() && gpu.rows[r].complete && gpu.rows[r].hash == out.hash) {
      const RowQuads& was = gpu.rows[r];
      gpu.quads.insert(gpu.quads.end(), last.begin() + was.first, last.begin() + was.first + was.count);
      out.complete = true;
    } else {
      out.complete = build_row(f, snap, snap.rows[r], y);
    }
    out.count = static_cast<uint32_t>(gpu.quads.size()) - out.first;
  }
  gpu.rows = std::move(rows);
  gpu.background_cols = 0;
  gpu.background_rows = 0;
  gpu.background_texels.clear();
  if (textured) fill_background_texels(gpu, snap);
  if (snap.cursor) {
    const float x = static_cast<float>(snap.cursor->column) * m.cell_width;
    const float y = static_cast<float>(snap.cursor->row) * m.cell_height;
    const float cw = m.cell_width, ch = m.cell_height;
    if (snap.cursor_hollow) {
      const float t = decoration_thickness();
      push(gpu.quads, x, y, cw, t, kSolidTex, snap.cursor_color);
      push(gpu.quads, x, y + ch - t, cw, t, kSolidTex, snap.cursor_color);
      push(gpu.quads, x, y + t, t, ch - 2 * t, kSolidTex, snap.cursor_color);
      push(gpu.quads, x + cw - t, y + t, t, ch - 2 * t, kSolidTex, snap.cursor_color);
    } else {
      push(gpu.quads, x, y, cw, ch, kSolidTex, snap.cursor_color);
    }
  }
  // A screen of more glyphs than the atlas holds never settles: no more
  // frames are asked for then.
  if (deferred) *deferred = f.deferred && !shared->full;
}

std::vector<Quad> frame_quads(const RenderSnapshot& snap) {
  PaneGpu scratch;
  update_frame_quads(scratch, snap);
  return std::move(scratch.quads);
}

bool build_pane_frame(std::string_view pane_id, const RenderSnapshot& snap, bool* deferred) {
  PaneGpu* gpu = find_pane_gpu(pane_id);
  SharedGpu* shared = gpu ? ready_shared_gpu() : nullptr;
  if (!shared) return false;
  update_frame_quads(*gpu, snap, deferred);
  draw_quads(*gpu, *shared, snap);
  return true;
}

bool render_pane_frame(std::string_view pane_id, const std::optional<RenderSnapshot>& snapshot, Rgb backdrop) {
  ++frame_counter;
  if (frame_counter <= 5 || frame_counter % 300 == 0)
    std::fprintf(stderr, "[native-pane] gl render #%llu (%.*s)\n", static_cast<unsigned long long>(frame_counter),
                 static_cast<int>(pane_id.size()), pane_id.data());
  if (!snapshot) {
    glClearColor(backdrop.r, backdrop.g, backdrop.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return false;
  }
  if (!find_pane_gpu(pane_id) && !setup_pane_gpu(pane_id)) return false;
  bool deferred = false;
  build_pane_frame(pane_id, *snapshot, &deferred);
  return deferred;
}

PaneGpu* find_pane_gpu(std::string_view pane_id) {
  auto& map = pane_gpus();
  auto it = map.find(std::string(pane_id));
  return it == map.end() ? nullptr : &it->second;
}

SharedGpu* shared_gpu() { return shared_slot().get(); }

void dispose_pane_gpu(std::string_view pane_id, bool free_gl_objects, bool keep_shared) {
  auto& map = pane_gpus();
  if (auto it = map.find(std::string(pane_id)); it != map.end()) {
    if (free_gl_objects) {
      PaneGpu& gpu = it->second;
      glDeleteBuffers(1, &gpu.vbo);
      glDeleteVertexArrays(1, &gpu.vao);
      if (gpu.background_vao) {
        glDeleteBuffers(1, &gpu.background_vbo);
        glDeleteVertexArrays(1, &gpu.background_vao);
      }
      if (gpu.background_texture) glDeleteTextures(1, &gpu.background_texture);
    }
    map.erase(it);
    log_pane("[gl-renderer] disposed gpu for pane %.*s\n", pane_id);
  }
  // A pane that was not drawn (one hidden) may still be the last.
  if (!map.empty() || keep_shared) return;
  // Without a context of the display at hand the shared objects are left to
  // it rather than kept under names another context may not know.
  if (auto& shared = shared_slot(); shared) {
    if (free_gl_objects) {
      glDeleteTextures(1, &shared->atlas);
      glDeleteProgram(shared->program);
      glDeleteProgram(shared->background_program);
    }
    shared.reset();
  }
}

}  // namespace tavik

/*
 * Turns a pane's snapshot into a vertex list and draws it with OpenGL. render_pane_frame is the
 * way in: it clears when there is no snapshot, otherwise it finds or creates the pane's PaneGpu
 * and hands over to build_pane_frame. That rebuilds the atlas when the font size has changed,
 * fills the vertex list, uploads it and draws. Building the list also copies new glyphs into the
 * atlas texture, so it needs the pane's context current and the atlas in place. The state lives in
 * one map keyed by pane id until dispose_pane_gpu erases it.
 */
#include "gl_renderer.h"

#include "sprite_font.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

namespace tavik {
namespace {

// Positions arrive in pixels from the top left corner and y is flipped for OpenGL. In a viewport
// 800 wide, x = 200 becomes 200 / 800 * 2 - 1 = -0.5, and y = 0 becomes 1, the top edge.
constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec3 col;
uniform vec2 viewport;
out vec2 v_uv;
out vec3 v_col;
void main() {
    gl_Position = vec4(pos.x / viewport.x * 2.0 - 1.0, 1.0 - pos.y / viewport.y * 2.0, 0.0, 1.0);
    v_uv = uv;
    v_col = col;
}
)";

// The atlas holds coverage in its red channel, used here as alpha. Nearly empty texels are
// discarded, so the background already drawn under a glyph stays as it is.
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

// An unordered_map does not move its elements when it grows, so a PaneGpu pointer stays valid
// until that pane's entry is erased.
std::unordered_map<std::string, PaneGpu>& pane_gpus() {
  static std::unordered_map<std::string, PaneGpu> map;
  return map;
}

uint64_t frame_counter = 0;

// The format must hold exactly one "%.*s": the id is a view without a terminating zero, so its
// length goes along.
void log_pane(const char* format, std::string_view pane_id) {
  std::fprintf(stderr, format, static_cast<int>(pane_id.size()), pane_id.data());
}

// The buffer has at least one byte even for an empty log. The written count leaves out the
// terminating zero, so the resize drops it from the text.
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
  // An attached shader is only marked for deletion here; it lives on until the program lets go of
  // it, so deleting the program later frees it too.
  glDeleteShader(shader);
  return true;
}

GLuint create_program() {
  const GLuint program = glCreateProgram();
  if (!program) return 0;
  if (!attach_shader(program, GL_VERTEX_SHADER, kVertexSource) ||
      !attach_shader(program, GL_FRAGMENT_SHADER, kFragmentSource)) {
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

// Cuts the fraction off, so 9.6 gives 9; negative values and NaN give 0, which keeps the cast
// defined.
uint32_t whole(float v) { return v > 0 ? static_cast<uint32_t>(v) : 0; }

// The codepoint is widened before the shift so no bit is lost. Bold "A" (0x41, style 1) gets the
// key 0x4101.
uint64_t slot_key(uint32_t codepoint, uint8_t style) { return (uint64_t{codepoint} << 8) | style; }

// The tolerance is below one step of an 8-bit channel (1 / 255, about 0.0039), so colours one step
// apart still count as different.
bool differs(const Rgb& a, const Rgb& b) {
  return std::fabs(a.r - b.r) >= 0.002f || std::fabs(a.g - b.g) >= 0.002f || std::fabs(a.b - b.b) >= 0.002f;
}

// The glyph quad of a cell, its image copied into the atlas on first use.
void push_glyph(PaneGpu& gpu, std::vector<float>& vertices, const SnapshotCell& cell, float x, float y, float w,
                float ch_px, uint32_t cw, uint32_t ch, const Rgb& fg) {
  // Bold adds 1 and italic 2, so the style runs from 0 to 3 and fits the low byte of the slot key.
  const uint8_t style = static_cast<uint8_t>((cell.bold ? 1 : 0) + (cell.italic ? 2 : 0));
  const uint8_t tiles = cell.wide ? 2 : 1;
  GlyphSlot placed;
  if (auto it = gpu.glyph_slots.find(slot_key(cell.codepoint, style)); it != gpu.glyph_slots.end()) {
    placed = it->second;
  } else {
    // A two-tile glyph never straddles two atlas rows.
    if (tiles == 2 && gpu.next_slot % kAtlasColumns == kAtlasColumns - 1) ++gpu.next_slot;
    // For a wide glyph with next_slot at 63, the line above has moved on to 64, and slot 63 stays
    // empty.
    const uint32_t s = gpu.next_slot;
    if (s + tiles > kAtlasSlots) return;  // full until the next rebuild
    const Coverage* bitmap = glyph_bitmap(cell.codepoint, style, tiles);
    // Nothing is recorded for a glyph without an image, so it takes no slot and is asked for again
    // the next time it is met.
    if (!bitmap) return;
    placed = GlyphSlot{s, tiles};
    gpu.glyph_slots.emplace(slot_key(cell.codepoint, style), placed);
    gpu.next_slot += tiles;
    glBindTexture(GL_TEXTURE_2D, gpu.atlas);
    // Rows of the image are packed bytes. The default alignment of 4 would skew glyphs whose row
    // length is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Slot 130 is column 130 % 64 = 2 and row 130 / 64 = 2, so its image goes to pixel (2 * cw, 2
    // * ch). The bitmap must hold cw * tiles by ch bytes.
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(cw * (s % kAtlasColumns)),
                    static_cast<GLint>(ch * (s / kAtlasColumns)), static_cast<GLsizei>(cw * tiles),
                    static_cast<GLsizei>(ch), GL_RED, GL_UNSIGNED_BYTE, bitmap->data());
  }
  const float col = static_cast<float>(placed.slot % kAtlasColumns);
  const float row = static_cast<float>(placed.slot / kAtlasColumns);
  // Dividing by 64 works for both axes because the atlas is 64 cells wide and 64 high. A wide
  // glyph in slot 130 spans u from 2/64 to 4/64.
  const TexRect tex{col / 64.0f, row / 64.0f, (col + static_cast<float>(placed.tiles)) / 64.0f, (row + 1.0f) / 64.0f};
  push_quad(vertices, x, y, w, ch_px, tex, fg);
}

}  // namespace

float decoration_thickness() {
  return static_cast<float>(std::max(round_to_int(current_cell_metrics().size / 13.0f), 1));
}

void push_quad(std::vector<float>& v, float x, float y, float w, float h, const TexRect& t, const Rgb& c) {
  const float l = x, r = x + w, top = y, b = y + h;
  // Both triangles share the diagonal from top left to bottom right. The order of the seven floats
  // must match the attribute offsets in setup_pane_gpu.
  const float quad[6 * 7] = {l, top, t.u0, t.v0, c.r, c.g, c.b, r, top, t.u1, t.v0, c.r, c.g, c.b,
                             r, b,   t.u1, t.v1, c.r, c.g, c.b, l, top, t.u0, t.v0, c.r, c.g, c.b,
                             r, b,   t.u1, t.v1, c.r, c.g, c.b, l, b,   t.u0, t.v1, c.r, c.g, c.b};
  v.insert(v.end(), std::begin(quad), std::end(quad));
}

uint32_t create_glyph_atlas() {
  const CellMetrics& m = current_cell_metrics();
  const uint32_t cw = whole(m.cell_width), ch = whole(m.cell_height);
  const uint32_t width = kAtlasColumns * cw, height = kAtlasColumns * ch;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height, 0);
  // Slot 0 is filled with full coverage, so plain rectangles go through the same shader as glyphs.
  // kSolidTex covers 1/256 to 3/256, well inside this tile, which ends at 4/256.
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
  // Nearest sampling keeps texels of neighbouring tiles from being mixed into a glyph's edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

// The entry is stored only once every GL object exists; a failure deletes what was made and leaves
// the map alone, so the next frame can try again.
bool setup_pane_gpu(std::string_view pane_id) {
  PaneGpu gpu;
  gpu.program = create_program();
  if (!gpu.program) {
    log_pane("[gl-renderer] program link failed for pane %.*s\n", pane_id);
    return false;
  }
  gpu.atlas = create_glyph_atlas();
  if (!gpu.atlas) {
    glDeleteProgram(gpu.program);
    return false;
  }
  glGenVertexArrays(1, &gpu.vao);
  glGenBuffers(1, &gpu.vbo);
  if (!gpu.vao || !gpu.vbo) {
    log_pane("[gl-renderer] vao/vbo alloc failed for pane %.*s\n", pane_id);
    glDeleteProgram(gpu.program);
    glDeleteTextures(1, &gpu.atlas);
    if (gpu.vao) glDeleteVertexArrays(1, &gpu.vao);
    if (gpu.vbo) glDeleteBuffers(1, &gpu.vbo);
    return false;
  }
  // The vertex array remembers the buffer and layout set below, so a later frame only has to bind
  // it.
  glBindVertexArray(gpu.vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
  // A vertex takes 28 bytes: position at 0, texture coordinates at 8, colour at 16.
  constexpr GLsizei stride = 7 * sizeof(float);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(8));
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(16));
  gpu.atlas_font_size = current_cell_metrics().size;
  // Replacing an existing entry would drop its GL names without deleting the objects;
  // render_pane_frame calls this only when the pane has none.
  pane_gpus().insert_or_assign(std::string(pane_id), std::move(gpu));
  log_pane("[gl-renderer] gpu ready for pane %.*s\n", pane_id);
  return true;
}

std::vector<float> frame_vertices(PaneGpu& gpu, const RenderSnapshot& snap) {
  std::vector<float> vertices;
  vertices.reserve(8192);
  append_frame_vertices(gpu, snap, vertices);
  return vertices;
}

// Quads are appended back to front, since there is no depth test to sort them: whatever comes
// later in the list covers what came before.
void append_frame_vertices(PaneGpu& gpu, const RenderSnapshot& snap, std::vector<float>& vertices) {
  const CellMetrics& m = current_cell_metrics();
  const uint32_t cwi = whole(m.cell_width), chi = whole(m.cell_height);
  const float cw = m.cell_width, ch = m.cell_height, base = m.baseline;
  const float t = decoration_thickness();
  const float strike = static_cast<float>(round_to_int(base * 0.7f));

  // This quad must stay first and must always be there: build_pane_frame skips the first six
  // vertices when drawing.
  push_quad(vertices, 0, 0, snap.viewport_width, snap.viewport_height, kSolidTex, snap.default_background);
  for (size_t r = 0; r < snap.rows.size(); ++r) {
    const float y = static_cast<float>(r) * ch;
    if (y > snap.viewport_height) break;
    const auto& row = snap.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      const SnapshotCell& cell = row[c];
      const float x = static_cast<float>(c) * cw;
      // A cell in the default colour needs no quad, as the full-frame background already shows
      // there.
      if (differs(cell.background, snap.default_background))
        push_quad(vertices, x, y, cw, ch, kSolidTex, cell.background);
      Rgb fg = cell.foreground;
      if (cell.faint) fg = {fg.r * 0.55f, fg.g * 0.55f, fg.b * 0.55f};
      // An invisible cell keeps its background but gets neither glyph nor decorations.
      if (cell.invisible) continue;
      const float w = cw * (cell.wide ? 2.0f : 1.0f);
      if (cell.codepoint != 0 && cell.codepoint != 0x20) push_glyph(gpu, vertices, cell, x, y, w, ch, cwi, chi, fg);

      const Rgb& ul = cell.underline_color ? *cell.underline_color : fg;
      // One stroke below the baseline, held inside the cell. With ch = 20, base = 16 and t = 1 the
      // line is at y + 17, and the second line of a double underline at y + 19. With base = 18
      // both land on y + 19 and merge.
      const float uy = std::min(y + base + t, y + ch - t);
      switch (cell.underline) {
        case 1: push_quad(vertices, x, uy, w, t, kSolidTex, ul); break;
        case 2:
          push_quad(vertices, x, uy, w, t, kSolidTex, ul);
          push_quad(vertices, x, std::min(uy + 2 * t, y + ch - t), w, t, kSolidTex, ul);
          break;
        // Four quarter-width pieces alternate between one stroke higher and the normal line, which
        // gives a stepped wave.
        case 3:
          for (int i = 0; i < 4; ++i)
            push_quad(vertices, x + static_cast<float>(i) * w / 4, i % 2 == 0 ? uy - t : uy, w / 4, t, kSolidTex, ul);
          break;
        // Two dots per cell, a quarter of the width each but at least one pixel: for w = 8 they
        // are 2 wide, at x and x + 4.
        case 4: {
          const float d = std::max(w / 4, 1.0f);
          push_quad(vertices, x, uy, d, t, kSolidTex, ul);
          push_quad(vertices, x + w / 2, uy, d, t, kSolidTex, ul);
          break;
        }
        case 5: push_quad(vertices, x, uy, 0.6f * w, t, kSolidTex, ul); break;
        default: break;
      }
      if (cell.strikethrough) push_quad(vertices, x, y + strike, w, t, kSolidTex, fg);
      if (cell.overline) push_quad(vertices, x, y, w, t, kSolidTex, fg);
    }
  }
  // The cursor quad is opaque and comes last, so it hides the glyph beneath it.
  if (snap.cursor) {
    push_quad(vertices, static_cast<float>(snap.cursor->column) * cw, static_cast<float>(snap.cursor->row) * ch, cw, ch,
              kSolidTex, snap.cursor_color);
  }
}

void build_pane_frame(std::string_view pane_id, const RenderSnapshot& snap) {
  PaneGpu* found = find_pane_gpu(pane_id);
  if (!found) return;
  PaneGpu& gpu = *found;
  const float size = current_cell_metrics().size;
  // Slots are measured in cells of the old size, so a new size needs a new texture and an empty
  // slot table together. If creation fails, the recorded size stays old, which brings the next
  // frame back here; deleting texture 0 is then ignored by OpenGL.
  if (std::fabs(gpu.atlas_font_size - size) > 0.01f) {
    glDeleteTextures(1, &gpu.atlas);
    gpu.atlas = create_glyph_atlas();
    if (!gpu.atlas) return;  // tried again next frame
    gpu.glyph_slots.clear();
    gpu.next_slot = 1;
    gpu.atlas_font_size = size;
  }
  // The list is kept from frame to frame: a full screen is megabytes.
  std::vector<float>& vertices = gpu.vertices;
  // Clearing keeps the capacity. The list is filled before the draw because this step also uploads
  // the glyphs the draw samples.
  vertices.clear();
  append_frame_vertices(gpu, snap, vertices);

  glViewport(0, 0, static_cast<GLsizei>(snap.viewport_width), static_cast<GLsizei>(snap.viewport_height));
  glClearColor(snap.default_background.r, snap.default_background.g, snap.default_background.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(gpu.program);
  // The location is -1 when the linked program has no such active uniform.
  if (const GLint loc = glGetUniformLocation(gpu.program, "viewport"); loc >= 0)
    glUniform2f(loc, snap.viewport_width, snap.viewport_height);
  if (const GLint loc = glGetUniformLocation(gpu.program, "atlas"); loc >= 0) glUniform1i(loc, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, gpu.atlas);
  glBindVertexArray(gpu.vao);
  glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
               GL_STREAM_DRAW);
  // The first quad is the full-frame background, which the clear has already
  // put there pixel for pixel (solid tile, alpha 1): blending it again would
  // only double the fill work of a software rasterizer.
  constexpr size_t kQuadFloats = 6 * 7;
  // With the background and two more quads the list has 126 floats, so (126 - 42) / 7 = 12
  // vertices are drawn, starting at vertex 6.
  if (vertices.size() > kQuadFloats)
    glDrawArrays(GL_TRIANGLES, 6, static_cast<GLsizei>((vertices.size() - kQuadFloats) / 7));
}

void render_pane_frame(std::string_view pane_id, const std::optional<RenderSnapshot>& snapshot, Rgb backdrop) {
  // The counter is shared by all panes; the first five frames and then every 300th are logged.
  ++frame_counter;
  if (frame_counter <= 5 || frame_counter % 300 == 0)
    std::fprintf(stderr, "[native-pane] gl render #%llu (%.*s)\n", static_cast<unsigned long long>(frame_counter),
                 static_cast<int>(pane_id.size()), pane_id.data());
  if (!snapshot) {
    glClearColor(backdrop.r, backdrop.g, backdrop.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  if (!find_pane_gpu(pane_id) && !setup_pane_gpu(pane_id)) return;
  build_pane_frame(pane_id, *snapshot);
}

PaneGpu* find_pane_gpu(std::string_view pane_id) {
  auto& map = pane_gpus();
  auto it = map.find(std::string(pane_id));
  return it == map.end() ? nullptr : &it->second;
}

// Without free_gl_objects only the bookkeeping goes, so no context needs to be current. An unknown
// pane is ignored.
void dispose_pane_gpu(std::string_view pane_id, bool free_gl_objects) {
  auto& map = pane_gpus();
  auto it = map.find(std::string(pane_id));
  if (it == map.end()) return;
  if (free_gl_objects) {
    PaneGpu& gpu = it->second;
    glDeleteTextures(1, &gpu.atlas);
    glDeleteBuffers(1, &gpu.vbo);
    glDeleteVertexArrays(1, &gpu.vao);
    glDeleteProgram(gpu.program);
  }
  map.erase(it);
  log_pane("[gl-renderer] disposed gpu for pane %.*s\n", pane_id);
}

}  // namespace tavik

// Glyphs we draw ourselves instead of taking them from a font: box drawing,
// block elements, braille and the Powerline separators. Fonts rarely make these
// meet exactly at the cell edges; drawn here, neighbouring cells join without
// gaps. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavik {

// width × height bytes, row-major, top row first; 0 no ink, 255 full ink.
using Coverage = std::vector<uint8_t>;

// The coverage of `codepoint` in a cell of width × height pixels, or none when
// the codepoint is not one we draw or the cell is empty. A drawn codepoint may
// still come back all zero (U+2800, or an eighth block in a tiny cell).
std::optional<Coverage> sprite_glyph(uint32_t codepoint, size_t width, size_t height);

// Writes 255 into [x0, x1) × [y0, y1), clamped to the bitmap.
void fill_rect(Coverage& bitmap, size_t width, size_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Nearest integer, halves away from zero; saturates at the int32 range and
// turns NaN into 0.
int32_t round_to_int(float value);

}  // namespace tavik

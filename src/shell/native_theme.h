// Colour texts from the page, as the native panes read them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik {

// "#rgb" or "#rrggbb" (any number of leading "#", or none), white space
// around allowed; no alpha.
std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text);

// The window background form: "#" then 3, 6 or 8 hex digits (the last pair alpha).
std::optional<std::array<uint8_t, 4>> parse_window_color(std::string_view text);

}  // namespace tavik

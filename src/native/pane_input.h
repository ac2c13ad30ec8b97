// Keys typed into a native pane: the page's keyboard code mapped to the
// terminal's key number, encoded under the terminal's current modes.
#pragma once

#include "platform/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

struct MappedKey {
  int key = 0;                  // the terminal library's key number
  uint32_t unshifted = 0;       // the key's unshifted character, 0 for none
  bool operator==(const MappedKey&) const = default;
};

// The W3C UI Events code value ("KeyA", "ArrowUp") to the library's key;
// none for a code the panes do not take. `text` is what the key types on the
// active layout (the page's key value): a Latin letter there decides the
// letter key, whatever the key's place.
std::optional<MappedKey> map_key_code(std::string_view code, std::string_view text = {});

// The page's modifier bits (1 ctrl, 2 alt, 4 meta, 8 shift) as the library's
// (1 shift, 2 ctrl, 4 alt, 8 super); the page's higher bits are ignored.
uint8_t library_mods(uint8_t page_mods);

// Main thread: the bytes the pane's terminal sends for the key now; none
// without an engine or when the encoder fails.
std::optional<std::string> encode_pane_key(const std::string& pane_id, const MappedKey& key, uint8_t page_mods,
                                           const std::optional<std::string>& text);

// Main thread: bytes typed into the pane's session, as a key's are: the
// selection ends and a scrolled-back view comes back to the bottom.
void type_into_pane(App& app, const std::string& pane_id, std::string_view bytes);

// Maps and posts the key; the main thread encodes it and writes it to the
// session as typed input. Silent about every failure.
void pane_key_event(App& app, const std::string& pane_id, std::string_view code, std::optional<std::string> text,
                    uint8_t mods);

}  // namespace tavik

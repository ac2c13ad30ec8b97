// The Unicode operations of the file services, over UTF-8 text: NFC for names
// shown to the page, the full default lower-case mapping for ordering and
// matching, White_Space trimming. ASCII text takes a fast path throughout.
#pragma once

#include <string>
#include <string_view>

namespace tavik::fs {

// NFC of UTF-8 text; outside bytes that are not UTF-8 are first decoded
// lossily (each invalid sequence becomes U+FFFD). How a file name is shown.
std::string nfc(std::string_view text);

// The full default lower-case mapping (one character may become several; a
// final capital sigma becomes final sigma).
std::string lower(std::string_view text);

// Trims Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

// Decodes valid UTF-8 into scalar values.
std::u32string code_points(std::string_view text);

}  // namespace tavik::fs

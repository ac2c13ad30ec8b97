// UTF-8 checks and lossy decoding shared by every reader of outside bytes.
#pragma once

#include <string>
#include <string_view>

namespace tavik::utf8 {

bool valid(std::string_view bytes);

// Replaces each maximal invalid subpart with U+FFFD (the WHATWG rule).
std::string lossy(std::string_view bytes);

// Length of the longest prefix of `bytes` that does not end inside a
// sequence that later bytes could still complete.
size_t complete_prefix(std::string_view bytes);

}  // namespace tavik::utf8

namespace tavik {

// Trims Unicode white space (the ASCII set plus the UTF-8 encoded spaces).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tavik

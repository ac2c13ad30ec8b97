#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace tavik::utf8 {
namespace {

// Examines the sequence at `s[i]`. Answers its length when it is valid;
// otherwise 0, with `*subpart` set to the bytes of its maximal invalid
// subpart (at least 1) and `*truncated` when the input ended inside a
// sequence that could still be completed.
size_t sequence(std::string_view s, size_t i, bool* truncated, size_t* subpart = nullptr) {
  *truncated = false;
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    if (subpart) *subpart = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      *truncated = true;
      if (subpart) *subpart = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      if (subpart) *subpart = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

bool valid(std::string_view s) {
  bool truncated;
  for (size_t i = 0; i < s.size();) {
    // Plain ASCII, the bulk of most output, eight bytes at a time.
    while (s.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == s.size()) break;
    size_t n = sequence(s, i, &truncated);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool truncated;
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are the common case.
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= s.size()) break;
    size_t subpart = 1;
    size_t n = sequence(s, i, &truncated, &subpart);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += subpart;
    }
  }
  return out;
}

size_t complete_prefix(std::string_view s) {
  // Only the last three bytes can start an unfinished sequence.
  size_t start = s.size() > 3 ? s.size() - 3 : 0;
  for (size_t i = start; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0xC0) continue;
    bool truncated;
    size_t n = sequence(s, i, &truncated);
    if (n == 0 && truncated) return i;
  }
  return s.size();
}

}  // namespace tavik::utf8

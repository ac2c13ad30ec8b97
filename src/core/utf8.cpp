#include "core/utf8.h"

#include <algorithm>
#include <array>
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

namespace {

// Validity as a state machine over byte classes: one table step a byte, no
// branch on the kind of sequence, which is what text of mostly multi-byte
// characters (CJK, emoji) spends its time on.
enum Class : uint8_t {
  kAscii, kCont8, kCont9, kContAB, kBad, kLead2, kLeadE0, kLead3, kLeadED, kLeadF0, kLead4, kLeadF4, kClasses
};
enum State : uint8_t { kAccept, kReject, kNeed1, kNeed2, kNeed3, kAfterE0, kAfterED, kAfterF0, kAfterF4, kStates };

constexpr auto kClassOf = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    c[b] = b < 0x80 ? kAscii : b < 0x90 ? kCont8 : b < 0xA0 ? kCont9 : b < 0xC0 ? kContAB : b < 0xC2 ? kBad
         : b < 0xE0 ? kLead2 : b == 0xE0 ? kLeadE0 : b == 0xED ? kLeadED : b < 0xF0 ? kLead3 : b == 0xF0 ? kLeadF0
         : b < 0xF4 ? kLead4 : b == 0xF4 ? kLeadF4 : kBad;
  }
  return c;
}();

constexpr auto kNext = [] {
  std::array<std::array<uint8_t, kClasses>, kStates> t{};
  for (auto& row : t) row.fill(kReject);
  t[kAccept][kAscii] = kAccept;
  t[kAccept][kLead2] = kNeed1;
  t[kAccept][kLeadE0] = kAfterE0;
  t[kAccept][kLead3] = kNeed2;
  t[kAccept][kLeadED] = kAfterED;
  t[kAccept][kLeadF0] = kAfterF0;
  t[kAccept][kLead4] = kNeed3;
  t[kAccept][kLeadF4] = kAfterF4;
  for (uint8_t any : {kCont8, kCont9, kContAB}) {
    t[kNeed1][any] = kAccept;
    t[kNeed2][any] = kNeed1;
    t[kNeed3][any] = kNeed2;
  }
  t[kAfterE0][kContAB] = kNeed1;  // no overlong three-byte forms
  t[kAfterED][kCont8] = t[kAfterED][kCont9] = kNeed1;  // no surrogates
  t[kAfterF0][kCont9] = t[kAfterF0][kContAB] = kNeed2;  // no overlong four-byte forms
  t[kAfterF4][kCont8] = kNeed2;  // nothing past U+10FFFF
  return t;
}();

// The same machine with a row per byte value: a state is a shift of 6 bits
// per state, and a step is one shift of the byte's row, so the next byte's
// row can be loaded before this step is done.
constexpr unsigned kStateBits = 6;
constexpr auto kRows = [] {
  std::array<uint64_t, 256> rows{};
  for (int b = 0; b < 256; ++b)
    for (unsigned state = 0; state < kStates; ++state)
      rows[b] |= uint64_t{kNext[state][kClassOf[b]] * kStateBits} << (state * kStateBits);
  return rows;
}();

}  // namespace

bool valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  uint64_t state = kAccept * kStateBits;
  size_t i = 0;
  while (i < n) {
    // Plain ASCII, the bulk of most output, eight bytes at a time.
    if (state == kAccept * kStateBits) {
      while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
      }
    }
    // A stretch of steps; the reject state is final, so it is looked for
    // once a stretch.
    const size_t end = std::min(n, i + 64);
    for (; i < end; ++i) state = (kRows[p[i]] >> state) & 63;
    if (state == kReject * kStateBits) return false;
  }
  return state == kAccept * kStateBits;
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

namespace tavik {
namespace {

// Length of a Unicode white-space character at the start (or, with `back`,
// the end) of `s`; 0 when there is none.
size_t space_at(std::string_view s, bool back) {
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = back ? s.back() : s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : kMulti) {
    if (back ? s.ends_with(m) : s.starts_with(m)) return m.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (size_t n = space_at(s, false)) s.remove_prefix(n);
  while (size_t n = space_at(s, true)) s.remove_suffix(n);
  return s;
}

}  // namespace tavik

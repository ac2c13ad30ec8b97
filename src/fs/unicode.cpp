/*
 * Applies ICU normalization, case mapping and white space tests to UTF-8 text. ASCII input to
 * nfc() and lower() skips ICU altogether, and ICU failures in nfc() fall back to the valid UTF-8
 * text it started from.
 */
#include "fs/unicode.h"

#include "core/utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tavik::fs {
namespace {

// The unsigned loop variable matters: where char is signed, bytes from 0x80 up would be negative
// and pass as ASCII.
bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string nfc(std::string_view text) {
  if (ascii(text)) return std::string(text);
  std::string valid = utf8::valid(text) ? std::string(text) : utf8::lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return valid;
  auto u = icu::UnicodeString::fromUTF8(valid);
  if (norm->isNormalized(u, status) && U_SUCCESS(status)) return valid;
  // ICU functions do nothing when handed a failed status, so an error from the check must be
  // cleared before normalizing. "e" followed by U+0301 then becomes the single character U+00E9.
  status = U_ZERO_ERROR;
  icu::UnicodeString out = norm->normalize(u, status);
  if (U_FAILURE(status)) return valid;
  return to_utf8(out);
}

std::string lower(std::string_view text) {
  if (ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound, since every code point takes at least one byte.
  out.reserve(text.size());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT yields a negative value for an ill-formed sequence, which becomes U+FFFD.
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t n = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  int32_t end = n;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    // Steps back one whole character, but not past `start`. For the bytes C2 A0 61 20, `start`
    // moves to 2 and `end` to 3, which leaves "a".
    U8_PREV(s, start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace tavik::fs

#include "core/utf8.h"

#include <gtest/gtest.h>

using namespace tavik;

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  Case cases[] = {
      {"plain", "plain"},
      {"a\xC3\xA9z", "a\xC3\xA9z"},
      {"a\xFFz", "a" + R + "z"},
      {"\xE2\x82z", R + "z"},             // truncated three-byte sequence is one subpart
      {"\xED\xA0\x80", R + R + R},        // surrogates are invalid byte by byte
      {"\xF0\x9F\xA7\xA0", "\xF0\x9F\xA7\xA0"},
      {"\xC0\xAF", R + R},
      {"x\xF0\x9F", "x" + R},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out);
}

TEST(Utf8, CompletePrefixHoldsBackOnlyAnUnfinishedTail) {
  EXPECT_EQ(utf8::complete_prefix("abc"), 3u);
  EXPECT_EQ(utf8::complete_prefix("ab\xF0\x9F\xA7"), 2u);
  EXPECT_EQ(utf8::complete_prefix("ab\xC3"), 2u);
  EXPECT_EQ(utf8::complete_prefix("ab\xFF"), 3u);      // invalid, not unfinished
  EXPECT_EQ(utf8::complete_prefix("ab\xE0\x41"), 4u);  // cannot be completed any more
  EXPECT_TRUE(utf8::valid("h\xC3\xA9"));
  EXPECT_FALSE(utf8::valid("h\xC3"));
}

// valid() runs its own state machine; lossy() walks sequence by sequence.
// They must agree on every input: a string is valid exactly when lossy
// decoding leaves it as it is.
TEST(Utf8, ValidAgreesWithLossyDecodingEverywhere) {
  auto agree = [](const std::string& s) { return utf8::valid(s) == (utf8::lossy(s) == s); };
  // Every string of one and two bytes.
  for (int a = 0; a < 256; ++a) {
    ASSERT_TRUE(agree(std::string(1, static_cast<char>(a)))) << a;
    for (int b = 0; b < 256; ++b) ASSERT_TRUE(agree({static_cast<char>(a), static_cast<char>(b)})) << a << " " << b;
  }
  // Every lead byte with the edges of each continuation range, at every
  // length a sequence can have, behind ASCII runs that the fast path skips.
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int lead = 0xC0; lead < 256; ++lead)
    for (int b : edges)
      for (int c : edges)
        for (int d : edges)
          for (size_t pad : {0, 7, 8, 63, 64, 65}) {
            const std::string head(pad, 'x');
            const std::string seq{static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                                  static_cast<char>(d)};
            for (size_t len = 1; len <= 4; ++len) ASSERT_TRUE(agree(head + seq.substr(0, len) + "y")) << lead;
          }
  // Long mixed text, valid and then broken at each place in turn.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "ab\xC3\xA9\xE4\xB8\xAD\xF0\x9F\xA7\xA0 ";
  ASSERT_TRUE(utf8::valid(text));
  for (size_t at = 0; at < text.size(); ++at) {
    std::string broken = text;
    broken[at] = '\xFF';
    ASSERT_FALSE(utf8::valid(broken)) << at;
  }
}

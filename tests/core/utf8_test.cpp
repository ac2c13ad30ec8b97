#include "util/utf8.h"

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

/*
 * Checks the Content-Length framing of language server messages in both directions. A FrameDecoder
 * keeps the bytes of an unfinished frame between calls, and each call to decode_lsp_frames returns
 * the bodies completed so far, so the tests look at the messages and at what the decoder still
 * holds. Bad or oversized input must cost only its own frame, with the next good one still found.
 */
#include "lsp/framing.h"

#include <gtest/gtest.h>

namespace tavik::lsp {
namespace {

using Messages = std::vector<std::string>;

Messages decode_all(std::string_view bytes, FrameDecoder* out = nullptr) {
  FrameDecoder d;
  auto m = decode_lsp_frames(d, bytes);
  // Hands the used decoder back so that a caller can see what was left in it.
  if (out) *out = d;
  return m;
}

TEST(DecodeLspFrames, HeaderTable) {
  struct Case {
    std::string bytes;
    Messages messages;
    std::string left;  // what stays buffered
  };
  // A header without a usable length is dropped up to and including its blank line, and reading
  // goes on behind it, which the trailing one-byte frame proves. The twenty-digit length does not
  // fit in 64 bits and is treated the same way. Incomplete frames stay buffered unchanged, header
  // included.
  const Case cases[] = {
      {"Content-Length: 2\r\n\r\n{}", {"{}"}, ""},
      {"content-LENGTH:2\r\n\r\n{}", {"{}"}, ""},                   // any letter case, no blank
      {"  Content-Length:   +2  \r\n\r\n{}", {"{}"}, ""},           // blanks around, a plus sign
      {"Content-Type: x\r\nContent-Length: 2\r\n\r\n{}", {"{}"}, ""},
      {"Content-Length: 2\r\nContent-Type: x\r\n\r\n{}", {"{}"}, ""},
      {"Content-Length: 2\r\nContent-Length: 5\r\n\r\n{}", {"{}"}, ""},  // the first counts
      {"Content-Length: 0\r\n\r\n", {""}, ""},
      {"Content-Length : 2\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},  // blank before the colon
      {"Content-Length: -2\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},
      {"Content-Length: 2x\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},
      {"Content-Length: +\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},
      {"Content-Length: 99999999999999999999\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},
      {"X-Other: 1\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},  // no length line: dropped
      {"Content-Length: 1\xFF\r\n\r\nContent-Length: 1\r\n\r\nx", {"x"}, ""},  // header not UTF-8
      {"Content-Length: 1\r\n\r\n\xFF" "Content-Length: 1\r\n\r\nx", {"x"}, ""},  // body not UTF-8
      {"Content-Length: 3\r\n\r\n\xC3\xA9!", {"\xC3\xA9!"}, ""},
      {"Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb", {"a", "b"}, ""},
      {"Content-Length: 5\r\n\r\nab", {}, "Content-Length: 5\r\n\r\nab"},  // body incomplete
      {"Content-Length: 5", {}, "Content-Length: 5"},                        // no separator yet
      {"\r\n\r", {}, "\r\n\r"},                                              // 3 bytes: not inspected
  };
  for (const auto& c : cases) {
    FrameDecoder d;
    EXPECT_EQ(decode_all(c.bytes, &d), c.messages) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.buffer, c.left) << ::testing::PrintToString(c.bytes);
  }
}

TEST(DecodeLspFrames, SplitAtEveryByte) {
  const std::string stream = "Content-Length: 7\r\n\r\n{\"a\":1}content-length: 2\r\nX: y\r\n\r\n[]";
  // The cuts run from 0 to the full size, so either half may be empty, and they also fall inside
  // the separator and the bodies.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameDecoder d;
    Messages got = decode_lsp_frames(d, std::string_view(stream).substr(0, cut));
    for (auto& m : decode_lsp_frames(d, std::string_view(stream).substr(cut))) got.push_back(m);
    EXPECT_EQ(got, (Messages{"{\"a\":1}", "[]"})) << "cut at " << cut;
    EXPECT_TRUE(d.buffer.empty());
  }
  // One byte at a time.
  FrameDecoder d;
  Messages got;
  for (char c : stream)
    for (auto& m : decode_lsp_frames(d, std::string_view(&c, 1))) got.push_back(m);
  EXPECT_EQ(got, (Messages{"{\"a\":1}", "[]"}));
}

TEST(DecodeLspFrames, OversizedBodiesAndEndlessHeadersAreNotHeld) {
  FrameDecoder d;
  std::string header = "Content-Length: " + std::to_string(kMaxBody + 10) + "\r\n\r\n";
  EXPECT_TRUE(decode_lsp_frames(d, header + "abc").empty());
  EXPECT_TRUE(d.buffer.empty());
  // The header announced kMaxBody + 10 bytes and three came with it, so kMaxBody + 7 are still to
  // be skipped.
  EXPECT_EQ(d.discard, kMaxBody + 7);
  std::string chunk(1 << 20, 'x');
  for (uint64_t left = d.discard; left > chunk.size(); left -= chunk.size()) decode_lsp_frames(d, chunk);
  // Exactly the remaining bytes: one more or fewer and the next header would be read from the
  // wrong place.
  std::string tail(static_cast<size_t>(d.discard), 'y');
  EXPECT_EQ(decode_lsp_frames(d, tail + "Content-Length: 2\r\n\r\nok"), Messages{"ok"});
  // A refused body counts once, however many chunks it arrives in.
  EXPECT_EQ(d.refused, 1u);

  FrameDecoder e;
  decode_lsp_frames(e, std::string(kMaxHeader + 100, 'h'));
  // Up to three bytes must be kept, as they may be the start of a four-byte separator cut in two.
  EXPECT_LE(e.buffer.size(), 3u);
  EXPECT_EQ(decode_lsp_frames(e, "\r\n\r\nContent-Length: 1\r\n\r\nz"), Messages{"z"});
  EXPECT_EQ(e.refused, 2u);  // the endless header, then its end without a length
}

TEST(EncodeLspFrame, DeclaresUtf8ByteLength) {
  EXPECT_EQ(encode_lsp_frame("{}"), "Content-Length: 2\r\n\r\n{}");
  // One letter but two bytes: the length counts bytes, not characters.
  EXPECT_EQ(encode_lsp_frame("\xC3\xA9"), "Content-Length: 2\r\n\r\n\xC3\xA9");
  FrameDecoder d;
  EXPECT_EQ(decode_lsp_frames(d, encode_lsp_frame("h\xC3\xA9llo")), Messages{"h\xC3\xA9llo"});
}

}  // namespace
}  // namespace tavik::lsp

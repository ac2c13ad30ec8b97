// The base framing of the Language Server Protocol: "Content-Length: n",
// CR LF CR LF, then n bytes of UTF-8. The native side never looks inside a
// message; it only cuts the stream into bodies and frames what it sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::lsp {

// A server may not make us hold more than this: a longer body is skipped as
// it arrives, and a header that never ends is dropped.
inline constexpr uint64_t kMaxBody = 64u << 20;
inline constexpr size_t kMaxHeader = 64u << 10;

// Per server: the bytes received and not yet cut into messages.
struct FrameDecoder {
  std::string buffer;
  uint64_t discard = 0;  // bytes of an oversized body still to skip
  uint64_t refused = 0;  // frames dropped so far: a server that sends one is broken
};

// Appends the bytes and answers every message completed by them, in order.
// Frames without a valid "content-length" line, oversized ones, endless
// headers and bodies that are not UTF-8 are dropped and counted in
// `refused`; decoding goes on after them.
std::vector<std::string> decode_lsp_frames(FrameDecoder& decoder, std::string_view bytes);

std::string encode_lsp_frame(std::string_view message);

}  // namespace tavik::lsp

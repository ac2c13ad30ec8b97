/*
 * Cuts a byte stream into message bodies and puts the length header before outgoing ones. A decode
 * call first spends the skip count an oversized body left behind, then appends the remaining bytes
 * to the buffer and takes header, length and body in turn. An unfinished frame stays buffered for
 * the next call, so a decoder must be fed one stream's bytes in order.
 */
#include "lsp/framing.h"

#include "core/utf8.h"

#include <optional>

namespace tavik::lsp {
namespace {

constexpr std::string_view kSeparator = "\r\n\r\n";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The body length the header declares: the first "content-length:" line
// decides. None for a header without one or with a bad value.
std::optional<uint64_t> content_length(std::string_view header) {
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t end = header.find("\r\n", pos);
    std::string_view line = trim(header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    pos = end == std::string_view::npos ? header.size() + 1 : end + 2;
    constexpr std::string_view kName = "content-length:";
    if (line.size() < kName.size()) continue;
    bool named = true;
    for (size_t i = 0; i < kName.size() && named; ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      named = c == kName[i];
    }
    if (!named) continue;
    std::string_view value = trim(line.substr(kName.size()));
    // One plus sign is accepted, so "+12" gives 12, while "++12" fails at the digit check.
    if (!value.empty() && value[0] == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      uint64_t d = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, as n * 10 + d would wrap: with n at 1844674407370955161, a next
      // digit of 5 still fits and 6 is refused.
      if (n > (UINT64_MAX - d) / 10) return std::nullopt;
      n = n * 10 + d;
    }
    return n;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> decode_lsp_frames(FrameDecoder& d, std::string_view bytes) {
  std::vector<std::string> messages;
  if (d.discard > 0) {
    size_t skip = static_cast<size_t>(std::min<uint64_t>(d.discard, bytes.size()));
    d.discard -= skip;
    bytes.remove_prefix(skip);
  }
  d.buffer.append(bytes);
  size_t start = 0;  // consumed bytes, removed once at the end
  while (d.buffer.size() - start >= 4) {
    std::string_view rest(d.buffer.data() + start, d.buffer.size() - start);
    size_t sep = rest.find(kSeparator);
    if (sep == std::string_view::npos) {
      // A header that never ends: keep only what could still start a separator.
      if (rest.size() > kMaxHeader) {
        // A separator may be split between reads, so its first three bytes could already be here.
        start = d.buffer.size() - 3;
        ++d.refused;
      }
      break;
    }
    std::string_view header = rest.substr(0, sep);
    size_t body_at = sep + kSeparator.size();
    std::optional<uint64_t> length;
    if (utf8::valid(header)) length = content_length(header);
    if (!length) {
      // Without a length the body's end is unknown: only the header is dropped, and what follows
      // is searched as a new header.
      start += body_at;
      ++d.refused;
      continue;
    }
    if (*length > kMaxBody) {
      ++d.refused;
      // Skip the body without holding it.
      uint64_t have = rest.size() - body_at;
      if (have >= *length) {
        start += body_at + static_cast<size_t>(*length);
        continue;
      }
      // With a declared length of 70000000 and 1000 body bytes here, 69999000 are left to skip.
      // The buffer empties too, so later bytes continue this body.
      d.discard = *length - have;
      start = d.buffer.size();
      break;
    }
    // Start still points at the header, which is parsed again when more bytes come.
    if (rest.size() - body_at < *length) break;
    std::string_view body = rest.substr(body_at, static_cast<size_t>(*length));
    if (utf8::valid(body))
      messages.emplace_back(body);
    else
      ++d.refused;
    start += body_at + static_cast<size_t>(*length);
  }
  d.buffer.erase(0, start);
  return messages;
}

std::string encode_lsp_frame(std::string_view message) {
  std::string frame = "Content-Length: " + std::to_string(message.size()) + "\r\n\r\n";
  frame.append(message);
  return frame;
}

}  // namespace tavik::lsp

/*
 * Recognises OSC sequences in terminal output byte by byte and turns the known reports into queued
 * entries. The parser keeps its state between reads, so a sequence may be split anywhere.
 * Completed parameters go from step through the feed handler to osc_dispatch, which queues a
 * context message or an agent signal for a later drain. The remaining functions decode parameter
 * text, folders and exit codes, and answer malformed input with a fallback value instead of an
 * error.
 */
#include "osc_tap.h"

#include "core/utf8.h"

#include <charconv>

namespace tavik {

void OscParser::begin_osc() {
  buffer_.clear();
  overflow_ = false;
}

// Splits the collected text at ';', so "633;D;0" gives "633", "D" and "0", and empty text gives
// one empty parameter. At kOscMaxParams the splitting stops and the remaining text is dropped.
void OscParser::finish_osc(bool bell) {
  params_.clear();
  ended_by_bell_ = bell;
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    if (i == buffer_.size() || buffer_[i] == ';') {
      params_.push_back(buffer_.substr(start, i - start));
      if (i == buffer_.size() || params_.size() == kOscMaxParams) break;
      start = i + 1;
    }
  }
  buffer_.clear();
}

bool OscParser::step(unsigned char b) {
  switch (state_) {
    case State::Ground:
      if (b == 0x1B) state_ = State::Escape;
      return false;
    case State::Escape:
      if (b == ']') {
        begin_osc();
        state_ = State::Osc;
      } else if (b == 0x18 || b == 0x1A) {
        state_ = State::Ground;
      } else if (b >= 0x20 && b <= 0x2F) {
        // In ESC ( B the '(' leads here and 'B' ends the sequence. A ']' in this state is likewise
        // a final byte and does not open an OSC.
        state_ = State::EscapeIntermediate;
      } else if (b >= 0x30 && b != 0x7F) {
        state_ = State::Ground;
      }
      // ESC again, other C0 controls and DEL leave the state as it is.
      return false;
    case State::EscapeIntermediate:
      if (b == 0x1B) {
        state_ = State::Escape;
      } else if (b == 0x18 || b == 0x1A || (b >= 0x30 && b != 0x7F)) {
        state_ = State::Ground;
      }
      return false;
    case State::Osc:
      if (b == 0x07) {
        state_ = State::Ground;
        if (overflow_) return false;
        finish_osc(true);
        return true;
      }
      if (b == 0x1B) {
        state_ = State::OscEscape;
      } else if (b == 0x18 || b == 0x1A) {
        state_ = State::Ground;
      } else if (b >= 0x20 && b != 0x7F && !overflow_) {
        // The bound is chosen anew for each byte, because the "52;" prefix is known only once
        // three bytes are in. Bytes from 0x80 up are kept, so UTF-8 text survives.
        size_t limit = buffer_.starts_with("52;") ? kOscClipboardLimit : kOscLimit;
        if (buffer_.size() >= limit) {
          overflow_ = true;
          // Swapping with an empty string gives the memory back, which clear() need not do. The
          // state stays Osc, so the rest of the string is swallowed up to its end and not
          // reported.
          std::string().swap(buffer_);
        } else {
          buffer_.push_back(static_cast<char>(b));
        }
      }
      return false;
    case State::OscEscape:
      if (b == '\\') {
        state_ = State::Ground;
        if (overflow_) return false;
        finish_osc(false);
        return true;
      }
      // The ESC abandoned the string and starts a sequence of its own.
      state_ = State::Escape;
      // The byte is looked at again as the one after ESC, so a ']' here opens a new OSC at once.
      // The Escape state does not recurse, so this goes one level deep.
      return step(b);
  }
  return false;
}

bool only_osc_sequences(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes.size() - i < 2 || bytes[i] != '\x1b' || bytes[i + 1] != ']') return false;
    size_t end = i + 2;
    while (end < bytes.size() && bytes[end] != '\a' && bytes[end] != '\x1b') ++end;
    // A sequence cut off by the end of the read counts as not whole, since this check keeps no
    // state between reads.
    if (end == bytes.size()) return false;
    if (bytes[end] == '\a') {
      i = end + 1;
    } else if (end + 1 < bytes.size() && bytes[end + 1] == '\\') {
      i = end + 2;
    } else {
      return false;
    }
  }
  return !bytes.empty();
}

// Undoes the split for text that contains ';' itself: the parameters "633", "E", "a", "b" joined
// from 2 give "a;b". A start past the end gives empty text.
std::string join_osc_params(const std::vector<std::string>& params, size_t from) {
  std::string out;
  for (size_t i = from; i < params.size(); ++i) {
    if (i > from) out += ';';
    out += utf8::lossy(params[i]);
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A signed decimal number with an optional sign and nothing else; 0 for any
// other text.
int64_t exit_code_of(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  // std::from_chars accepts a leading '-' but no '+'. The digits check above guarantees that text
  // is not empty here.
  if (text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside the int64_t range ends here and gives 0.
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::string osc7_folder(const std::string& text) {
  std::string_view path = text;
  if (path.starts_with("file://")) {
    std::string_view rest = path.substr(7);
    auto slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  // UTF-8 is checked after all escapes are decoded, as one character may span several of them:
  // %C3%A9 is a single letter.
  return utf8::lossy(bytes);
}

void OscTap::osc_dispatch(const std::vector<std::string>& p, bool) {
  if (p.empty()) return;
  if (p[0] == "7") {
    std::string folder = osc7_folder(join_osc_params(p, 1));
    // Repeating the same folder is ignored; a message for it would make the context thread drop
    // and renew the git subscription for nothing.
    if (folder.empty() || folder == last_cwd) return;
    last_cwd = folder;
    found_.push_back({ContextMsg::cwd(id, std::move(folder)), {}});
  } else if (p[0] == "633" && p.size() >= 2 && p[1].size() == 1) {
    if (p[1] == "E") {
      found_.push_back({ContextMsg::command_started(id, join_osc_params(p, 2)), {}});
    } else if (p[1] == "D") {
      // A report without a code, "633;D", joins to empty text and counts as exit code 0.
      found_.push_back({ContextMsg::command_finished(id, exit_code_of(join_osc_params(p, 2))), {}});
    }
  } else if (p[0] == "777" && p.size() >= 3 && p[1] == "notify" && p[2] == "tavik://agent") {
    found_.push_back({std::nullopt, join_osc_params(p, 3)});
  }
}

void OscTap::feed(OscParser& parser, std::string_view bytes) {
  parser.feed(bytes, [this](const std::vector<std::string>& params, bool bell) { osc_dispatch(params, bell); });
}

}  // namespace tavik

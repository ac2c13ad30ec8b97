#include "vt/parser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vt {

namespace {
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kParamCap = 0x7FFFFFFF / 10;

// UTF-8 sequence length by its first byte; 0 for a byte that cannot start
// printable text (controls, DEL, continuation bytes, C0, C1, F5 and up).
constexpr auto kSeqLen = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0x20; b < 0x7F; ++b) t[b] = 1;
  for (int b = 0xC2; b <= 0xDF; ++b) t[b] = 2;
  for (int b = 0xE0; b <= 0xEF; ++b) t[b] = 3;
  for (int b = 0xF0; b <= 0xF4; ++b) t[b] = 4;
  return t;
}();
constexpr uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
constexpr uint8_t kCpShift[5] = {0, 18, 12, 6, 0};
// The smallest codepoint each length may encode (overlong forms are broken).
constexpr uint32_t kMinCp[5] = {0, 0, 0x80, 0x800, 0x10000};
// Top two bits of the three bytes after the first, two bits each: the
// continuation bytes a length uses must read 10; for length 0 no value fits.
constexpr uint8_t kTailMask[5] = {0, 0, 0x03, 0x0F, 0x3F};
constexpr uint8_t kTailWant[5] = {0xFF, 0, 0x02, 0x0A, 0x2A};

// The first byte from `p` on that is not printable ASCII, or `end`. Runs
// between escape sequences are of any length: a block at a time, with no
// branch per byte.
inline const uint8_t* ascii_end(const uint8_t* p, const uint8_t* end) {
#ifdef __SSE2__
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Below 0x20 as signed bytes: the controls and every byte from 0x80 up.
    __m128i other = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    if (int m = _mm_movemask_epi8(other)) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    // A high bit set, DEL (0x7F + 1 sets it), or a byte below 0x20.
    if (((w | (w + kOnes)) & kHigh) || ((w - 0x20 * kOnes) & ~w & kHigh)) break;
    p += 8;
  }
  while (p < end && *p >= 0x20 && *p < 0x7F) ++p;
  return p;
}

// Bit i of `seps` and `colons` for byte i of the parameter bytes at `q`
// (digits, ';' and ':'), and their length: the byte at `len` is the first
// of another kind. False when they run past 31 bytes or near the end of the
// write, where the 8-byte reads below would cross it.
inline bool param_masks(const uint8_t* q, const uint8_t* end, size_t& len, uint32_t& seps, uint32_t& colons) {
  if (end - q < 40) return false;
#ifdef __SSE2__
  // Sixteen bytes at a time; most sequences end in the first sixteen.
  uint32_t digit = 0, semi = 0, colon = 0;
  for (int half = 0; half < 2; ++half) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * half));
    // Bytes 0x30 to 0x39, as signed, are above 0x2F and below 0x3A.
    __m128i d = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x2F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x3A)));
    auto sm = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))));
    auto cm = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    auto dm = static_cast<uint32_t>(_mm_movemask_epi8(d));
    int shift = 16 * half;
    digit |= dm << shift;
    semi |= sm << shift;
    colon |= cm << shift;
    if ((dm | sm | cm) != 0xFFFF) break;
  }
#else
  uint32_t digit = 0, semi = 0, colon = 0;
  for (int i = 0; i < 32; ++i) {
    digit |= uint32_t{q[i] >= '0' && q[i] <= '9'} << i;
    semi |= uint32_t{q[i] == ';'} << i;
    colon |= uint32_t{q[i] == ':'} << i;
  }
#endif
  uint32_t other = ~(digit | semi | colon);
  if (!other) return false;
  len = static_cast<size_t>(__builtin_ctz(other));
  uint32_t below = (1u << len) - 1;
  seps = (semi | colon) & below;
  colons = colon & below;
  return true;
}

// The value of the first `n` (below 8) bytes of `w`, all digits: pairs,
// then fours, then the whole, each step a multiply.
inline uint32_t digits_value(uint64_t w, int n) {
  if (n <= 3) {
    // Most parameters: the same in one word.
    uint32_t x = (static_cast<uint32_t>(w) & 0x0F0F0F0Fu) << (24 - 8 * n) << 8;
    x = x * 10 + (x >> 8);
    return (x & 0xFF) * 100 + ((x >> 16) & 0xFF);
  }
  uint64_t d = (w & 0x0F0F0F0F0F0F0F0Full) << (56 - 8 * n) << 8;  // leading zeros in front; none is 0
  d = d * 10 + (d >> 8);
  d = ((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
  return static_cast<uint32_t>(d);
}
}  // namespace

void Parser::reset() {
  state_ = State::Ground;
  string_esc_ = false;
  utf8_need_ = 0;
  ncps_ = 0;
  clear_seq();
  str_.clear();
}

void Parser::flush_print() {
  if (ncps_) {
    sink_.print(cps_, ncps_);
    ncps_ = 0;
  }
}


void Parser::clear_seq() {
  params_.count = 0;
  params_.sub_mask = 0;
  params_.empty_mask = 0;
  cur_ = 0;
  cur_written_ = false;
  im_ = Intermediates{};
}

void Parser::finish_param() {
  if (params_.count < Params::kMax) {
    params_.value[params_.count] = cur_;
    if (!cur_written_) params_.empty_mask |= 1u << params_.count;
    ++params_.count;
  }
  cur_ = 0;
  cur_written_ = false;
}

void Parser::param_byte(uint8_t c) {
  if (c >= '0' && c <= '9') {
    cur_ = cur_ >= kParamCap ? 0x7FFFFFFF : cur_ * 10 + (c - '0');
    cur_written_ = true;
  } else if (c == ';' || c == ':') {
    if (c == ':' && params_.count < Params::kMax) params_.sub_mask |= 1u << params_.count;
    finish_param();
  }
}

void Parser::collect(uint8_t c) {
  if (im_.count < 2) im_.chars[im_.count++] = static_cast<char>(c);
  else im_.overflow = true;
}

size_t Parser::osc_limit() const {
  return str_.size() >= 3 && str_.compare(0, 3, "52;") == 0 ? kClipboardLimit : kOscLimit;
}

void Parser::string_end(bool bel) {
  if (state_ == State::OscString) {
    if (!str_overflow_) sink_.osc_dispatch(str_, bel);
  } else if (state_ == State::DcsPassthrough) {
    if (!str_overflow_) sink_.dcs_dispatch(params_, im_, dcs_final_, str_);
  }
  str_.clear();
  str_overflow_ = false;
  state_ = State::Ground;
}

void Parser::control(uint8_t c) {
  switch (c) {
    case 0x18:
    case 0x1A:
      state_ = State::Ground;
      return;
    case 0x1B:
      state_ = State::Escape;
      clear_seq();
      return;
    default:
      sink_.execute(c);
  }
}

void Parser::ground_bytes(const uint8_t*& p, const uint8_t* end) {
  while (p < end) {
    uint8_t c = *p;
    if (c >= 0x20 && c < 0x7F) {
      if (utf8_need_) {
        utf8_need_ = 0;
        push_cp(kReplacement);
      }
      const uint8_t* run = p;
      p = ascii_end(p + 1, end);
      size_t n = static_cast<size_t>(p - run);
      if (ncps_ && n < 16) {
        // A few ASCII characters amid other text stay in the same batch.
        for (size_t i = 0; i < n; ++i) push_cp(run[i]);
        continue;
      }
      flush_print();
      sink_.print_ascii(run, n);
      continue;
    }
    if (c >= 0x80) {
      if (!utf8_need_) {
        // A run of whole sequences, decoded without a branch on their length:
        // mixed text has no pattern for the predictor to learn. Anything
        // unusual (a control, a broken or cut sequence, eight plain ASCII
        // characters in a row) leaves the loop for the exact paths below.
        const uint8_t* q = p;
        size_t k = ncps_;
        while (end - q >= 8) {
          uint32_t b0 = q[0], b1 = q[1], b2 = q[2], b3 = q[3];
          uint32_t len = kSeqLen[b0];
          uint32_t cp = ((b0 & kLeadMask[len]) << 18 | (b1 & 0x3Fu) << 12 | (b2 & 0x3Fu) << 6 | (b3 & 0x3Fu)) >> kCpShift[len];
          uint32_t tails = (b1 >> 6) | (b2 >> 6) << 2 | (b3 >> 6) << 4;
          uint64_t next8;
          std::memcpy(&next8, q, 8);
          bool bad = ((tails & kTailMask[len]) != kTailWant[len]) | (cp < kMinCp[len]) | (cp - 0xD800u < 0x800u) |
                     (cp > 0x10FFFFu) | ((next8 & 0x8080808080808080ull) == 0);
          if (bad) break;
          cps_[k++] = cp;
          q += len;
          if (k == sizeof(cps_) / sizeof(cps_[0])) {
            ncps_ = k;
            flush_print();
            k = 0;
          }
        }
        ncps_ = k;
        p = q;
        if (p == end) break;
        c = *p;
        if (c < 0x80) continue;
        // Whole sequences within this write decode in one step.
        size_t left = static_cast<size_t>(end - p);
        if (c >= 0xE0 && c <= 0xEF && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
          uint32_t cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
          push_cp((cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) ? kReplacement : cp);
          p += 3;
          continue;
        }
        if (c >= 0xF0 && c <= 0xF4 && left >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
            (p[3] & 0xC0) == 0x80) {
          uint32_t cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
          push_cp((cp < 0x10000 || cp > 0x10FFFF) ? kReplacement : cp);
          p += 4;
          continue;
        }
        if (c >= 0xC2 && c <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
          push_cp(((c & 0x1Fu) << 6) | (p[1] & 0x3Fu));
          p += 2;
          continue;
        }
      }
      ++p;
      if (utf8_need_) {
        if ((c & 0xC0) == 0x80) {
          utf8_cp_ = (utf8_cp_ << 6) | (c & 0x3F);
          if (--utf8_need_ == 0) {
            uint32_t cp = utf8_cp_;
            if (cp < utf8_min_ || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
            push_cp(cp);
          }
          continue;
        }
        utf8_need_ = 0;
        push_cp(kReplacement);
      }
      if (c >= 0xC2 && c <= 0xDF) {
        utf8_cp_ = c & 0x1F;
        utf8_need_ = 1;
        utf8_min_ = 0x80;
      } else if (c >= 0xE0 && c <= 0xEF) {
        utf8_cp_ = c & 0x0F;
        utf8_need_ = 2;
        utf8_min_ = 0x800;
      } else if (c >= 0xF0 && c <= 0xF4) {
        utf8_cp_ = c & 0x07;
        utf8_need_ = 3;
        utf8_min_ = 0x10000;
      } else {
        push_cp(kReplacement);
      }
      continue;
    }
    // C0 control or DEL.
    if (utf8_need_) {
      utf8_need_ = 0;
      push_cp(kReplacement);
    }
    flush_print();
    ++p;
    if (c == 0x7F) continue;
    if (c == 0x1B && end - p >= 2 && *p == '[') {
      if (const uint8_t* after = csi_whole(p + 1, end)) {
        p = after;
        continue;
      }
    }
    control(c);
    if (state_ != State::Ground) return;
  }
  flush_print();
}

// A CSI sequence of the usual shape (an optional private marker, parameters,
// at most one intermediate, the final byte) that lies whole in this write,
// taken in one step from the byte after '['. Answers the byte after it; null
// for anything else (a control inside, a cut, ignored bytes, too many
// parameters), which the state machine then reads from the ESC as before.
const uint8_t* Parser::csi_whole(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = p;
  if (q == end) return nullptr;
  char marker = 0;
  if (*q >= 0x3C && *q <= 0x3F) marker = static_cast<char>(*q++);
  // The parameter bytes first: where they end, and where the separators are.
  size_t len;
  uint32_t seps, colons;
  if (!param_masks(q, end, len, seps, colons)) return nullptr;
  uint8_t c = q[len];
  char inter = 0;
  const uint8_t* after = q + len + 1;
  if (c >= 0x20 && c <= 0x2F) {  // the masks saw 40 bytes ahead: the final is in the write
    inter = static_cast<char>(c);
    c = *after++;
  }
  if (c < 0x40 || c > 0x7E) return nullptr;
  int count = 0;
  uint32_t sub = 0, empty = 0;
  // Without a marker, a parameter byte or an intermediate there are none.
  if (len || marker || inter) {
    // Each parameter from the bytes between its separators: apart from the
    // masks, the values do not depend on one another.
    size_t start = 0;
    for (uint32_t rest = seps;;) {
      size_t stop = rest ? static_cast<size_t>(__builtin_ctz(rest)) : len;
      size_t digits = stop - start;
      if (digits > 7) return nullptr;  // may saturate: the state machine caps it
      uint64_t w;
      std::memcpy(&w, q + start, 8);
      params_.value[count++] = digits_value(w, static_cast<int>(digits));
      if (!rest) break;
      start = stop + 1;
      rest &= rest - 1;
    }
    // Empty parameters (a separator first or after another, or last) and
    // sub-parameters are rare: their masks only then, separator by separator.
    bool last_empty = len == 0 || (seps >> (len - 1) & 1);
    if ((seps & (seps << 1 | 1)) | colons | last_empty) {
      int k = 0;
      for (uint32_t rest = seps; rest; rest &= rest - 1, ++k) {
        int at = __builtin_ctz(rest);
        if (at == 0 || (seps >> (at - 1) & 1)) empty |= 1u << k;
        if (colons >> at & 1) sub |= 1u << k;
      }
      if (last_empty) empty |= 1u << k;
    }
  }
  params_.count = count;
  params_.sub_mask = sub;
  params_.empty_mask = empty;
  im_ = Intermediates{};
  im_.marker = marker;
  if (inter) {
    im_.chars[0] = inter;
    im_.count = 1;
  }
  sink_.csi_dispatch(params_, im_, c);
  return after;
}

void Parser::feed(const uint8_t* data, size_t len) {
  const uint8_t* p = data;
  const uint8_t* end = data + len;
  while (p < end) {
    if (state_ == State::Ground) {
      ground_bytes(p, end);
      continue;
    }
    uint8_t c = *p++;
    switch (state_) {
      case State::Ground:
        break;
      case State::Escape:
        if (c < 0x20) control(c);
        else if (c >= 0x20 && c <= 0x2F) {
          collect(c);
          state_ = State::EscapeIntermediate;
        } else if (c == '[') {
          clear_seq();
          state_ = State::CsiEntry;
        } else if (c == ']') {
          str_.clear();
          str_overflow_ = false;
          string_esc_ = false;
          state_ = State::OscString;
        } else if (c == 'P') {
          clear_seq();
          state_ = State::DcsEntry;
        } else if (c == 'X' || c == '^' || c == '_') {
          string_esc_ = false;
          state_ = State::StringIgnore;
        } else if (c >= 0x30 && c <= 0x7E) {
          state_ = State::Ground;
          sink_.esc_dispatch(im_, c);
        }  // DEL ignored
        break;
      case State::EscapeIntermediate:
        if (c < 0x20) control(c);
        else if (c <= 0x2F) collect(c);
        else if (c <= 0x7E) {
          state_ = State::Ground;
          if (!im_.overflow) sink_.esc_dispatch(im_, c);
        }
        break;
      case State::CsiEntry:
      case State::CsiParam:
        if (c < 0x20) control(c);
        else if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
          // Parameters come in runs (38;2;r;g;b); take the whole run
          // without going round the switch.
          --p;
          uint32_t cur = cur_;
          bool written = cur_written_;
          for (; p < end; ++p) {
            uint8_t d = *p;
            if (d >= '0' && d <= '9') {
              cur = cur >= kParamCap ? 0x7FFFFFFF : cur * 10 + (d - '0');
              written = true;
              continue;
            }
            if (d != ';' && d != ':') break;
            int k = params_.count;
            if (k < Params::kMax) {
              if (d == ':') params_.sub_mask |= 1u << k;
              params_.value[k] = cur;
              if (!written) params_.empty_mask |= 1u << k;
              params_.count = k + 1;
            }
            cur = 0;
            written = false;
          }
          cur_ = cur;
          cur_written_ = written;
          state_ = State::CsiParam;
        } else if (c >= 0x3C && c <= 0x3F) {
          if (state_ == State::CsiEntry) {
            im_.marker = static_cast<char>(c);
            state_ = State::CsiParam;
          } else {
            state_ = State::CsiIgnore;
          }
        } else if (c >= 0x20 && c <= 0x2F) {
          collect(c);
          state_ = State::CsiIntermediate;
        } else if (c >= 0x40 && c <= 0x7E) {
          if (state_ == State::CsiParam || cur_written_) finish_param();
          state_ = State::Ground;
          if (!im_.overflow) sink_.csi_dispatch(params_, im_, c);
        }
        break;
      case State::CsiIntermediate:
        if (c < 0x20) control(c);
        else if (c <= 0x2F) collect(c);
        else if (c <= 0x3F) state_ = State::CsiIgnore;
        else if (c <= 0x7E) {
          finish_param();
          state_ = State::Ground;
          if (!im_.overflow) sink_.csi_dispatch(params_, im_, c);
        }
        break;
      case State::CsiIgnore:
        if (c < 0x20) control(c);
        else if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;
        break;
      case State::DcsEntry:
      case State::DcsParam:
        if (c == 0x1B || c == 0x18 || c == 0x1A) control(c);
        else if (c < 0x20) {
        } else if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
          param_byte(c);
          state_ = State::DcsParam;
        } else if (c >= 0x3C && c <= 0x3F) {
          if (state_ == State::DcsEntry) {
            im_.marker = static_cast<char>(c);
            state_ = State::DcsParam;
          } else {
            state_ = State::DcsIgnore;
          }
        } else if (c <= 0x2F) {
          collect(c);
          state_ = State::DcsIntermediate;
        } else if (c >= 0x40 && c <= 0x7E) {
          if (state_ == State::DcsParam || cur_written_) finish_param();
          dcs_final_ = c;
          str_.clear();
          str_overflow_ = im_.overflow;
          string_esc_ = false;
          state_ = State::DcsPassthrough;
        }
        break;
      case State::DcsIntermediate:
        if (c == 0x1B || c == 0x18 || c == 0x1A) control(c);
        else if (c < 0x20) {
        } else if (c <= 0x2F) collect(c);
        else if (c <= 0x3F) state_ = State::DcsIgnore;
        else if (c <= 0x7E) {
          finish_param();
          dcs_final_ = c;
          str_.clear();
          str_overflow_ = im_.overflow;
          string_esc_ = false;
          state_ = State::DcsPassthrough;
        }
        break;
      case State::DcsIgnore:
      case State::DcsPassthrough:
      case State::OscString:
      case State::StringIgnore: {
        if (string_esc_) {
          string_esc_ = false;
          if (c == '\\') {
            string_end(false);
            break;
          }
          // ESC without '\' ends the string unfinished; the ESC starts a new sequence.
          str_.clear();
          str_overflow_ = false;
          state_ = State::Escape;
          clear_seq();
          --p;
          break;
        }
        if (c == 0x1B) {
          string_esc_ = true;
          break;
        }
        if (c == 0x18 || c == 0x1A) {
          str_.clear();
          state_ = State::Ground;
          break;
        }
        if (state_ == State::OscString && c == 0x07) {
          string_end(true);
          break;
        }
        if (state_ == State::StringIgnore || state_ == State::DcsIgnore) break;
        if (state_ == State::OscString && c < 0x20) break;
        // Take the whole run up to the next byte that may end the string.
        const uint8_t* run = p - 1;
        while (p < end && *p != 0x1B && *p != 0x07 && *p != 0x18 && *p != 0x1A) ++p;
        if (!str_overflow_) {
          size_t n = static_cast<size_t>(p - run);
          // The limit depends on the command number, so take that first.
          while (state_ == State::OscString && str_.size() < 3 && n) {
            str_.push_back(static_cast<char>(*run++));
            --n;
          }
          size_t limit = state_ == State::OscString ? osc_limit() : kDcsLimit;
          if (str_.size() + n > limit) {
            str_overflow_ = true;
            str_.clear();
            str_.shrink_to_fit();
          } else {
            str_.append(reinterpret_cast<const char*>(run), n);
          }
        }
        break;
      }
    }
  }
}

}  // namespace vt

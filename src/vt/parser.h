#pragma once
// The escape-sequence grammar: bytes in, actions out. It knows nothing of
// what a sequence means; the terminal gives the actions their meaning.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vt {

// Parameters of a CSI or DCS sequence. A parameter followed by ':' has
// sub-parameters: the next values up to the next ';' belong to it.
struct Params {
  static constexpr int kMax = 32;
  uint32_t value[kMax];
  uint32_t sub_mask = 0;  // bit i: value i+1 is a sub-parameter of value i's group
  uint32_t empty_mask = 0;  // bit i: value i was not written
  int count = 0;

  uint32_t get(int i, uint32_t fallback) const {
    return (i < count && !(empty_mask >> i & 1) && value[i] != 0) ? value[i] : fallback;
  }
  uint32_t raw(int i) const { return i < count ? value[i] : 0; }
  bool followed_by_sub(int i) const { return (sub_mask >> i & 1) != 0; }
};

// Intermediates and the private marker (one of < = > ?) of a sequence.
struct Intermediates {
  char marker = 0;
  char chars[2] = {0, 0};
  int count = 0;
  bool overflow = false;
  char first() const { return count ? chars[0] : 0; }
};

class ParserSink {
 public:
  virtual ~ParserSink() = default;
  virtual void print_ascii(const uint8_t* bytes, size_t n) = 0;
  virtual void print(const uint32_t* cps, size_t n) = 0;
  virtual void execute(uint8_t c) = 0;
  virtual void esc_dispatch(const Intermediates& im, uint8_t final) = 0;
  virtual void csi_dispatch(const Params& p, const Intermediates& im, uint8_t final) = 0;
  // `bel` tells whether BEL ended the string, so answers can end the same way.
  virtual void osc_dispatch(const std::string& data, bool bel) = 0;
  virtual void dcs_dispatch(const Params& p, const Intermediates& im, uint8_t final, const std::string& data) = 0;
};

class Parser {
 public:
  static constexpr size_t kOscLimit = 64 * 1024;
  static constexpr size_t kClipboardLimit = 1024 * 1024 + 16;  // "52;" + selection + payload
  static constexpr size_t kDcsLimit = 4096;

  explicit Parser(ParserSink& sink) : sink_(sink) {}
  void feed(const uint8_t* data, size_t len);
  void reset();

 private:
  enum class State : uint8_t {
    Ground, Escape, EscapeIntermediate, CsiEntry, CsiParam, CsiIntermediate, CsiIgnore,
    DcsEntry, DcsParam, DcsIntermediate, DcsPassthrough, DcsIgnore, OscString, StringIgnore
  };

  void flush_print();
  void push_cp(uint32_t cp) {
    cps_[ncps_++] = cp;
    if (ncps_ == sizeof(cps_) / sizeof(cps_[0])) flush_print();
  }
  void ground_bytes(const uint8_t*& p, const uint8_t* end);
  const uint8_t* csi_whole(const uint8_t* p, const uint8_t* end);
  void control(uint8_t c);
  void clear_seq();
  void param_byte(uint8_t c);
  void collect(uint8_t c);
  void finish_param();
  void string_end(bool bel);
  size_t osc_limit() const;

  ParserSink& sink_;
  State state_ = State::Ground;
  bool string_esc_ = false;  // ESC seen inside a string, waiting for '\'
  // UTF-8 decoding carried across writes.
  uint32_t utf8_cp_ = 0;
  int utf8_need_ = 0;
  uint32_t utf8_min_ = 0;

  Params params_;
  uint32_t cur_ = 0;
  bool cur_written_ = false;
  Intermediates im_;
  std::string str_;
  bool str_overflow_ = false;
  uint8_t dcs_final_ = 0;

  uint32_t cps_[1024];
  size_t ncps_ = 0;
};

}  // namespace vt

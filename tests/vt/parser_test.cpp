// The grammar alone: bytes in, the recorded actions out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vt/parser.h"

namespace {

struct Recorder : vt::ParserSink {
  std::vector<std::string> out;
  void text(const std::string& s) {
    if (!out.empty() && out.back().rfind("P:", 0) == 0) out.back() += s;
    else out.push_back("P:" + s);
  }
  void print_ascii(const uint8_t* b, size_t n) override { text(std::string(reinterpret_cast<const char*>(b), n)); }
  void print(const uint32_t* cps, size_t n) override {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += cps[i] < 0x80 ? std::string(1, static_cast<char>(cps[i])) : "U+" + hex(cps[i]);
    text(s);
  }
  static std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
  }
  void execute(uint8_t c) override { out.push_back("X:" + hex(c)); }
  static std::string ims(const vt::Intermediates& im) {
    std::string s;
    if (im.marker) s += im.marker;
    s.append(im.chars, static_cast<size_t>(im.count));
    return s;
  }
  void esc_dispatch(const vt::Intermediates& im, uint8_t f) override { out.push_back("E:" + ims(im) + char(f)); }
  static std::string params(const vt::Params& p) {
    // One empty parameter is not the same as none (CSI t, CSI u look at the count).
    if (p.count == 1 && (p.empty_mask & 1)) return "-";
    std::string s;
    for (int i = 0; i < p.count; ++i) {
      if (i) s += p.followed_by_sub(i - 1) ? ":" : ";";
      if (!(p.empty_mask >> i & 1)) s += std::to_string(p.value[i]);
    }
    return s;
  }
  void csi_dispatch(const vt::Params& p, const vt::Intermediates& im, uint8_t f) override {
    out.push_back("C:" + ims(im) + "[" + params(p) + "]" + char(f));
  }
  void osc_dispatch(const std::string& d, bool bel) override { out.push_back("O:" + d + (bel ? "|bel" : "|st")); }
  void dcs_dispatch(const vt::Params& p, const vt::Intermediates& im, uint8_t f, const std::string& d) override {
    out.push_back("D:" + ims(im) + "[" + params(p) + "]" + char(f) + d);
  }
};

struct Case {
  const char* name;
  std::string in;
  std::vector<std::string> want;
};

std::vector<std::string> run(const std::string& in, size_t chunk) {
  Recorder r;
  vt::Parser p(r);
  for (size_t i = 0; i < in.size(); i += chunk)
    p.feed(reinterpret_cast<const uint8_t*>(in.data()) + i, std::min(chunk, in.size() - i));
  return r.out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"plain text", "hello", {"P:hello"}},
      {"C0 between text", "a\rb\nc\x07", {"P:a", "X:000D", "P:b", "X:000A", "P:c", "X:0007"}},
      {"utf-8", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\xa7\xa0", {"P:U+00E9U+4E2DU+1F9E0"}},
      {"invalid utf-8 becomes U+FFFD", "a\xff" "b\xe4\xb8" "c", {"P:aU+FFFDbU+FFFDc"}},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", {"P:U+FFFDU+FFFDU+FFFD"}},
      {"esc", "\x1b" "7\x1b(0\x1b#8", {"E:7", "E:(0", "E:#8"}},
      {"csi plain", "\x1b[1;22H\x1b[m", {"C:[1;22]H", "C:[]m"}},
      {"csi private and intermediates", "\x1b[?1049h\x1b[2 q\x1b[?2026$p", {"C:?[1049]h", "C: [2]q", "C:?$[2026]p"}},
      {"csi empty params", "\x1b[;5H\x1b[3;m", {"C:[;5]H", "C:[3;]m"}},
      {"csi sub-parameters", "\x1b[4:3m\x1b[38:2::10:20:30m", {"C:[4:3]m", "C:[38:2::10:20:30]m"}},
      {"csi with C0 inside", "\x1b[1\n;2H", {"X:000A", "C:[1;2]H"}},
      {"csi cancelled by CAN", "\x1b[12\x18x", {"P:x"}},
      {"csi marker after params is ignored", "\x1b[1?2hz", {"P:z"}},
      {"esc restarts a csi", "\x1b[12\x1b[3A", {"C:[3]A"}},
      {"osc bel", "\x1b]0;title\x07", {"O:0;title|bel"}},
      {"osc st", "\x1b]2;t\xc3\xa9\x1b\\", {"O:2;t\xc3\xa9|st"}},
      {"osc cut by other esc", "\x1b]2;abc\x1b[1m", {"C:[1]m"}},
      {"dcs", "\x1bP$qm\x1b\\", {"D:$[-]qm"}},
      {"dcs with params", "\x1bP1;2|data\x1b\\", {"D:[1;2]|data"}},
      {"apc pm sos passed over", "\x1b_Gf=1;AAAA\x1b\\x\x1b^pm\x1b\\\x1bXsos\x1b\\y", {"P:xy"}},
      {"del ignored", "a\x7f" "b", {"P:ab"}},
      {"huge parameter saturates", "\x1b[99999999999999A", {"C:[2147483647]A"}},
  };
  return c;
}

TEST(Parser, Actions) {
  for (const auto& c : cases()) EXPECT_EQ(run(c.in, c.in.size() + 1), c.want) << c.name;
}

// Every byte in its own write gives the same actions.
TEST(Parser, SplitAcrossWrites) {
  for (const auto& c : cases()) {
    auto whole = run(c.in, c.in.size() + 1);
    EXPECT_EQ(run(c.in, 1), whole) << c.name;
    EXPECT_EQ(run(c.in, 2), whole) << c.name;
  }
}

// Text of valid, broken, overlong, surrogate and out-of-range sequences
// decodes the same whole as a byte at a time (where only the incremental
// decoder sees it).
TEST(Parser, RandomUtf8MatchesTheIncrementalDecoder) {
  static const uint8_t kBytes[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0xB8, 0xAD, 0x9F};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string in;
    for (int i = 0; i < 600; ++i) in += static_cast<char>(kBytes[rng() % sizeof kBytes]);
    auto whole = run(in, in.size() + 1);
    ASSERT_EQ(run(in, 1), whole) << round;
  }
}

// Plain ASCII is scanned eight bytes at a time: a byte that is not
// printable ASCII at any place of such a block must end the run there.
TEST(Parser, AsciiRunsStopAtTheFirstOtherByte) {
  const std::string others[] = {"\x7f", "\x1f", std::string(1, '\0'), "\n", "\x1b[1m", "\xc3\xa9", "\x80", "\xff", "~", " "};
  for (const auto& o : others)
    for (size_t at = 0; at < 17; ++at) {
      std::string in = std::string(at, 'x') + o + std::string(20, 'y');
      EXPECT_EQ(run(in, in.size() + 1), run(in, 1)) << at << " " << static_cast<int>(static_cast<uint8_t>(o[0]));
    }
}

// A CSI sequence that lies whole in a write is read in one step, with the
// state machine behind it for everything unusual; byte at a time only the
// state machine reads it. Text after each sequence keeps it far enough from
// the end of the write for the one-step reading.
TEST(Parser, RandomCsiMatchesTheStateMachine) {
  static const char kBytes[] = "0123456789;;;;::<=>? !$q\x7fm@AHJKhlpr~\n\x1b\x18\xc3";
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    for (int seq = 0; seq < 4; ++seq) {
      in += "\x1b[";
      int len = static_cast<int>(rng() % (rng() % 4 == 0 ? 40 : 12));
      for (int i = 0; i < len; ++i) {
        if (rng() % 3 == 0) in += std::to_string(rng() % (rng() % 8 == 0 ? 4000000000u : 300u));
        else in += kBytes[rng() % (sizeof kBytes - 1)];
      }
      in += "mHq"[rng() % 3];
      in += std::string(40, 'x');
    }
    auto whole = run(in, in.size() + 1);
    ASSERT_EQ(run(in, 1), whole) << round;
  }
}

TEST(Parser, OscBounds) {
  // Other strings stop at 64 KiB: a longer one is dropped, not cut.
  std::string big = "\x1b]2;" + std::string(70000, 'a') + "\x07ok";
  EXPECT_EQ(run(big, big.size()), (std::vector<std::string>{"P:ok"}));
  EXPECT_EQ(run(big, 1000), (std::vector<std::string>{"P:ok"}));
  // Clipboard writes may be up to 1 MiB.
  std::string clip = "\x1b]52;c;" + std::string(900000, 'Q') + "\x07";
  auto got = run(clip, 4096);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), std::string("O:52;c;").size() + 900000 + 4);
  std::string huge = "\x1b]52;c;" + std::string(1100000, 'Q') + "\x07z";
  EXPECT_EQ(run(huge, huge.size()), (std::vector<std::string>{"P:z"}));
}

TEST(Parser, TooManyParametersKeepsTheFirst) {
  std::string in = "\x1b[";
  for (int i = 0; i < 40; ++i) in += std::to_string(i) + ";";
  in += "m";
  auto got = run(in, in.size());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 12), "C:[0;1;2;3;4");
}

}  // namespace

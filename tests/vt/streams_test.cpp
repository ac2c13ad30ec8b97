// The shared benchmark streams, fed whole in uneven writes: nothing may
// crash, and the grid must end up as the stream leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "vt/vt_fixture.h"

using namespace vt;
using namespace vt::test;

namespace {

#ifdef VT_GEN_STREAMS
// Built only when VT_GEN_STREAMS names the generator command. The streams are generated once for
// the whole suite and shared by its tests through dir_, so tests must only read them.
class Streams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/vt-streams-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Set before the generator runs, so that TearDownTestSuite still removes the directory if the
    // command fails.
    dir_ = tmpl;
    std::string cmd = std::string(VT_GEN_STREAMS) + " " + dir_ + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Turns each LF into CR LF, as a tty does on output by default. With a bare LF the cursor would
  // keep its column and every line would start where the last one ended.
  static std::string load(const char* name) {
    std::ifstream in(dir_ + "/" + name + ".bin", std::ios::binary);
    std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string out;
    out.reserve(raw.size() + raw.size() / 16);
    for (char c : raw) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  static void feed_uneven(Terminal& t, const std::string& data, bool resize) {
    // The fixed seed gives the same cuts on every run and for every terminal fed the same data.
    // Chunks are 1 to 9000 bytes and ignore content, so escape sequences and UTF-8 characters can
    // be split between writes.
    std::mt19937 rng(7);
    size_t off = 0;
    int n = 0;
    while (off < data.size()) {
      size_t len = std::min<size_t>(data.size() - off, 1 + rng() % 9000);
      t.write(reinterpret_cast<const uint8_t*>(data.data()) + off, len);
      off += len;
      // Every 97th chunk is followed by a resize to 150-249 columns and 40-69 rows. Chunks average
      // about 4500 bytes, so 2 MiB gives roughly four resizes.
      if (resize && ++n % 97 == 0) t.resize(static_cast<uint16_t>(150 + rng() % 100), static_cast<uint16_t>(40 + rng() % 30), 8, 16);
    }
  }

  static void sane(const Terminal& t) {
    EXPECT_LT(t.cursor().x, t.cols());
    EXPECT_LT(t.cursor().y, t.rows());
    for (uint16_t y = 0; y < t.rows(); ++y) EXPECT_EQ(t.screen().row(y).cells.size(), t.cols());
  }

  static std::string dir_;
};
std::string Streams::dir_;

TEST_F(Streams, Scrolling) {
  std::string data = load("scrolling");
  Terminal t(200, 60, 5000);
  feed_uneven(t, data, false);
  sane(t);
  // The stream's last line sits just above the cursor.
  size_t end = data.size() - 2;
  // The data ends in CR LF, so end is the index of the final CR. For "a\r\nbc\r\n", end is 5, the
  // search from 4 finds the LF at 2, start is 3 and last is "bc".
  size_t start = data.rfind('\n', end - 1) + 1;
  std::string last = data.substr(start, end - start);
  while (!last.empty() && last.back() == ' ') last.pop_back();
  EXPECT_EQ(row_text(t, static_cast<uint16_t>(t.cursor().y - 1)), last);
  // The stream must be long enough to fill the history to the limit given to the constructor, and
  // the count must stop there.
  EXPECT_EQ(t.primary().scrollback(), 5000u);
}

TEST_F(Streams, AltScreenStreamsLeaveThePrimaryScreen) {
  for (const char* name : {"alt-random", "alt-random-colors"}) {
    Terminal t(200, 60, 5000);
    feed(t, "before");
    feed_uneven(t, load(name), false);
    sane(t);
    EXPECT_FALSE(t.alt_active()) << name;
    // The text written before the stream must be all that the primary screen shows afterwards.
    EXPECT_EQ(screen_lines(t), "before") << name;
  }
}

TEST_F(Streams, UnicodeAndSgr) {
  for (const char* name : {"unicode-random", "dense-sgr"}) {
    Terminal t(200, 60, 5000);
    feed_uneven(t, load(name), false);
    sane(t);
    // Every wide head has its tail.
    for (uint16_t y = 0; y < t.rows(); ++y)
      for (uint16_t x = 0; x + 1 < t.cols(); ++x)
        if (cell(t, x, y).wide == kWide) {
          EXPECT_EQ(cell(t, x + 1, y).wide, kSpacerTail) << name << " " << x << "," << y;
        }
  }
}

// Text in the shifted-out UK set takes the codepoint-at-a-time path; with
// its one changed character ('#', here made '*', also an emoji base) out of
// the way, the batched fast paths must leave the same cells and clusters,
// scrollback included.
TEST_F(Streams, FastPathsMatchTheGeneralPath) {
  for (const char* name : {"unicode-random", "dense-sgr", "scrolling"}) {
    std::string data = load(name).substr(0, 2 * 1024 * 1024);
    std::replace(data.begin(), data.end(), '#', '*');
    Terminal fast(200, 60, 2000), slow(200, 60, 2000);
    feed_uneven(fast, data, false);
    // ESC ) A puts the UK set in G1 and SO (0x0e) shifts G1 in, where it stays in force for the
    // data that follows.
    feed(slow, "\x1b)A\x0e");
    feed_uneven(slow, data, false);
    const Screen& a = fast.screen();
    const Screen& b = slow.screen();
    // Fatal, because the loop below indexes both screens up to a.total().
    ASSERT_EQ(a.total(), b.total()) << name;
    EXPECT_EQ(fast.cursor().x, slow.cursor().x) << name;
    for (size_t i = 0; i < a.total(); ++i) {
      const Row& ra = a.at(i);
      const Row& rb = b.at(i);
      ASSERT_EQ(ra.wrapped, rb.wrapped) << name << " row " << i;
      for (uint16_t x = 0; x < fast.cols(); ++x) {
        ASSERT_EQ(fast.cell_data(ra.cells[x]), slow.cell_data(rb.cells[x])) << name << " row " << i << " col " << x;
        if (!ra.cells[x].grapheme()) continue;
        const Extra* ea = ra.extra(x);
        const Extra* eb = rb.extra(x);
        ASSERT_TRUE(ea && eb) << name << " row " << i << " col " << x;
        // Copied into vectors so that the codepoints are compared, not the pointers into each
        // row's own storage.
        ASSERT_EQ(std::vector<uint32_t>(ra.cps(*ea), ra.cps(*ea) + ea->len),
                  std::vector<uint32_t>(rb.cps(*eb), rb.cps(*eb) + eb->len))
            << name << " row " << i << " col " << x;
      }
    }
  }
}

TEST_F(Streams, WithResizes) {
  for (const char* name : {"scrolling", "unicode-random", "dense-sgr"}) {
    Terminal t(200, 60, 500);
    std::string data = load(name);
    feed_uneven(t, data.substr(0, 2 * 1024 * 1024), true);
    sane(t);
  }
}
#endif

}  // namespace

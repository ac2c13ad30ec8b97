// The remembered first pane: its file read back, refused when it is bad, and
// held only for a window of the same size and scale.
#include "native/early_pane.h"

#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavik;
namespace fs = std::filesystem;

namespace {

EarlyPaneState sample() {
  EarlyPaneState s;
  s.x = 44, s.y = 36.5, s.w = 856, s.h = 583.5;
  s.window_width = 900, s.window_height = 620, s.scale = 2;
  s.theme.background = "#1e1e1e";
  s.theme.foreground = "#d4d4d4";
  s.theme.cursor = "#aeafad";
  s.theme.selection_background = "#264f78";
  s.theme.palette = {"#000000", "#cd3131"};
  s.theme.font_family = "monospace";
  s.theme.font_size = 13;
  return s;
}

// The sample's text with one piece of it replaced.
std::string sample_with(const std::string& from, const std::string& to) {
  std::string text = encode_early_pane(sample());
  // The piece has to be spelt as the encoder prints it, with the blank after the colon and 44.0
  // for a whole double. When it is not found the expectation fails and the text comes back
  // unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/early-pane-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

TEST(EarlyPaneFile, ReadsBackWhatWasWritten) {
  const EarlyPaneState s = sample();
  EarlyPaneRead read = decode_early_pane(encode_early_pane(s));
  ASSERT_TRUE(read.state) << read.error;
  const EarlyPaneState& r = *read.state;
  // Exact comparison of the doubles is fine here, since halves such as 36.5 and 583.5 have exact
  // binary forms.
  EXPECT_EQ(std::make_tuple(r.x, r.y, r.w, r.h), std::make_tuple(s.x, s.y, s.w, s.h));
  EXPECT_EQ(std::make_tuple(r.window_width, r.window_height, r.scale),
            std::make_tuple(s.window_width, s.window_height, s.scale));
  EXPECT_EQ(r.theme.background, s.theme.background);
  EXPECT_EQ(r.theme.selection_background, s.theme.selection_background);
  EXPECT_EQ(r.theme.palette, s.theme.palette);
  EXPECT_EQ(r.theme.font_size, s.theme.font_size);
}

// Apart from the first three texts, each case changes one piece of a valid record, so the refusal
// has one cause. The reason is compared whole, which also fixes the order of the checks: a width
// of 0 puts the pane outside the window too, yet it must be reported as `width` out of range.
TEST(EarlyPaneFile, BadContentIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", "", "not JSON"},
      {"cut short", encode_early_pane(sample()).substr(0, 40), "not JSON"},
      {"a list", "[1, 2]", "not an object"},
      {"another version", sample_with("\"version\": 1", "\"version\": 2"), "unknown version"},
      {"no version", sample_with("\"version\": 1,", ""), "unknown version"},
      {"no window", sample_with("\"window\"", "\"screen\""), "`window` is not an object"},
      {"width as text", sample_with("\"width\": 900", "\"width\": \"900\""), "`width` is not a number"},
      {"no height", sample_with("\"height\": 620,", ""), "missing `height`"},
      {"zero width", sample_with("\"width\": 900", "\"width\": 0"), "`width` is out of range"},
      {"part of a pixel", sample_with("\"width\": 900", "\"width\": 900.5"), "the window size is not whole pixels"},
      {"scale below one", sample_with("\"scale\": 2.0", "\"scale\": 0.5"), "`scale` is out of range"},
      {"pane left of the window", sample_with("\"x\": 44.0", "\"x\": -3"), "`x` is out of range"},
      {"empty pane", sample_with("\"h\": 583.5", "\"h\": 0"), "`h` is out of range"},
      {"pane past the edge", sample_with("\"w\": 856.0", "\"w\": 1856"), "the pane lies outside the window"},
      {"theme short of a field", sample_with("\"cursor\": \"#aeafad\",", ""), "missing field `cursor`"},
      {"no font size", sample_with("\"fontSize\": 13.0", "\"fontSize\": 0"), "`fontSize` is out of range"},
  };
  for (const Case& c : cases) {
    EarlyPaneRead read = decode_early_pane(c.text);
    EXPECT_FALSE(read.state) << c.what;
    EXPECT_EQ(read.error, c.reason) << c.what;
  }
}

// The first case repeats the sample's own values and the next three change one value each. The
// last swaps 900 and 620, so a comparison that mixed up width and height would be caught.
TEST(EarlyPaneFile, HoldsOnlyForTheSameWindowSizeAndScale) {
  struct Case {
    int width, height;
    double scale;
    bool fits;
  };
  const Case cases[] = {
      {900, 620, 2, true}, {901, 620, 2, false}, {900, 600, 2, false}, {900, 620, 1, false}, {620, 900, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(early_pane_fits(sample(), c.width, c.height, c.scale), c.fits)
        << c.width << "x" << c.height << "@" << c.scale;
}

// A first start's guess must be a placement the program could have
// remembered for the window it opens; the page's agreement is checked end to end.
TEST(EarlyPaneFile, TheFirstStartsPlacementsHoldForTheMainWindow) {
  for (bool dark : {false, true}) {
    const EarlyPaneState s = default_early_pane(dark);
    EXPECT_TRUE(early_pane_fits(s, kMainWindowWidth, kMainWindowHeight, 1)) << dark;
    EarlyPaneRead read = decode_early_pane(encode_early_pane(s));
    ASSERT_TRUE(read.state) << read.error;
    EXPECT_EQ(read.state->theme, s.theme) << dark;
  }
  // Without this a default that ignored `dark` would still pass the loop above.
  EXPECT_NE(default_early_pane(false).theme, default_early_pane(true).theme);
}

TEST(EarlyPaneFile, SavedAtomicallyAndUnreadableFilesAreIgnored) {
  TempDir dir;
  const std::string path = dir / "first-pane.json";

  EarlyPaneRead missing = load_early_pane(path);
  EXPECT_FALSE(missing.state);
  EXPECT_EQ(missing.error, "") << "a first start has no file and nothing to say";

  ASSERT_EQ(save_early_pane(path, sample()), std::nullopt);
  EarlyPaneState other = sample();
  // Only the width changes, and 44 + 400 = 444 still lies inside the 900 wide window, so the
  // second record is valid to read back. Reading 400 and not 856 shows that the later save
  // replaced the earlier one.
  other.w = 400;
  ASSERT_EQ(save_early_pane(path, other), std::nullopt);
  EarlyPaneRead read = load_early_pane(path);
  ASSERT_TRUE(read.state) << read.error;
  EXPECT_EQ(read.state->w, 400);
  size_t files = 0;
  // This count has to come before the folder and the large file are made below, as they would be
  // counted too.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left beside it";

  // A folder where the file should be, and a file far too large.
  const std::string folder = dir / "folder";
  fs::create_directory(folder);
  EarlyPaneRead not_a_file = load_early_pane(folder);
  EXPECT_FALSE(not_a_file.state);
  EXPECT_NE(not_a_file.error, "");
  const std::string big = dir / "big.json";
  // 64 << 10 is 65536 blanks. Blanks are not JSON either, so the test asks for the words about
  // size to show that the limit was what refused the file.
  std::ofstream(big) << std::string(64 << 10, ' ');
  EarlyPaneRead too_large = load_early_pane(big);
  EXPECT_FALSE(too_large.state);
  EXPECT_NE(too_large.error.find("larger than"), std::string::npos) << too_large.error;
}

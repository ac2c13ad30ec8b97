// Builds the width and grapheme tables of the terminal engine from the
// Unicode character database. Run by the build:
//   gen_unicode UNICODE_DIR OUT_FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMax = 0x110000;

// Per codepoint: bits 0-1 width, bits 2-5 grapheme break class,
// bit 6 extended pictographic, bit 7 emoji (takes VS16).
std::vector<uint8_t> width(kMax, 1), gbp(kMax, 0), pict(kMax, 0), emoji(kMax, 0), epres(kMax, 0);
// General category and decomposition of each codepoint, for the spacing
// marks below.
std::vector<std::string> category(kMax, "Cn"), decomposition(kMax);

bool each_range(const std::string& path, auto&& fn) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    auto semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string range = line.substr(0, semi), value = line.substr(semi + 1);
    auto trim = [](std::string s) {
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      size_t i = 0;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      return s.substr(i);
    };
    range = trim(range);
    value = trim(value);
    if (range.empty()) continue;
    uint32_t lo, hi;
    auto dots = range.find("..");
    lo = static_cast<uint32_t>(std::strtoul(range.c_str(), nullptr, 16));
    hi = dots == std::string::npos ? lo : static_cast<uint32_t>(std::strtoul(range.c_str() + dots + 2, nullptr, 16));
    if (hi >= kMax) hi = kMax - 1;
    fn(lo, hi, value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_unicode UNICODE_DIR OUT_FILE\n");
    return 2;
  }
  std::string dir = argv[1];
  // Unassigned codepoints of the ideograph planes are wide.
  for (auto [lo, hi] : {std::pair<uint32_t, uint32_t>{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF},
                        {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}})
    for (uint32_t c = lo; c <= hi; ++c) width[c] = 2;
  bool ok = each_range(dir + "/EastAsianWidth.txt", [](uint32_t lo, uint32_t hi, const std::string& v) {
    for (uint32_t c = lo; c <= hi; ++c) width[c] = (v == "W" || v == "F") ? 2 : 1;
  });
  // General categories: marks and format characters take no column.
  std::ifstream ud(dir + "/UnicodeData.txt");
  ok = ok && static_cast<bool>(ud);
  std::string line;
  uint32_t first = 0;
  while (std::getline(ud, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ';')) f.push_back(part);
    if (f.size() < 3) continue;
    uint32_t cp = static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 16));
    uint32_t lo = cp, hi = cp;
    if (f[1].find(", First>") != std::string::npos) {
      first = cp;
      continue;
    }
    if (f[1].find(", Last>") != std::string::npos) lo = first;
    const std::string& gc = f[2];
    if (gc == "Mn" || gc == "Me" || gc == "Cf" || gc == "Cc")
      for (uint32_t c = lo; c <= hi; ++c) width[c] = 0;
    for (uint32_t c = lo; c <= hi; ++c) category[c] = gc;
    if (f.size() > 5) decomposition[cp] = f[5];
  }
  width[0x00AD] = 1;  // soft hyphen shows
  for (uint32_t c = 0x1160; c <= 0x11FF; ++c) width[c] = 0;  // conjoining jamo vowels and finals
  for (uint32_t c = 0xD7B0; c <= 0xD7FF; ++c) width[c] = 0;
  width[0x200B] = 0;

  static const std::map<std::string, uint8_t> classes = {
      {"CR", 1},  {"LF", 2},  {"Control", 3}, {"Extend", 4}, {"ZWJ", 5},  {"Regional_Indicator", 6},
      {"Prepend", 7}, {"SpacingMark", 8}, {"L", 9}, {"V", 10}, {"T", 11}, {"LV", 12}, {"LVT", 13}};
  // 14: a spacing mark that keeps its column (below).
  ok = ok && each_range(dir + "/auxiliary/GraphemeBreakProperty.txt",
                        [](uint32_t lo, uint32_t hi, const std::string& v) {
                          auto it = classes.find(v);
                          if (it == classes.end()) return;
                          for (uint32_t c = lo; c <= hi; ++c) gbp[c] = it->second;
                        });
  // Spacing marks join the letter before them and take no column of their
  // own: the glyph sits in the letter's cell. That holds for every mark of
  // category Mc, the Myanmar, Tai Tham, Tai Viet and Ahom vowel signs that
  // the break property leaves out of GB9a too, as the best terminals have
  // it. A letter that the property joins as a spacing mark (Thai and Lao
  // SARA AM) is a mark and a vowel in one, as its decomposition shows: it
  // keeps the vowel's column and widens the cluster.
  if (ok) {
    for (uint32_t c = 0; c < kMax; ++c) {
      if (category[c] == "Mc" && gbp[c] == 0) gbp[c] = 8;
      if (gbp[c] != 8 || category[c][0] == 'M') continue;
      std::stringstream parts(decomposition[c]);
      std::string part;
      bool spacing = false;
      while (parts >> part) {
        if (part[0] == '<') continue;
        uint32_t d = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 16));
        if (d < kMax && category[d][0] != 'M' && width[d] > 0) spacing = true;
      }
      if (spacing) gbp[c] = 14;
    }
  }
  ok = ok && each_range(dir + "/emoji/emoji-data.txt", [](uint32_t lo, uint32_t hi, const std::string& v) {
    for (uint32_t c = lo; c <= hi; ++c) {
      if (v == "Extended_Pictographic") pict[c] = 1;
      if (v == "Emoji") emoji[c] = 1;
      if (v == "Emoji_Presentation") epres[c] = 1;
    }
  });
  if (!ok) {
    std::fprintf(stderr, "gen_unicode: cannot read the data files in %s\n", dir.c_str());
    return 1;
  }
  for (uint32_t c = 0; c < kMax; ++c)
    if (epres[c]) width[c] = 2;

  std::vector<uint8_t> packed(kMax);
  for (uint32_t c = 0; c < kMax; ++c)
    packed[c] = static_cast<uint8_t>(width[c] | (gbp[c] << 2) | (pict[c] << 6) | (emoji[c] << 7));

  // Two stages: 256-codepoint blocks, identical blocks shared.
  std::vector<uint16_t> stage1;
  std::vector<std::vector<uint8_t>> blocks;
  std::map<std::vector<uint8_t>, uint16_t> seen;
  for (uint32_t b = 0; b < kMax / 256; ++b) {
    std::vector<uint8_t> blk(packed.begin() + b * 256, packed.begin() + (b + 1) * 256);
    auto [it, inserted] = seen.emplace(blk, static_cast<uint16_t>(blocks.size()));
    if (inserted) blocks.push_back(blk);
    stage1.push_back(it->second);
  }
  std::ofstream out(argv[2]);
  out << "// Generated by gen_unicode from the Unicode character database. Do not edit.\n";
  out << "extern const uint16_t kUnicodeStage1[" << stage1.size() << "];\n";
  out << "const uint16_t kUnicodeStage1[" << stage1.size() << "] = {";
  for (size_t i = 0; i < stage1.size(); ++i) out << (i % 24 ? "" : "\n") << stage1[i] << ",";
  out << "\n};\nextern const uint8_t kUnicodeStage2[" << blocks.size() * 256 << "];\n";
  out << "const uint8_t kUnicodeStage2[" << blocks.size() * 256 << "] = {";
  size_t n = 0;
  for (auto& blk : blocks)
    for (uint8_t v : blk) out << (n++ % 32 ? "" : "\n") << static_cast<int>(v) << ",";
  out << "\n};\n";
  return out ? 0 : 1;
}

// What the end-to-end tests of native panes share: commands through the page,
// the panes' rectangles, and screenshots read back as pixels.
#pragma once

#include "e2e/harness.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tavik::e2e {

// Only one program can hold the probe port; another one's run must end first.
inline bool probe_port_free() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(43117);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return !taken;
}

inline std::string invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                          const std::string& label = "main") {
  return unquote(eval("return await window.__TAVIK__.invoke(" + js_string(cmd) + ", " + args.dump() + ")", label));
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};

// gl_spike_describe's line for the pane.
inline std::optional<Rect> described(const std::string& id) {
  const std::string all = invoke("gl_spike_describe");
  std::regex line(id + "=(-?\\d+),(-?\\d+),(\\d+),(\\d+),visible=(true|false)");
  std::smatch m;
  if (!std::regex_search(all, m, line)) return std::nullopt;
  return Rect{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), m[5] == "true"};
}

// The page's rectangle of the pane's slot, rounded as the program rounds.
inline std::optional<Rect> slot_rect(const std::string& id) {
  std::string r = eval("const el = document.querySelector('[data-pane-id=" + js_string(id) +
                       "] .pane-slot'); if (!el) return null; const b = el.getBoundingClientRect();"
                       "return JSON.stringify([Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)])");
  try {
    auto v = nlohmann::json::parse(r);
    if (!v.is_array()) return std::nullopt;
    return Rect{v[0].get<int>(), v[1].get<int>(), v[2].get<int>(), v[3].get<int>(), true};
  } catch (...) {
    return std::nullopt;
  }
}

inline std::vector<std::string> pane_ids() {
  const std::string text = eval("return JSON.stringify(window.__tavik ? Object.keys(window.__tavik.layout.panes) : [])");
  try {
    return nlohmann::json::parse(text).get<std::vector<std::string>>();
  } catch (...) {
    return {};
  }
}

// One screenshot read as RGB pixels (ImageMagick's convert to PPM).
struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline std::optional<Shot> screenshot(const Display& display, const std::string& name) {
  const std::string png = std::string(TAVIK_BINARY_DIR) + "/native_e2e_" + name + ".png";
  const std::string ppm = png + ".ppm";
  if (!display.screenshot(png)) return std::nullopt;
  if (std::system(("convert " + png + " " + ppm + " 2>/dev/null").c_str()) != 0) return std::nullopt;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Shot s;
  in >> magic >> s.width >> s.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return std::nullopt;
  s.rgb.resize(static_cast<size_t>(s.width) * s.height * 3);
  in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
  std::remove(ppm.c_str());
  return s;
}

// How many pixels of the rectangle differ from `bg` by more than a little.
inline int ink_in(const Shot& s, const Rect& r, std::array<int, 3> bg) {
  int n = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, s.height); ++y)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, s.width); ++x) {
      auto p = s.at(x, y);
      if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 60) ++n;
    }
  return n;
}

// The cursor in the first cell of the pane in `slot`, cleared with its cursor
// at home: "block" when the cell's middle and top edge are inked, "outline"
// when only its edge is, "none" when neither is.
inline std::string home_cursor(const Shot& shot, const Rect& slot, int cell_width) {
  const auto bg = shot.at(slot.x + slot.w - 3, slot.y + slot.h - 3);
  auto inked = [&](int x, int y) { return ink_in(shot, Rect{x, y, 1, 1, true}, bg) > 0; };
  const bool middle = inked(slot.x + cell_width / 2, slot.y + 9), edge = inked(slot.x + cell_width / 2, slot.y);
  return middle && edge ? "block" : edge ? "outline" : "none";
}

inline void pty_write(const std::string& id, const std::string& data) {
  invoke("pty_write", {{"id", id}, {"data", data}});
}

// The pane's screen and scrollback as its engine holds them.
inline std::string dump(const std::string& id) { return invoke("gl_spike_dump", {{"id", id}}); }

// A command line on the display; its whole standard output.
inline std::string run(const Display& d, const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(("DISPLAY=" + d.name() + " " + cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Where to point at a cell of the pane, for xdotool; finding it clears the pane.
struct Cells {
  Rect slot;
  double w = 0, h = 0;
  std::string at(double col, double row) const {
    return std::to_string(slot.x + static_cast<int>((col + 0.5) * w)) + " " +
           std::to_string(slot.y + static_cast<int>((row + 0.5) * h));
  }
};

inline std::optional<Cells> cells_of(const std::string& id) {
  pty_write(id, "clear; printf 'SZ '; stty size\r");
  int rows = 0, cols = 0;
  eventually([&] {
    const std::string text = dump(id);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("(^|\n)SZ (\\d+) (\\d+)"))) return false;
    rows = std::stoi(m[2]);
    cols = std::stoi(m[3]);
    return true;
  });
  auto slot = slot_rect(id);
  if (!slot || rows <= 0 || cols <= 0) return std::nullopt;
  return Cells{*slot, static_cast<double>(slot->w) / cols, static_cast<double>(slot->h) / rows};
}

}  // namespace tavik::e2e

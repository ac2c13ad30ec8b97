// What automation can read of the native panes without seeing them: the text
// of a pane's terminal and the placement of every pane window.
#include "gl_overlay_win.h"
#include "core/utf8.h"
#include "pane_engine.h"

#include <vector>

namespace tavik {

// Failures come back as readable text in place of the pane's content, so a caller has no separate
// error to check.
std::string dump_pane_text(GhosttyTerminal terminal) {
  GhosttyFormatterTerminalOptions options{};
  options.size = sizeof options;
  options.emit = GHOSTTY_FORMATTER_FORMAT_PLAIN;
  options.unwrap = true;
  options.trim = true;
  GhosttyFormatter formatter = nullptr;
  if (int r = ghostty_formatter_terminal_new(nullptr, &formatter, terminal, options); r != GHOSTTY_SUCCESS)
    return "formatter failed: " + ghostty_error_name(r);
  // Declared once the formatter exists, so every return below frees it.
  struct Free {
    GhosttyFormatter f;
    ~Free() { ghostty_formatter_free(f); }
  } release{formatter};

  size_t length = 0;
  int r = ghostty_formatter_format_buf(formatter, nullptr, 0, &length);
  // A query without a buffer: success means there is nothing to write, while OUT_OF_SPACE is the
  // expected answer and carries the needed length.
  if (r == GHOSTTY_SUCCESS) return "";
  if (r != GHOSTTY_OUT_OF_SPACE) return "format_len failed: " + ghostty_error_name(r);
  std::vector<uint8_t> buffer(length, 0);
  size_t written = 0;
  r = ghostty_formatter_format_buf(formatter, buffer.data(), buffer.size(), &written);
  if (r != GHOSTTY_SUCCESS) return "format_buf failed: " + ghostty_error_name(r, written);
  // Only the bytes reported as written are used, not the whole buffer.
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(buffer.data()), written));
}

std::string dump_pane_by_id(const std::string& pane_id) {
  // Feeds output still queued for the pane into its terminal first, so the dump includes it.
  flush_pane_output(pane_id);
  PaneEngine* e = find_pane_engine(pane_id);
  if (!e) return "no engine for pane";
  return dump_pane_text(e->terminal);
}

}  // namespace tavik

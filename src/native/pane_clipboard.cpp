/*
 * Moves text between a pane and the clipboard in both directions. A paste or drop starts as a
 * command that posts to the main thread; paths are split into units and quoted for the pane's
 * shell, and everything pasted then goes through paste_into_pane, which filters it and adds
 * markers if the terminal's mode asks for them. A copy goes the other way: the command waits for
 * the main thread to read the pane's text, then posts the clipboard write. Clipboard writes
 * requested by programs skip the commands and end in the same set_clipboard_text.
 */
#include "pane_clipboard.h"

#include "core/commands.h"
#include "core/utf8.h"
#include "gl_overlay_win.h"
#include "pane_engine.h"
#include "pane_mouse.h"
#include "platform/clipboard.h"
#include "platform/file_io.h"
#include "sessions/pty.h"
#include "sessions/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

namespace tavik {

// ---- quoting ----

namespace {

// One character of a path, or one byte that is not part of valid UTF-8.
struct Unit {
  // A view into the string given to split_units, so that string must outlive the units.
  std::string_view bytes;
  // For an invalid byte this holds the raw byte value, not a character; test control() or invalid
  // before relying on it.
  uint32_t cp = 0;
  bool invalid = false;
  // C0, DEL, C1, or an invalid byte: never typed as itself.
  bool control() const { return invalid || cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }
};

// 0 means the byte cannot start a character: a continuation byte (80 to BF), C0 or C1 (overlong
// forms), or F5 and up (past U+10FFFF). The bytes after the lead are left for utf8::valid to
// judge.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead < 0xe0) return 2;
  if (lead >= 0xe0 && lead < 0xf0) return 3;
  if (lead >= 0xf0 && lead < 0xf5) return 4;
  return 0;
}

// NUL cannot be part of a path and is left out.
std::vector<Unit> split_units(std::string_view s) {
  std::vector<Unit> out;
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t n = sequence_length(lead);
    // Only one byte is given up on failure, so decoding picks up again at the next character: E2
    // 82 41 gives two invalid units and then a plain A.
    if (n == 0 || i + n > s.size() || !utf8::valid(s.substr(i, n))) {
      out.push_back({s.substr(i, 1), lead, true});
      ++i;
      continue;
    }
    // The shift leaves just the payload bits of the lead. For C3 A9, n is 2 and the mask 0x1f: C3
    // gives 3, and 3 << 6 joined with 0x29 is U+00E9.
    uint32_t cp = n == 1 ? lead : lead & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (cp != 0) out.push_back({s.substr(i, n), cp, false});
    i += n;
  }
  return out;
}

bool ascii_alnum(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// PowerShell reads these as quotes and dashes too.
bool powershell_single_quote(uint32_t c) { return c == '\'' || (c >= 0x2018 && c <= 0x201b); }
bool powershell_double_quote(uint32_t c) { return c == '"' || (c >= 0x201c && c <= 0x201e); }
bool powershell_dash(uint32_t c) { return c >= 0x2013 && c <= 0x2015; }

// Punctuation that means nothing to the shell inside a word.
std::string_view word_punctuation(ShellKind shell) {
  // A character absent from the shell's list, such as a blank, $ or *, forces the whole path into
  // quotes.
  switch (shell) {
    case ShellKind::Bash:
    case ShellKind::Other: return "/._-+:,@%=^";
    case ShellKind::Zsh: return "/._-+:,@%=";  // ^ is a glob operator under EXTENDED_GLOB
    case ShellKind::Fish: return "/._-+:,@%=^";
    case ShellKind::Pwsh: return "/._-+:\\";  // , makes arrays, @ splats
  }
  return "";
}

// Characters that change a word only at its start: zsh's =cmd, bash's %job
// and ^old^new at a line's start, fish's %self; PowerShell reads a leading
// -, + or digit as a parameter or a number.
bool bare_start(uint32_t c, ShellKind shell) {
  switch (shell) {
    case ShellKind::Bash:
    case ShellKind::Other:
    case ShellKind::Zsh: return c != '=' && c != '%' && c != '^';
    case ShellKind::Fish: return c != '%';
    // An allow list, unlike the other shells: a leading dot is refused too, so ./a stays bare in
    // bash but is quoted here.
    case ShellKind::Pwsh: return c >= 0xa0 || (ascii_alnum(c) && !(c >= '0' && c <= '9')) || c == '/' || c == '\\' || c == '_';
  }
  return false;
}

// True when the path can be typed without quotes. No units at all also counts as bare, so an empty
// path stays empty.
bool bare_word(const std::vector<Unit>& units, ShellKind shell) {
  const std::string_view punctuation = word_punctuation(shell);
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (u.control()) return false;
    // An extra test for the first character only; it must still pass the checks below. In zsh a=b
    // stays bare while =b is quoted.
    if (i == 0 && !bare_start(u.cp, shell)) return false;
    // control() has already taken 0x7f to 0x9f, so whatever is below 0xa0 from here on is
    // printable ASCII and fits the char cast below.
    if (u.cp >= 0xa0) {
      if (shell == ShellKind::Pwsh &&
          (powershell_single_quote(u.cp) || powershell_double_quote(u.cp) || powershell_dash(u.cp)))
        return false;
      continue;
    }
    if (ascii_alnum(u.cp)) continue;
    if (punctuation.find(static_cast<char>(u.cp)) == std::string_view::npos) return false;
  }
  return true;
}

// Two digits even for small values, so a hex digit that follows in the path is not read as part of
// the escape.
void append_hex(std::string& out, const char* prefix, unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%s%02X", prefix, byte);
  out += buf;
}

// bash and zsh: '...' with ' as '\''; with a control inside, $'...' with \xHH.
std::string quote_posix(const std::vector<Unit>& units) {
  // One control changes the quoting of the whole word, so the units are scanned before the opening
  // quote is chosen.
  bool controls = false;
  for (const Unit& u : units) controls = controls || u.control();
  std::string out = controls ? "$'" : "'";
  for (const Unit& u : units) {
    if (u.control()) {
      // Escaped byte by byte: U+0085 is C2 85 in UTF-8 and becomes \xC2\x85.
      for (char b : u.bytes) append_hex(out, "\\x", static_cast<unsigned char>(b));
    } else if (u.cp == '\'') {
      // Nothing can be escaped inside plain '...', so the quote is closed, an escaped one added
      // and the string reopened: it's becomes 'it'\''s'.
      out += controls ? "\\'" : "'\\''";
    } else if (u.cp == '\\' && controls) {
      // Doubled only in the $'...' form; inside plain '...' a backslash stands for itself.
      out += "\\\\";
    } else {
      out += u.bytes;
    }
  }
  return out + "'";
}

// fish: '...' with \ and ' escaped; controls as \xHH (\XHH for a raw byte)
// between the quoted parts.
std::string quote_fish(const std::vector<Unit>& units) {
  std::string out;
  // Whether a quoted part is open. fish does not expand \x inside quotes, so the part is closed
  // before a control and reopened at the next ordinary character: a, ESC, b becomes 'a'\x1B'b'.
  bool open = false;
  for (const Unit& u : units) {
    if (u.control()) {
      if (open) out += '\'';
      open = false;
      const bool ascii = !u.invalid && u.cp < 0x80;
      for (char b : u.bytes) append_hex(out, ascii ? "\\x" : "\\X", static_cast<unsigned char>(b));
      continue;
    }
    if (!open) out += '\'';
    open = true;
    if (u.cp == '\\' || u.cp == '\'') out += '\\';
    out += u.bytes;
  }
  if (open) out += '\'';
  return out;
}

// PowerShell: '...' with every single quote doubled; with a control inside,
// "..." with backtick escapes and `u{N} for the control.
std::string quote_powershell(const std::vector<Unit>& units) {
  bool controls = false;
  for (const Unit& u : units) controls = controls || u.control();
  if (!controls) {
    std::string out = "'";
    for (const Unit& u : units) {
      out += u.bytes;
      // The same character is repeated, so a curly quote is doubled as a curly quote and the path
      // keeps its spelling.
      if (powershell_single_quote(u.cp)) out += u.bytes;
    }
    return out + "'";
  }
  std::string out = "\"";
  for (const Unit& u : units) {
    // Must come before the control() test, which is also true here: a stray FF would otherwise be
    // written as `u{FF}, a different character.
    if (u.invalid) {
      out += "\xEF\xBF\xBD";  // PowerShell's strings cannot hold a stray byte
    } else if (u.control()) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "`u{%X}", static_cast<unsigned>(u.cp));
      out += buf;
    } else {
      // These are the characters that stay special inside double quotes; single quotes need
      // nothing there.
      if (u.cp == '`' || u.cp == '$' || powershell_double_quote(u.cp)) out += '`';
      out += u.bytes;
    }
  }
  return out + "\"";
}

}  // namespace

ShellKind pane_shell(App& app, const std::string& pane_id) {
  ShellKind kind = ShellKind::Other;
  with_session(registry_of(app), pane_id, [&](Session& s) { kind = shell_kind(s.shell_name); });
  return kind;
}

std::string quote_path_for_shell(std::string_view path, ShellKind shell) {
  const std::vector<Unit> units = split_units(path);
  if (bare_word(units, shell)) {
    // Rebuilt from the units instead of copied from the path, because split_units has dropped the
    // NULs.
    std::string out;
    for (const Unit& u : units) out += u.bytes;
    return out;
  }
  switch (shell) {
    case ShellKind::Fish: return quote_fish(units);
    case ShellKind::Pwsh: return quote_powershell(units);
    case ShellKind::Bash:
    case ShellKind::Other:
    case ShellKind::Zsh: break;
  }
  return quote_posix(units);
}

// ---- reading and copying ----

std::string read_pane_selection_text(std::string_view pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine) return "";
  // No value means no readable selection; only then is the whole terminal selected for a moment.
  if (auto text = terminal_selection_text(engine->terminal)) return *text;
  GhosttySelection all{};
  all.size = sizeof all;
  if (ghostty_terminal_select_all(engine->terminal, &all) != GHOSTTY_SUCCESS) return "";
  // Stored and cleared again before the pane is drawn, so it never shows.
  if (!store_selection(*engine, &all)) return "";
  // Has to be read between the two stores. Each store also raises selection_stores, by which the
  // output writer knows that a selection changed under it was not changed by output, and leaves it
  // alone.
  auto text = terminal_selection_text(engine->terminal);
  (void)store_selection(*engine, nullptr);
  return text.value_or("");
}

void set_clipboard_text(std::string_view text) {
  if (auto error = system_clipboard().set_text(utf8::lossy(text)))
    std::fprintf(stderr, "[pane-clipboard] set failed: %s\n", error->c_str());
}

// ---- pasting ----

std::optional<std::string> save_clipboard_image(std::string_view png) {
  static std::optional<std::string> folder;
  // A failed attempt leaves the folder unset, so the next image tries again.
  if (!folder) folder = private_temp_dir("tavik-clipboard", nullptr);
  if (!folder) return std::nullopt;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (ns < 0) return std::nullopt;
  const std::string path = *folder + "/pasted-image-" + std::to_string(ns) + ".png";
  // The path is typed into the shell as text.
  if (!utf8::valid(path)) return std::nullopt;
  // O_EXCL makes the open fail if the name exists, so no earlier file is overwritten; mode 0600
  // keeps the image to this user, and O_CLOEXEC keeps the descriptor out of programs started
  // later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  // write_all returns something truthy on failure, hence the negation.
  const bool written = !write_all(fd, png);
  // Closed even after a failed write, and a failed close counts as a failed save, since it can
  // report a late write error. Either way the partial file is removed.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

void read_clipboard_for_paste(ShellKind shell, std::function<void(std::optional<std::string>)> done) {
  // Each read starts in the callback of the one before, and `done` moves inward with it, so every
  // path ends in a single call of it.
  system_clipboard().read_files([shell, done = std::move(done)](std::vector<std::string> files) mutable {
    std::string joined;
    for (const auto& f : files) {
      if (f.empty()) continue;
      if (!joined.empty()) joined += ' ';
      // In bash, /tmp/a b and /tmp/c become '/tmp/a b' /tmp/c.
      joined += quote_path_for_shell(f, shell);
    }
    if (!joined.empty()) return done(std::move(joined));
    system_clipboard().read_text([shell, done = std::move(done)](std::string text) mutable {
      // Passed on unquoted, as it is not a path; paste_into_pane filters it later.
      if (!text.empty()) return done(std::move(text));
      system_clipboard().read_png([shell, done = std::move(done)](std::string png) {
        if (png.empty()) return done(std::nullopt);
        auto path = save_clipboard_image(png);
        if (!path) return done(std::nullopt);
        std::fprintf(stderr, "[pane-clipboard] clipboard image \xE2\x86\x92 %s\n", path->c_str());
        done(quote_path_for_shell(*path, shell));
      });
    });
  });
}

// DEL goes with the C0 controls: it is the erase key of the tty and of the
// line editors, so a pasted one would edit the line out of sight, as BS would.
std::string sanitize_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\r';
      // CR LF is consumed as a pair, else one line end would be typed as two: "a\r\nb\nc" becomes
      // "a\rb\rc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += '\r';
    } else if (c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) {
      // The unsigned comparison above lets bytes from 0x80 up through, so UTF-8 text survives
      // where char is signed.
      out += c;
    }
  }
  return out;
}

bool pane_bracketed_paste(std::string_view pane_id) {
  PaneEngine* engine = find_pane_engine(pane_id);
  if (!engine) return false;
  bool on = false;
  return ghostty_terminal_mode_get(engine->terminal, GHOSTTY_MODE_DEC(2004), &on) == GHOSTTY_SUCCESS && on;
}

void paste_into_pane(App& app, const std::string& pane_id, std::string_view text) {
  const std::string clean = sanitize_paste(text);
  // Text made only of removed characters sends nothing, not even empty paste markers.
  if (clean.empty()) return;
  if (pane_bracketed_paste(pane_id)) {
    (void)write_session_input(app, pane_id, "\x1b[200~");
    (void)write_session_input(app, pane_id, clean);
    (void)write_session_input(app, pane_id, "\x1b[201~");
  } else {
    (void)write_session_input(app, pane_id, clean);
  }
}

// ---- OSC 52 ----

void on_clipboard_write(const std::string& pane_id, const GhosttyClipboardWriteRequest& request) {
  if (!request.contents) return;
  for (size_t i = 0; i < request.contents_len; ++i) {
    const GhosttyClipboardContent& entry = request.contents[i];
    // An entry without a type ends the whole request, while one of another type is merely skipped.
    if (!entry.mime) return;
    const std::string_view mime(entry.mime, entry.mime_len);
    if (mime.size() < 5 || !mime.starts_with("text/")) continue;
    // The first text entry decides: if it is empty, later ones are not tried and the clipboard
    // keeps its content.
    if (entry.data_len == 0 || !entry.data) return;
    std::fprintf(stderr, "[vt] osc52 write id=%s len=%zu\n", pane_id.c_str(), entry.data_len);
    if (request.clipboard != GHOSTTY_CLIPBOARD_SELECTION)
      set_clipboard_text(std::string_view(reinterpret_cast<const char*>(entry.data), entry.data_len));
    return;
  }
}

// ---- commands ----

namespace {

constexpr int kReadWaitMs = 2000;

std::string pane_text(App& app, const std::string& id) {
  // The id is captured by value, so the request does not depend on this call's frame. No answer
  // within the wait reads the same as an empty pane.
  return main_thread_request(app, [id] { return read_pane_selection_text(id); }, kReadWaitMs).value_or("");
}

Answer ghostty_pane_read_text(Invocation& inv) {
  std::string id = inv.str("id");
  return Answer::ok(pane_text(inv.app(), id));
}

Answer ghostty_pane_copy(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  std::string text = pane_text(app, id);
  // Nothing to copy, or no answer in time: the clipboard is left untouched and the command still
  // succeeds.
  if (text.empty()) return Answer::ok();
  // A copied selection has done its work: the next Ctrl+C reaches the
  // program. PRIMARY keeps the text.
  (void)app.post_main([&app, id, text = std::move(text)] {
    set_clipboard_text(text);
    clear_pane_selection(app, id);
  });
  return Answer::ok();
}

Answer ghostty_pane_paste(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  // Success means only that the task was posted. The clipboard is read later, and finding nothing
  // usable there is not reported to the caller.
  const bool posted = app.post_main([&app, id] {
    read_clipboard_for_paste(pane_shell(app, id), [&app, id](std::optional<std::string> text) {
      if (text) paste_into_pane(app, id, *text);
    });
  });
  if (!posted) return Answer::fail("runtime error: failed to send message to the webview");
  return Answer::ok();
}

// A middle click: the PRIMARY selection's text, pasted like the clipboard's.
Answer ghostty_pane_paste_primary(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  (void)app.post_main([&app, id] {
    // Text only: files and images are not looked for here, and nothing is quoted.
    system_clipboard().read_primary_text([&app, id](std::string text) {
      if (!text.empty()) paste_into_pane(app, id, text);
    });
  });
  return Answer::ok();
}

Answer ghostty_pane_drop(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  std::string path = inv.str("path");
  // Quoted before posting because the caller gets the same string back. Quoting has already
  // escaped the controls, so sanitize_paste changes nothing in it.
  std::string quoted = quote_path_for_shell(path, pane_shell(app, id));
  (void)app.post_main([&app, id, quoted] { paste_into_pane(app, id, quoted); });
  return Answer::ok(std::move(quoted));
}

// Typed exactly as received, like pty_write.
Answer ghostty_pane_input_text(Invocation& inv) {
  App& app = inv.app();
  std::string id = inv.str("id");
  std::string text = inv.str("text");
  (void)write_session_input(app, id, text);
  return Answer::ok();
}

constexpr CommandDef kCommands[] = {
    {"ghostty_pane_copy", Mode::Plain, ghostty_pane_copy},
    {"ghostty_pane_paste", Mode::Plain, ghostty_pane_paste},
    {"ghostty_pane_paste_primary", Mode::Plain, ghostty_pane_paste_primary},
    {"ghostty_pane_drop", Mode::Plain, ghostty_pane_drop},
    {"ghostty_pane_read_text", Mode::Plain, ghostty_pane_read_text},
    {"ghostty_pane_input_text", Mode::Plain, ghostty_pane_input_text},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const CommandDef> clipboard_commands() { return kCommands; }

}  // namespace tavik

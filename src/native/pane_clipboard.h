// A native pane and the clipboard: reading and copying the pane's text,
// pasting the clipboard (files become shell-quoted paths, images temporary
// PNG files), dropped files, and clipboard writes of programs (OSC 52).
// Everything but the commands' own waits runs on the main thread.
#pragma once

#include "platform/app.h"
#include "sessions/shell_integration.h"
#include "vt/ghostty.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// The shell of the pane's session; Other (quoted the POSIX way) when there is none.
ShellKind pane_shell(App& app, const std::string& pane_id);

// The path as one word of that shell: unchanged when nothing in it is
// special there, else in the shell's quotes. A control character (or a byte
// that is not UTF-8) is written in the shell's escape form, never as itself.
std::string quote_path_for_shell(std::string_view path, ShellKind shell);

// The selection's text, or the whole terminal's when nothing is selected
// (the selection is left as it was); empty without an engine.
std::string read_pane_selection_text(std::string_view pane_id);

// Puts the text (made valid UTF-8) on the clipboard; a failure is logged.
void set_clipboard_text(std::string_view text);

// What a paste types: the copied files' quoted paths joined by blanks, else
// the text, else a copied image saved as a file, its path quoted; none when
// the clipboard holds nothing usable. `done` runs on the main thread.
void read_clipboard_for_paste(ShellKind shell, std::function<void(std::optional<std::string>)> done);

// Writes PNG bytes to "pasted-image-{ns}.png" in the process's private
// temporary folder (made on first use, removed at exit); the path, or none.
std::optional<std::string> save_clipboard_image(std::string_view png);

// Pasted text as it reaches the pty: ESC, DEL and the C0 controls other than
// TAB, CR and LF removed (nothing can end a bracketed paste early), then
// every CR LF and every lone LF turned into CR.
std::string sanitize_paste(std::string_view text);

// Types the text into the session as a paste, inside bracketed-paste markers
// when the program asked for them.
void paste_into_pane(App& app, const std::string& pane_id, std::string_view text);
// Mode 2004 on the pane's terminal; false without an engine.
bool pane_bracketed_paste(std::string_view pane_id);

// The body of the terminal's clipboard-write callback: the request's first
// text entry goes to the clipboard (the PRIMARY target is only logged).
void on_clipboard_write(const std::string& pane_id, const GhosttyClipboardWriteRequest& request);

}  // namespace tavik

// The system clipboard as the native panes use it. The GDK form reads only
// with GDK's async calls: a nested main loop would let other main-thread jobs
// run in the middle of the one that reads. Every `done` runs on the main
// thread, later (GDK) or at once (a test's fake), and exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

class SystemClipboard {
 public:
  virtual ~SystemClipboard() = default;
  // Replaces the clipboard's content with UTF-8 text; the error text on failure.
  virtual std::optional<std::string> set_text(const std::string& text) = 0;
  // The local paths of a copied file list (text/uri-list); empty when none.
  virtual void read_files(std::function<void(std::vector<std::string>)> done) = 0;
  // The clipboard's text; empty when none.
  virtual void read_text(std::function<void(std::string)> done) = 0;
  // A copied image as PNG bytes (image/png as offered, or any image GDK can
  // read as a texture, encoded); empty when none.
  virtual void read_png(std::function<void(std::string)> done) = 0;
  // The PRIMARY selection's text; empty when none.
  virtual void read_primary_text(std::function<void(std::string)> done) = 0;
  // Makes UTF-8 text the PRIMARY selection, which a middle click pastes.
  virtual void set_primary_text(const std::string& text) = 0;
};

// Main thread: the clipboard in use, GDK's unless a test replaced it.
SystemClipboard& system_clipboard();
// Replaces it; null puts GDK's back.
void set_system_clipboard(std::unique_ptr<SystemClipboard> clipboard);

}  // namespace tavik

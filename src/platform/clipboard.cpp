/*
 * Reads and writes the desktop clipboard and the PRIMARY selection through GDK. A read first
 * checks that there is a display and that the wanted format is on offer; if not, `done` gets an
 * empty value before the call returns. Otherwise `hold` moves `done` to the heap, its pointer
 * travels as GLib user data, and the callback that ends the read hands it to `finish`. A failed
 * read also arrives as an empty value. One process-wide slot holds the clipboard in use and is
 * filled on first request.
 */
#include "platform/clipboard.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <utility>

namespace tavik {

namespace {

template <class T>
using Done = std::function<void(T)>;

// Hands `done` through a GLib callback's user data.
template <class T>
gpointer hold(Done<T> done) {
  return new Done<T>(std::move(done));
}
// Ends a read: runs the held function, then frees it. A read must come here exactly once, as a
// second call would use freed memory and none would leak it. T must be the type given to `hold`,
// since the cast from a bare pointer checks nothing.
template <class T>
void finish(gpointer data, T value) {
  auto* done = static_cast<Done<T>*>(data);
  (*done)(std::move(value));
  delete done;
}

// What the clipboard can be read as: the offered mime types together with
// the types GDK can turn them into.
bool offers_gtype(GdkClipboard* clipboard, GType type) {
  // The union call consumes the reference it is given, while the clipboard keeps ownership of its
  // formats, hence the extra ref.
  GdkContentFormats* formats = gdk_content_formats_union_deserialize_gtypes(
      gdk_content_formats_ref(gdk_clipboard_get_formats(clipboard)));
  const bool found = gdk_content_formats_contain_gtype(formats, type);
  gdk_content_formats_unref(formats);
  return found;
}

void on_files(GObject* source, GAsyncResult* result, gpointer data) {
  std::vector<std::string> paths;
  GError* error = nullptr;
  // The value stays the clipboard's, so only the path strings are freed here.
  const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, &error);
  if (value && G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    for (GSList* l = static_cast<GSList*>(g_value_get_boxed(value)); l; l = l->next) {
      char* path = g_file_get_path(G_FILE(l->data));  // null for a file that is not local
      if (path) paths.emplace_back(path);
      g_free(path);
    }
  }
  if (error) g_error_free(error);
  finish(data, std::move(paths));
}

void on_text(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
  // std::string cannot be built from null, which is what a failed read returns.
  std::string out = text ? text : "";
  g_free(text);
  if (error) g_error_free(error);
  finish(data, std::move(out));
}

void on_png_spliced(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  auto* sink = G_OUTPUT_STREAM(source);
  const gssize n = g_output_stream_splice_finish(sink, result, &error);
  std::string out;
  if (n > 0) {
    // Stealing the bytes needs a closed stream, which the splice's close-target flag has seen to.
    GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink));
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (p) out.assign(p, size);
    g_bytes_unref(bytes);
  }
  if (error) g_error_free(error);
  // Drops the reference on_png_stream got when it created the sink.
  g_object_unref(sink);
  finish(data, std::move(out));
}

void on_png_stream(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GInputStream* stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, &error);
  if (error) g_error_free(error);
  if (!stream) return finish(data, std::string());
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  // `data` passes on unfinished to on_png_spliced, which now owes the one call of `finish`.
  g_output_stream_splice_async(
      sink, stream,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, on_png_spliced, data);
  // The running splice holds its own reference to the stream.
  g_object_unref(stream);
}

void on_texture(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GdkTexture* texture = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(source), result, &error);
  std::string out;
  if (texture) {
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(png, &size));
    if (p) out.assign(p, size);
    g_bytes_unref(png);
    g_object_unref(texture);
  }
  if (error) g_error_free(error);
  finish(data, std::move(out));
}

class GdkSystemClipboard : public SystemClipboard {
 public:
  std::optional<std::string> set_text(const std::string& text) override {
    GdkClipboard* cb = clipboard();
    if (!cb) return std::string("no display");
    gdk_clipboard_set_text(cb, text.c_str());
    return std::nullopt;
  }

  void read_files(Done<std::vector<std::string>> done) override {
    GdkClipboard* cb = clipboard();
    if (!cb || !offers_gtype(cb, GDK_TYPE_FILE_LIST)) return done({});
    gdk_clipboard_read_value_async(cb, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr, on_files, hold(std::move(done)));
  }

  void read_text(Done<std::string> done) override { read_text_of(clipboard(), std::move(done)); }

  void read_png(Done<std::string> done) override {
    GdkClipboard* cb = clipboard();
    if (!cb) return done({});
    // PNG on offer is copied byte for byte; going through a texture would decode and encode it
    // again. That path is left for other image formats.
    if (gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(cb), "image/png")) {
      static const char* kPng[] = {"image/png", nullptr};
      gdk_clipboard_read_async(cb, kPng, G_PRIORITY_DEFAULT, nullptr, on_png_stream, hold(std::move(done)));
      return;
    }
    if (!offers_gtype(cb, GDK_TYPE_TEXTURE)) return done({});
    gdk_clipboard_read_texture_async(cb, nullptr, on_texture, hold(std::move(done)));
  }

  void read_primary_text(Done<std::string> done) override {
    GdkDisplay* display = gdk_display_get_default();
    read_text_of(display ? gdk_display_get_primary_clipboard(display) : nullptr, std::move(done));
  }

  void set_primary_text(const std::string& text) override {
    if (GdkDisplay* display = gdk_display_get_default())
      gdk_clipboard_set_text(gdk_display_get_primary_clipboard(display), text.c_str());
  }

 private:
  static GdkClipboard* clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_display_get_clipboard(display) : nullptr;
  }
  static void read_text_of(GdkClipboard* cb, Done<std::string> done) {
    if (!cb || !offers_gtype(cb, G_TYPE_STRING)) return done({});
    gdk_clipboard_read_text_async(cb, nullptr, on_text, hold(std::move(done)));
  }
};

std::unique_ptr<SystemClipboard>& slot() {
  static std::unique_ptr<SystemClipboard> clipboard;
  return clipboard;
}

}  // namespace

// Creates the GDK clipboard when the slot is empty, so a null given to set_system_clipboard takes
// effect at the next call here. A reference got earlier dies when the slot is replaced.
SystemClipboard& system_clipboard() {
  auto& s = slot();
  if (!s) s = std::make_unique<GdkSystemClipboard>();
  return *s;
}

void set_system_clipboard(std::unique_ptr<SystemClipboard> clipboard) { slot() = std::move(clipboard); }

}  // namespace tavik

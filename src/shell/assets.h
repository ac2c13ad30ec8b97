// The page's files, compressed into the program at build time and served
// from the application's own origin.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavik {

struct AssetEntry {
  const char* path;  // absolute, beginning with "/"
  const unsigned char* data;  // brotli
  size_t size;
  size_t plain_size;
};

// The table the build generated.
std::span<const AssetEntry> embedded_assets();

struct ServedAsset {
  std::string path;  // the entry that answered
  std::string body;  // decompressed
  std::string mime;
};

// Resolves a request path of the app origin the way the page expects: a
// trailing "/" dropped, percent-decoded, then the path, path + ".html",
// path + "/index.html", and finally the entry document. None only when even
// "/index.html" is missing.
std::optional<ServedAsset> serve_asset(std::span<const AssetEntry> table, std::string_view request_path);

// The content-security policy the page is served with. Outside text (pull
// request comments, file names, agent titles) reaches the page as text only;
// should some slip into the markup, it still cannot run: scripts come from the
// program's own files only, no inline code, no eval, no plug-ins, no base
// change. Styles may be inline (the editor adds <style> elements); images may
// come from the web (avatars) since they run nothing.
inline constexpr const char* kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; font-src 'self' data:";

// The policy for a served file: documents carry it, other files need none.
std::optional<std::string> content_security_policy_for(const ServedAsset& asset);

// Media type from the file name, sniffing the content where the name says nothing.
std::string asset_mime(std::string_view path, std::string_view content);

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size, size_t plain_size);

}  // namespace tavik

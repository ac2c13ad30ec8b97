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

// Media type from the file name, sniffing the content where the name says nothing.
std::string asset_mime(std::string_view path, std::string_view content);

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size, size_t plain_size);

}  // namespace tavik

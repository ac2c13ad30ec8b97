/*
 * Answers page requests from the compressed table: the path is decoded and matched to an entry,
 * the entry is decompressed, and its media type is worked out from the name or the content. That
 * media type then decides whether content_security_policy_for returns a policy. Nothing is cached,
 * so each request decompresses its entry again.
 */
#include "assets.h"

#include <brotli/decode.h>

namespace tavik {
namespace {

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the percent sign. "%41" gives 4 * 16 + 1 = 65, "A"; a cut-off
    // "%4" or an invalid "%zz" is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const AssetEntry* find(std::span<const AssetEntry> table, std::string_view path) {
  for (const auto& e : table)
    if (path == e.path) return &e;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size, size_t plain_size) {
  std::string out(plain_size, '\0');
  // Goes in as the room available and comes back as the bytes written. Output larger than
  // plain_size makes the decoder fail, so the size in the table must not be too small.
  size_t decoded = plain_size;
  if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  out.resize(decoded);
  return out;
}

std::string asset_mime(std::string_view path, std::string_view content) {
  struct Ext {
    std::string_view ext, mime;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},         {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},  {".txt", "text/plain"},       {".map", "application/json"},
  };
  // The dot is part of the suffix, so ".mjs" is not taken for ".js" and the order of the table
  // does not matter. Case counts: "A.PNG" falls through to the content checks.
  for (const auto& t : kTypes)
    if (ends_with(path, t.ext)) return std::string(t.mime);
  if (content.starts_with("<!") || content.starts_with("<html")) return "text/html";
  if (content.starts_with("\x89PNG")) return "image/png";
  if (content.starts_with("wOFF")) return "font/woff";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::span<const AssetEntry> table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // Only one slash is dropped, and after decoding, so an encoded "%2F" at the end counts too. "/"
  // becomes empty here and then "/index.html".
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  const AssetEntry* e = find(table, path);
  if (!e) e = find(table, path + ".html");
  if (!e) e = find(table, path + "/index.html");
  // An unknown path is answered with the entry document, not an error; "/missing.png" comes back
  // as text/html because the type follows the entry's path.
  if (!e) e = find(table, "/index.html");
  if (!e) return std::nullopt;
  auto body = brotli_decompress(e->data, e->size, e->plain_size);
  if (!body) return std::nullopt;
  ServedAsset out;
  out.path = e->path;
  // The type may depend on the content, so it is taken before the body is moved out.
  out.mime = asset_mime(out.path, *body);
  out.body = std::move(*body);
  return out;
}

std::optional<std::string> content_security_policy_for(const ServedAsset& asset) {
  if (asset.mime.rfind("text/html", 0) != 0) return std::nullopt;
  return std::string(kPageContentSecurityPolicy);
}

}  // namespace tavik

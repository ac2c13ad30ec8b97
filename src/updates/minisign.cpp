/*
 * Parses minisign public keys and signature files and checks Ed25519 signatures with libsodium.
 * Both parsers first unwrap the text with file_text, split it into lines and decode fixed-size
 * binary records. verify checks the package data and then hands over to verify_comment, which
 * checks the second signature, the one that covers the trusted comment. The checking functions
 * answer none for success and a message for failure, the reverse of the parsers, whose none means
 * an error.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace tavik::minisign {
namespace {

// sodium_init answers 0 the first time and 1 when the library is already set up, so only a
// negative value is a failure. The static makes the call happen once, even with several threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Because it is given an end pointer, sodium reports success even when it stops at a character
  // that is not base64. Trailing junk is caught only by this comparison.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The file's text: given as it is, or base64 of it (the feed's form).
std::string file_text(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  if (trimmed.starts_with("untrusted comment:")) return std::string(text);
  // A bare key line is base64 too, but it decodes to a key record and not to a comment, so it
  // falls through and is returned unchanged for parse_public_key.
  if (auto decoded = base64_decode(trimmed); decoded && decoded->starts_with("untrusted comment:")) return *decoded;
  return std::string(text);
}

// The views point into `text`, so the caller must keep that string alive; both parsers hold it in
// `file`. Blank lines at the end are dropped so that the parsers' line counts hold.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  char buf[17];
  // Byte 7 is printed first. Each call writes two digits and a terminator that the next call
  // overwrites; the last one lands in buf[16], hence 17 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  return std::string(buf, 16);
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error) {
  std::string file = file_text(text);
  auto lines = lines_of(file);
  // The comment line is optional; the key is the last line.
  if (lines.empty() || lines.size() > 2 || (lines.size() == 2 && !lines[0].starts_with("untrusted comment:"))) {
    *error = "the update public key is not a minisign public key";
    return std::nullopt;
  }
  auto raw = base64_decode(lines.back());
  // The record is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The exact size check
  // is what keeps the copies below inside their arrays.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    *error = "the update public key is not a minisign Ed25519 key";
    return std::nullopt;
  }
  PublicKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.key.begin());
  return k;
}

std::optional<Signature> parse_signature(std::string_view text, std::string* error) {
  std::string file = file_text(text);
  auto lines = lines_of(file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The four lines are the untrusted comment, the signature, the trusted comment and the signature
  // over that comment.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    *error = "the package signature is not a minisign signature";
    return std::nullopt;
  }
  auto raw = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) {
    *error = "the package signature is not a minisign signature";
    return std::nullopt;
  }
  Signature s;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") s.prehashed = true;
  else if (alg != "Ed") {
    *error = "the package signature uses an unknown algorithm";
    return std::nullopt;
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, s.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), s.signature.begin());
  // The prefix is left out because the comment's signature covers only the text after it;
  // verify_comment appends this string as it stands.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    *error = "the package signature's trusted comment has no valid signature";
    return std::nullopt;
  }
  std::copy(global->begin(), global->end(), s.global_signature.begin());
  return s;
}

std::optional<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!sodium_ready()) return "the signature library could not start";
  // The id only tells keys apart and gives a clearer message for a wrong key. The signature check
  // below is what decides.
  if (key.key_id != sig.key_id)
    return "the package is signed with key " + key_id_text(sig.key_id) + ", not with the update key " +
           key_id_text(key.key_id);
  int rc;
  if (sig.prehashed) {
    // The maximum size is 64 bytes, which makes this the unkeyed BLAKE2b-512 hash that minisign
    // signs in the prehashed form. Another length would give a different hash, and no signature
    // would verify.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) return "the package's signature does not verify: it is damaged or not genuine";
  return verify_comment(key, sig);
}

std::optional<std::string> verify_comment(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return "the signature library could not start";
  if (key.key_id != sig.key_id)
    return "the package is signed with key " + key_id_text(sig.key_id) + ", not with the update key " +
           key_id_text(key.key_id);
  // The signed message is the 64 signature bytes followed by the comment. This ties the comment to
  // one signature: a comment moved over from another package does not verify.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return "the package signature's trusted comment does not verify";
  return std::nullopt;
}

std::map<std::string, std::string> comment_fields(std::string_view comment) {
  std::map<std::string, std::string> fields;
  while (true) {
    size_t tab = comment.find('\t');
    std::string_view part = comment.substr(0, tab);
    // Only the first colon splits, so "file:a:b" gives the key "file" and the value "a:b".
    if (size_t colon = part.find(':'); colon != std::string_view::npos)
      fields.emplace(std::string(part.substr(0, colon)), std::string(part.substr(colon + 1)));
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields;
}

std::optional<std::string> verify_text(std::string_view public_key, std::string_view signature, std::string_view data) {
  std::string error;
  auto key = parse_public_key(public_key, &error);
  if (!key) return error;
  auto sig = parse_signature(signature, &error);
  if (!sig) return error;
  return verify(*key, *sig, data);
}

}  // namespace tavik::minisign

// minisign signatures (Ed25519, the legacy and the prehashed forms) as the
// update packages carry them: a public key and a signature file, each either
// as its text or as that text in base64.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Each answers the value or sets `error` and answers none.
std::optional<PublicKey> parse_public_key(std::string_view text, std::string* error);
std::optional<Signature> parse_signature(std::string_view text, std::string* error);

// Checks `data` against the signature and its trusted comment; none when both
// verify, else why not.
std::optional<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Checks only the trusted comment's own signature, which needs no file: what
// the comment says may be read once this passes (and `verify` still checks
// the file).
std::optional<std::string> verify_comment(const PublicKey& key, const Signature& sig);

// The trusted comment's fields in minisign's form, "key:value" parts
// separated by tabs ("timestamp:1765800000\tfile:tavik\tversion:2.1.0").
// A part without a colon is left out; of a key given twice, the first counts.
std::map<std::string, std::string> comment_fields(std::string_view comment);

// Parses both and verifies; none when the package is genuine.
std::optional<std::string> verify_text(std::string_view public_key, std::string_view signature, std::string_view data);

}  // namespace tavik::minisign

// A minisign key pair made at test time and signatures in minisign's file
// format, so tests can sign packages without a secret key in the repository.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace tavik::testing {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  // The public-key file, as minisign writes it.
  std::string public_file() const {
    std::string raw = "Ed" + bytes(id_) + bytes(pk_);
    return "untrusted comment: minisign public key " + id_hex() + "\n" + b64(raw) + "\n";
  }
  // The form the configuration and the feed use: base64 of the file.
  std::string public_b64() const { return b64(public_file()); }

  // The trusted comment a release carries, in minisign's tab-separated form.
  static std::string release_comment(std::string_view version, std::string_view platform = "linux-x86_64") {
    return "timestamp:1765800000\tfile:tavik\tversion:" + std::string(version) + "\tplatform:" +
           std::string(platform);
  }

  struct Options {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1765800000\tfile:tavik";
    const MinisignKey* claim_id_of = nullptr;  // writes another key's id into the signature
  };
  std::string signature_file(std::string_view data, const Options& o) const {
    std::string message(data);
    if (o.prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    std::string sig = sign(message);
    std::string id = bytes(o.claim_id_of ? o.claim_id_of->id_ : id_);
    std::string global = sign(sig + o.trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" + b64((o.prehashed ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + o.trusted_comment + "\n" + b64(global) + "\n";
  }
  std::string signature_file(std::string_view data) const { return signature_file(data, Options{}); }
  std::string signature_b64(std::string_view data) const { return b64(signature_file(data)); }
  // A release's signature: the package signed with its version and platform.
  std::string release_signature_b64(std::string_view data, std::string_view version,
                                    std::string_view platform = "linux-x86_64") const {
    Options o;
    o.trusted_comment = release_comment(version, platform);
    return b64(signature_file(data, o));
  }

 private:
  template <size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string sign(std::string_view m) const {
    std::array<unsigned char, crypto_sign_BYTES> s{};
    crypto_sign_detached(s.data(), nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk_.data());
    return bytes(s);
  }
  std::string id_hex() const {
    static const char* digits = "0123456789ABCDEF";
    std::string h;
    for (int i = 7; i >= 0; --i) h += {digits[id_[i] >> 4], digits[id_[i] & 15]};
    return h;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace tavik::testing

#pragma once
// A small minisign signer for the update tests, with libsodium: a key pair, the configured form
// of its public key, and signature files with a given trusted comment (prehashed "ED" form, or
// the legacy "Ed" form that the updater must refuse).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_signer {

inline std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct KeyPair {
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  static KeyPair make() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    KeyPair k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    randombytes_buf(k.id.data(), k.id.size());
    return k;
  }
  std::string bytes(const uint8_t* p, size_t n) const {
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  // The public key file: a comment naming the key id, then "Ed", the id and the key in base64.
  std::string public_key_file(std::string_view algorithm = "Ed") const {
    char hex[17];
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | id[size_t(i)];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(n));
    return "untrusted comment: minisign public key " + std::string(hex) + "\n" +
           base64(std::string(algorithm) + bytes(id.data(), 8) + bytes(pk.data(), pk.size())) +
           "\n";
  }
  // The form the build setting holds: 152 characters.
  std::string configured(std::string_view algorithm = "Ed") const {
    return base64(public_key_file(algorithm));
  }
  // The key line alone, as `minisign -P` takes it.
  std::string key_line() const {
    return base64("Ed" + bytes(id.data(), 8) + bytes(pk.data(), pk.size()));
  }

  // A signature file over `data` whose trusted comment is `comment`.
  std::string sign(std::string_view data, std::string_view comment, bool legacy = false) const {
    unsigned char sig[crypto_sign_BYTES];
    if (legacy) {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk.data());
    } else {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk.data());
    }
    std::string signed_part = bytes(sig, sizeof sig) + std::string(comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk.data());
    return "untrusted comment: signature from the test signer\n" +
           base64(std::string(legacy ? "Ed" : "ED") + bytes(id.data(), 8) +
                  bytes(sig, sizeof sig)) +
           "\n" + "trusted comment: " + std::string(comment) + "\n" +
           base64(bytes(global, sizeof global)) + "\n";
  }
};

}  // namespace test_signer

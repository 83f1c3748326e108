/*
 * Decides whether an update archive was signed with the configured key. read_public_key unpacks
 * the configured text into a key id and a key, and verify takes that key, the signature file's
 * text and an open descriptor. verify checks the form of the signature file before it reads the
 * archive, then the signature over the archive's hash, then the one over the trusted comment, and
 * last the file name in that comment. The first failed step returns its reason, so success means
 * that every step passed.
 */
#include "platform/shell/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace minisign {

namespace {

constexpr size_t kSignatureLine = 2 + 8 + crypto_sign_BYTES;  // algorithm, key id, signature
// 42 bytes: two of algorithm, eight of key id, 32 of key.
constexpr size_t kKeyLine = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix: the signed comment text starts after it, so dropping it
// here would make the global signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // Runs once, and the outcome is kept, a failure included. sodium_init returns 1 when the library
  // was already started, hence the test for a value not below zero.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The lines of a text, a trailing "\r" dropped from each.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. A newline at the very end adds no
  // empty last line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Compares whole fields, so "file:a.tar" is not found in "file:a.tar.gz".
bool has_field(std::string_view comment, std::string_view field) {
  while (true) {
    size_t tab = comment.find('\t');
    if (comment.substr(0, tab) == field) return true;
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

Result<std::string, std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return fail(std::string("libsodium cannot start"));
  // Three bytes for every four characters, plus three for an incomplete group: eight characters
  // reserve nine bytes, and the real length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character that is not base64 and still
  // reports success, so the comparison with the text's end is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail(std::string("not base64"));
  out.resize(len);
  return out;
}

Result<PublicKey, std::string> read_public_key(std::string_view configured) {
  if (configured.size() != 152)
    return fail(std::string("the update key is not 152 characters long"));
  auto file = base64_decode(configured);
  if (!file) return fail(std::string("the update key is not base64"));
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail(std::string("the update key is not a minisign public key"));
  // Base64 lies inside base64: the configured text decodes to the key file, and that file's second
  // line decodes to the key itself.
  auto key_line = base64_decode(lines[1]);
  if (!key_line || key_line->size() != kKeyLine)
    return fail(std::string("the update key is not a minisign public key"));
  if (key_line->compare(0, 2, "Ed") != 0)
    return fail(std::string("the update key is not an Ed25519 minisign key"));
  PublicKey k;
  // The exact size check above keeps both copies in bounds: bytes 2 to 9 are the id, 10 to 41 the
  // key.
  std::memcpy(k.key_id.data(), key_line->data() + 2, 8);
  std::memcpy(k.key.data(), key_line->data() + 10, 32);
  return k;
}

Result<void, std::string> verify(int fd, std::string_view signature, const PublicKey& key,
                                 std::string_view file_name) {
  if (!sodium_ready()) return fail(std::string("libsodium cannot start"));
  auto lines = lines_of(signature);
  // Lines after the fourth are ignored.
  if (lines.size() < 4) return fail(std::string("the signature file has fewer than four lines"));
  if (!lines[0].starts_with(kUntrusted))
    return fail(std::string("the signature file does not start with an untrusted comment"));
  if (!lines[2].starts_with(kTrusted))
    return fail(std::string("the signature file has no trusted comment"));
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != kSignatureLine)
    return fail(std::string("the signature line is not a minisign signature"));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return fail(std::string("the global signature line is not a minisign signature"));
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm == "Ed") return fail(std::string("the legacy signature form is not accepted"));
  if (algorithm != "ED") return fail(std::string("unknown signature algorithm"));
  // The id is only a label in the signature file, so a match proves nothing by itself; a mismatch
  // gives a clearer reason before any hashing is done.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail(std::string("signed with another key"));
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  // The file's BLAKE2b-512 hash, read from its start without moving the descriptor's offset.
  crypto_generichash_state state;
  // No key, and 64 bytes of output; the length given here must equal the one given to the final
  // call.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buf(1 << 16);
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    // An interrupted read is repeated at the same position, as `at` moves only after bytes have
    // been hashed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot read the archive: ") + std::strerror(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buf.data(), size_t(n));
    at += n;
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  if (crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data()) != 0)
    return fail(std::string("the signature does not match the file"));

  // The global signature covers the signature and the trusted comment's text.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // Rebuilds the signed message: the 64 signature bytes without algorithm or key id, then the
  // comment without its prefix or a trailing "\r".
  std::string signed_part(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return fail(std::string("the trusted comment's signature does not verify"));
  // Checked last, when the comment is known to be signed by the key; before that its file name
  // could have been written by anyone.
  const std::string field = "file:" + std::string(file_name);
  if (!has_field(comment, field)) return fail("the trusted comment does not name " + field);
  return {};
}

}  // namespace minisign

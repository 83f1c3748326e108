#pragma once
// Minisign signatures over update archives. Only the prehashed form is taken ("ED": an Ed25519
// signature over the file's BLAKE2b-512 hash); the legacy form that signs the whole file is
// refused. The trusted comment is covered by the global signature and must name the archive,
// so an older signed archive cannot be passed off as another version.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The update key as configured: 152 characters of base64 of a minisign public key file (an
// untrusted comment line, then the key line: "Ed", the key id, the Ed25519 key).
Result<PublicKey, std::string> read_public_key(std::string_view configured);

// Checks the signature file `signature` (its text, four lines) against the file open at `fd`,
// read from its start. `file_name` must stand as a tab-separated "file:" field of the trusted
// comment. The error is the reason, such as "signed with another key".
Result<void, std::string> verify(int fd, std::string_view signature, const PublicKey& key,
                                 std::string_view file_name);

// Standard base64 with padding; nothing when the text is not exactly that.
Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace minisign

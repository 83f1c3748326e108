// The update signature and key checks, without network: only a correctly signed archive passes,
// and the key reader takes only the configured form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/minisign.hpp"
#include "platform/shell/updater.hpp"
#include "tests/tools/minisign_signer.hpp"

namespace fs = std::filesystem;
using test_signer::KeyPair;

namespace {

// The name install() builds for version 0.2.0 on x86_64. The signed comment has to name exactly
// this file.
const std::string kName = "corvantis-0.2.0-linux-x86_64.zip";

// Holds test data on disk with an open read descriptor, since minisign::verify() takes a
// descriptor. Both go away with the object.
struct TempFile {
  fs::path path;
  int fd = -1;
  explicit TempFile(const std::string& data) {
    // The object's address is part of the name because two of these can be alive at once in one
    // process.
    path = fs::temp_directory_path() / ("signature-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    // The unnamed stream is closed by the end of this statement, so the descriptor opened next
    // sees all the data.
    std::ofstream(path, std::ios::binary) << data;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~TempFile() {
    ::close(fd);
    fs::remove(path);
  }
};

// One signature file line replaced.
std::string with_line(const std::string& sig, size_t n, const std::string& line) {
  // Lines count from zero: 1 is the signature line, 2 the trusted comment. `sig` must end with a
  // newline, because the step to the next line relies on finding one. An `n` past the end throws
  // from at().
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < sig.size()) {
    size_t j = sig.find('\n', i);
    lines.push_back(sig.substr(i, j - i));
    i = j + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

TEST(UpdateSignature, OnlyTheCorrectlySignedArchivePasses) {
  const KeyPair key = KeyPair::make();
  KeyPair other = KeyPair::make();
  KeyPair same_id = KeyPair::make();
  // Gives a different key pair the right id, so the id comparison passes and only the signature
  // itself can refuse it.
  same_id.id = key.id;
  const std::string archive = "PK\x03\x04 the update's bytes " + std::string(100000, 'x');
  std::string changed = archive;
  // Offset 500 lies in the run of x's, so one bit turns an 'x' into a 'y' and the length stays the
  // same.
  changed[500] ^= 1;
  const std::string comment = "timestamp:1700000000\tfile:" + kName + "\thashed";
  const std::string good = key.sign(archive, comment);
  std::string flipped_global = good;
  {
    // A character inside the last line changed.
    size_t at = flipped_global.rfind('\n', flipped_global.size() - 2) + 10;
    flipped_global[at] = flipped_global[at] == 'A' ? 'B' : 'A';
  }

  struct Row {
    std::string label;
    std::string data;
    std::string signature;
    std::string reason;  // empty: passes
  };
  // Each refused row expects its exact message, so a row that is turned down by a different check
  // than intended fails the test as well.
  const std::vector<Row> table = {
      {"good", archive, good, ""},
      {"another key", archive, other.sign(archive, comment), "signed with another key"},
      {"the right key id with another key", archive, same_id.sign(archive, comment),
       "the signature does not match the file"},
      {"one archive byte changed", changed, good, "the signature does not match the file"},
      {"trusted comment changed", archive, with_line(good, 2, "trusted comment: file:" + kName),
       "the trusted comment's signature does not verify"},
      {"another version's file", archive,
       key.sign(archive, "file:corvantis-0.1.9-linux-x86_64.zip"),
       "the trusted comment does not name file:" + kName},
      {"a field that only starts with the name", archive,
       key.sign(archive, "file:" + kName + ".old"),
       "the trusted comment does not name file:" + kName},
      {"global signature changed", archive, flipped_global,
       "the trusted comment's signature does not verify"},
      {"legacy Ed form", archive, key.sign(archive, comment, true),
       "the legacy signature form is not accepted"},
      {"bad base64", archive, with_line(good, 1, "RUQ!!notbase64"),
       "the signature line is not a minisign signature"},
      {"a missing line", archive, good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "the signature file has fewer than four lines"},
      {"no trusted comment", archive, with_line(good, 2, "comment: file:" + kName),
       "the signature file has no trusted comment"},
  };
  // The key goes through the reader in its configured form, as it does in install().
  auto key_ok = minisign::read_public_key(key.configured());
  ASSERT_TRUE(key_ok) << key_ok.error();
  for (const Row& r : table) {
    SCOPED_TRACE(r.label);
    TempFile f(r.data);
    auto got = minisign::verify(f.fd, r.signature, *key_ok, kName);
    if (r.reason.empty())
      EXPECT_TRUE(got) << got.error();
    else
      EXPECT_EQ(got ? std::string("passed") : got.error(), r.reason);
  }
  // A file that cannot be read (a folder) fails and never passes.
  int dir = ::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto unreadable = minisign::verify(dir, good, *key_ok, kName);
  ::close(dir);
  ASSERT_FALSE(unreadable);
  // rfind with position 0 tests for the prefix only; what follows it is left open.
  EXPECT_EQ(unreadable.error().rfind("cannot read the archive: ", 0), 0u) << unreadable.error();
}

// GCC 12 at -O2 raises false -Warray-bounds and -Wstringop-overflow warnings inside char_traits on
// the strings built below with `std::string(n, c) + "..."`: it follows the move of the grown
// temporary through the short-string branch with the long string's length.
#ifndef __clang__  // clang knows not every one of these names
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(UpdateSignature, PublicKeyReaderTakesOnlyTheConfiguredForm) {
  const KeyPair key = KeyPair::make();
  const std::string configured = key.configured();
  // The refused rows rely on this length: cutting or adding four characters gives 148 and 156.
  ASSERT_EQ(configured.size(), 152u);
  auto k = minisign::read_public_key(configured);
  ASSERT_TRUE(k) << k.error();
  EXPECT_TRUE(std::equal(k->key_id.begin(), k->key_id.end(), key.id.begin()));
  EXPECT_TRUE(std::equal(k->key.begin(), k->key.end(), key.pk.begin()));

  std::string bad_char = configured;
  // '*' is outside the base64 alphabet and the length is unchanged, so the length check passes and
  // the decoding has to refuse it.
  bad_char[10] = '*';
  // The last row is 112 bytes, which base64 turns into 38 groups of four, again 152 characters. It
  // therefore gets past the length check and must be refused for its content.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {configured.substr(0, 148), "the update key is not 152 characters long"},
      {configured + "AAAA", "the update key is not 152 characters long"},
      {"", "the update key is not 152 characters long"},
      {bad_char, "the update key is not base64"},
      {key.configured("ED"), "the update key is not an Ed25519 minisign key"},
      {test_signer::base64(std::string(54, 'c') + "\n" + key.key_line() + "\n"),
       "the update key is not a minisign public key"},
      {test_signer::base64(std::string(111, 'x') + "\n"),
       "the update key is not a minisign public key"},
  };
  for (const auto& [text, want] : refused) {
    auto r = minisign::read_public_key(text);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), want) << text;
  }
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(UpdateVersions, PlainSemanticVersionsAndTheirPrecedence) {
  // Holds path-like texts as well as malformed numbers, since an accepted version becomes a folder
  // name. The 20-digit major is over the 18-digit limit of number().
  for (const char* bad :
       {"0.2", "../0.2.0", "0.2.0/..", "1.2.3+build", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-a_b",
        "v1.2.3", "1.2.3.4", "", " 1.2.3", "1.2.3-01", "99999999999999999999.0.0"})
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
  // Each row is lower than the next.
  const std::vector<std::string> ordered = {"0.1.2-alpha",  "0.1.2-alpha.1", "0.1.2-alpha.beta",
                                            "0.1.2-beta.2", "0.1.2-beta.11", "0.1.2-rc.1",
                                            "0.1.2",        "0.1.10",        "0.2.0",
                                            "1.0.0-0",      "1.0.0",         "10.0.0"};
  // Compares each version with all later ones, 66 pairs, in both directions. "beta.2" before
  // "beta.11" holds only if numbers are compared as numbers, because as text "11" sorts before
  // "2".
  for (size_t i = 0; i < ordered.size(); ++i) {
    auto a = updater::parse_version(ordered[i]);
    ASSERT_TRUE(a) << ordered[i];
    EXPECT_EQ(updater::compare(*a, *a), 0) << ordered[i];
    for (size_t j = i + 1; j < ordered.size(); ++j) {
      auto b = updater::parse_version(ordered[j]);
      EXPECT_LT(updater::compare(*a, *b), 0) << ordered[i] << " < " << ordered[j];
      EXPECT_GT(updater::compare(*b, *a), 0) << ordered[j] << " > " << ordered[i];
    }
  }
}

}  // namespace

namespace {

// Debian's minisign and ours agree: a file it signs verifies here, and a file signed here passes
// `minisign -V`.
TEST(UpdateSignature, MinisignAgrees) {
  // An assertion and not a skip, so a machine without the tool fails the test.
  ASSERT_EQ(std::system("minisign -v >/dev/null 2>&1"), 0)
      << "minisign is not installed (scripts/install-deps)";
  const fs::path dir = fs::temp_directory_path() / ("minisign-check-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string archive = "the archive's bytes\n" + std::string(70000, 'z');
  std::ofstream(dir / kName, std::ios::binary) << archive;
  auto read = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // Runs inside the test folder, so the commands can use the bare archive name that the signed
  // comment also carries.
  auto sh = [&](const std::string& cmd) {
    return std::system(("cd '" + dir.string() + "' && " + cmd).c_str());
  };

  // Signed by minisign (a key without a password), verified by us. A key id that prints with
  // fewer hex digits makes a shorter key file; the configured form is 152 characters.
  std::string configured;
  // Each round overwrites the previous key pair, and the loop ends at the first key of the right
  // length. If all eight are short, the assertion after it fails.
  for (int i = 0; i < 8 && configured.size() != 152; ++i) {
    ASSERT_EQ(sh("minisign -G -W -f -p pub -s sec </dev/null >/dev/null 2>&1"), 0);
    configured = test_signer::base64(read(dir / "pub"));
  }
  ASSERT_EQ(configured.size(), 152u);
  // The -t text becomes the trusted comment; our verify() requires it to name the archive.
  ASSERT_EQ(sh("minisign -S -s sec -m " + kName + " -t 'file:" + kName +
               "' -x theirs.sig </dev/null >/dev/null 2>&1"),
            0);
  auto key = minisign::read_public_key(configured);
  ASSERT_TRUE(key) << key.error();
  {
    TempFile f(archive);
    auto ok = minisign::verify(f.fd, read(dir / "theirs.sig"), *key, kName);
    EXPECT_TRUE(ok) << ok.error();
    // One extra byte under the same signature has to be refused, which shows that the pass above
    // depends on the content.
    TempFile other(archive + "!");
    EXPECT_FALSE(minisign::verify(other.fd, read(dir / "theirs.sig"), *key, kName));
  }

  // Signed by us, accepted by minisign; a changed file is not.
  const KeyPair ours = KeyPair::make();
  // The unnamed stream closes with the statement, so minisign reads a complete signature file.
  std::ofstream(dir / "ours.sig", std::ios::binary) << ours.sign(archive, "file:" + kName);
  EXPECT_EQ(
      sh("minisign -V -q -P " + ours.key_line() + " -m " + kName + " -x ours.sig >/dev/null 2>&1"),
      0);
  // Appending changes the signed file in place; the command that just succeeded must now fail.
  std::ofstream(dir / kName, std::ios::binary | std::ios::app) << "!";
  EXPECT_NE(
      sh("minisign -V -q -P " + ours.key_line() + " -m " + kName + " -x ours.sig >/dev/null 2>&1"),
      0);
  fs::remove_all(dir);
}

}  // namespace

/*
 * Checks signature verification from two sides. Fixtures written by the minisign tool show that
 * the reader agrees with it, and signatures made by the test's own signer are then spoiled one
 * detail at a time. Both go through verify_text, which answers nullopt for a good signature and an
 * error text otherwise.
 */
#include "updates/minisign.h"

#include "support/files.h"
#include "support/minisign_signer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tavik {
namespace {

using testing::MinisignKey;

std::string fixture(const std::string& name) {
  return testing::slurp(std::string(TAVIK_SOURCE_DIR) + "/tests/updates/fixtures/" + name);
}

// Replaces line `n` (from 0) of a signature file.
std::string with_line(const std::string& file, int n, const std::string& line) {
  // Each line gets a line break again, the last one too, so the result stays well formed apart
  // from the replaced line.
  std::stringstream in(file);
  std::string out, l;
  for (int i = 0; std::getline(in, l); ++i) out += (i == n ? line : l) + "\n";
  return out;
}

// Signatures written by the minisign tool itself: both forms verify with our
// reader, as text and as the base64 the feed carries.
TEST(Minisign, SignaturesOfTheMinisignToolVerify) {
  std::string key = fixture("k.pub"), data = fixture("package.bin");
  for (const char* sig : {"prehashed.sig", "legacy.sig"}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(minisign::verify_text(key, fixture(sig), data), std::nullopt);
    EXPECT_EQ(minisign::verify_text(testing::b64(key), testing::b64(fixture(sig)), data), std::nullopt);
    // One added byte must be enough to fail, or the successes above would prove nothing.
    EXPECT_NE(minisign::verify_text(key, fixture(sig), data + "x"), std::nullopt);
  }
  std::string error;
  auto k = minisign::parse_public_key(key, &error);
  ASSERT_TRUE(k) << error;
  EXPECT_EQ(minisign::key_id_text(k->key_id), "5D6E9BF033351B2C");  // the id in the file's comment
}

TEST(Minisign, Table) {
  MinisignKey key, other;
  // The length is given because the text contains a zero byte; 18 takes in the literal's closing
  // zero. The literal is split after \x7f because E would be read as another hex digit.
  const std::string package = std::string("\x7f" "ELF new build\0\1\2", 18);
  const std::string good = key.signature_file(package);
  // claim_id_of writes another key's id into a signature, which separates the id check from the
  // cryptographic one. The tampered package keeps its 18 bytes and differs in the last. "Xx" plus
  // 72 bytes has the right length of 74, 2 for the algorithm, 8 for the key id and 64 for the
  // signature, so the algorithm is what gets refused.
  struct Case {
    const char* name;
    std::string public_key, signature, data;
    const char* error;  // a part of the error; nullptr: verifies
  } cases[] = {
      {"good prehashed", key.public_b64(), key.signature_b64(package), package, nullptr},
      {"good legacy", key.public_file(), key.signature_file(package, {.prehashed = false}), package, nullptr},
      {"empty package", key.public_file(), key.signature_file(""), "", nullptr},
      {"wrong key id", key.public_file(), key.signature_file(package, {.claim_id_of = &other}), package,
       "not with the update key"},
      {"signed by another key", key.public_file(), other.signature_file(package, {.claim_id_of = &key}), package,
       "does not verify"},
      {"tampered package", key.public_file(), good, package.substr(0, 17) + "X", "does not verify"},
      {"tampered trusted comment", key.public_file(), with_line(good, 2, "trusted comment: timestamp:0 file:evil"),
       package, "trusted comment does not verify"},
      {"malformed signature line", key.public_file(), with_line(good, 1, "RUQnotbase64!!"), package,
       "not a minisign signature"},
      {"truncated signature file", key.public_file(), good.substr(0, good.find("trusted")), package,
       "not a minisign signature"},
      {"unknown algorithm", key.public_file(),
       with_line(good, 1, testing::b64("Xx" + std::string(72, 'a'))), package, "unknown algorithm"},
      {"malformed public key", "untrusted comment: x\nRWQ", good, package, "not a minisign Ed25519 key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = minisign::verify_text(c.public_key, c.signature, c.data);
    if (!c.error) {
      EXPECT_EQ(result, std::nullopt) << *result;
    } else {
      // Stops here if a bad signature was accepted, since the next line reads the error text.
      ASSERT_TRUE(result.has_value());
      EXPECT_NE(result->find(c.error), std::string::npos) << *result;
    }
  }
}

}  // namespace
}  // namespace tavik

/*
 * Checks the SHA-256 hex digest against fixed expected digests and against OpenSSL's own SHA256,
 * then checks that a password hash is the hex digest of the password's hex digest, computed twice
 * by the reference path.
 */
#include "coloc/ums/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coloc/ums/ums_codec.h"

namespace {

// SHA-256 through OpenSSL's one-shot function, written as hex here, so the
// digest under test is checked against a second path.
std::string ReferenceHex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  // Two hex digits plus the NUL that snprintf writes; "%02x" gives lowercase, as the expected
  // strings are.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

TEST(Sha256Test, MatchesTheStandardVectors) {
  EXPECT_EQ(ozm::sha256::hash256_hex_string(std::string("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ozm::sha256::hash256_hex_string(std::string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The explicit length 4 keeps the embedded NUL and the 0xff byte, which a plain C-string
  // constructor would cut at the NUL.
  const std::string binary("a\0b\xff", 4);
  EXPECT_EQ(ozm::sha256::hash256_hex_string(binary), ReferenceHex(binary));
}

TEST(Sha256Test, PasswordIsTheHexDigestOfTheHexDigest) {
  EXPECT_EQ(ozm::ums::HashPassword("123456", 6),
            "49dc52e6bf2abe5ef6e2bb5b0f1ee2d765b922ae6cc8b95d39dc06c21c848f8c");
  // Covers an empty password, non-ASCII bytes and a 255-byte input.
  const std::vector<std::string> passwords = {"Secret#2024", "", "pässwörd", std::string(255, 'x')};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    EXPECT_EQ(ozm::ums::HashPassword(password.data(), password.size()),
              ReferenceHex(ReferenceHex(password)));
  }
}

}  // namespace

/*
 * Hashes the bytes with OpenSSL's one-shot EVP_Digest and turns the digest into lowercase hex, two
 * characters per byte, wiping the raw digest on the success and the failure path alike; the string
 * overload forwards its data and size.
 */
#include "coloc/ums/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace ozm::sha256 {

std::string hash256_hex_string(const char* data, size_t len) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(data, len, digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    OPENSSL_cleanse(digest, sizeof(digest));
    throw std::runtime_error("EVP_Digest(SHA-256) failed");
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex(static_cast<size_t>(digest_len) * 2, '\0');
  for (unsigned int i = 0; i < digest_len; ++i) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    hex[2 * i] = kHexDigits[digest[i] >> 4];
    hex[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  OPENSSL_cleanse(digest, sizeof(digest));
  return hex;
}

std::string hash256_hex_string(const std::string& text) {
  return hash256_hex_string(text.data(), text.size());
}

}  // namespace ozm::sha256

// SHA-256 (FIPS 180-4) as lowercase hexadecimal text, through OpenSSL.
#pragma once

#include <cstddef>
#include <string>

namespace ozm::sha256 {

// The 64 lowercase hexadecimal characters of SHA-256 over `len` bytes, two
// per byte, most significant nibble first. The digest bytes are wiped before
// returning; the caller wipes the text when it is a secret. Throws
// std::runtime_error when OpenSSL fails.
std::string hash256_hex_string(const char* data, size_t len);
std::string hash256_hex_string(const std::string& text);

}  // namespace ozm::sha256

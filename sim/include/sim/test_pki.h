// Certificates for the TLS peers of the local platform, made in memory with
// the OpenSSL API when a test starts: a test CA with its P-256 server
// certificate (IP 127.0.0.1 to 127.0.0.3 and the name localhost), and a
// second, foreign CA with a server certificate of the same names, which a
// client trusting only the test CA must refuse.
#pragma once

#include <string>

namespace sim {

struct TestPki {
  std::string ca_pem;           // The test CA certificate: what the client trusts.
  std::string server_cert_pem;  // Issued by the test CA.
  std::string server_key_pem;
  std::string foreign_ca_pem;  // The second CA, trusted by nobody.
  std::string foreign_cert_pem;
  std::string foreign_key_pem;

  // Makes a fresh set; throws std::runtime_error when OpenSSL fails.
  static TestPki Make();

  // The same set for the whole process, made at the first call (key
  // generation is the slow part). Thread-safe.
  static const TestPki& Shared();
};

}  // namespace sim

/*
 * Builds, once per process, two independent certificate sets in memory: a self-signed CA with a
 * localhost leaf signed by it, and a second self-signed CA with its own localhost leaf. MakeKey
 * supplies P-256 keys, MakeCert builds and signs each certificate through AddExtension, and
 * CertPem/KeyPem turn the results into the PEM strings that Make stores. The OpenSSL objects are
 * freed when Make returns, so only the PEM text survives.
 */
#include "sim/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace sim {
namespace {

// These deleters free each OpenSSL object on every exit path, including when Check throws partway
// through.
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Turns any failed OpenSSL step into a std::runtime_error that names the step, e.g. "test PKI:
// sign".
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr MakeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EC key");
  return key;
}

// The context names both issuer and subject so that "keyid" can take the issuer's subject key
// identifier and "hash" can digest the subject's public key.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  Check(added == 1, "add extension");
}

// A certificate for `key` named `cn`, signed by `issuer_key` (self-signed
// when `issuer` is null).
CertPtr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
                 bool is_ca) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
  // Valid from one hour ago until seven days ahead (7 * 24 * 3600 = 604800 s).
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "not after");
  // The public key is set before any extension because the "hash" subject key identifier is
  // computed from it.
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("zyl local platform"), -1,
                                   -1, 0) == 1,
        "O");
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) == 1,
        "CN");
  // With no issuer the certificate is its own signer, so its issuer name equals its subject name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  // A CA carries a subject key identifier. A leaf carries an authority key identifier pointing
  // back to it, plus the localhost names and 127.0.0.x addresses.
  if (is_ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name,
                 "IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,DNS:localhost");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signed with SHA-256 by the issuer's key, or by the subject's own key when self-signed. Pass
  // issuer and issuer_key together.
  Check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

// Memory BIO data has no terminating NUL, so the length from BIO_get_mem_data bounds the copy.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string CertPem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the key PEM is unencrypted.
  Check(bio != nullptr &&
            PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  return BioText(bio.get());
}

}  // namespace

// Every call makes fresh keys. The foreign leaf has the same CN and names as the server leaf, but
// it chains only to foreign_ca_pem and never to ca_pem.
TestPki TestPki::Make() {
  TestPki pki;
  KeyPtr ca_key = MakeKey();
  CertPtr ca = MakeCert(ca_key.get(), "zyl test CA", nullptr, nullptr, 1, true);
  KeyPtr server_key = MakeKey();
  CertPtr server = MakeCert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2, false);
  KeyPtr foreign_ca_key = MakeKey();
  CertPtr foreign_ca = MakeCert(foreign_ca_key.get(), "zyl foreign CA", nullptr, nullptr, 1, true);
  KeyPtr foreign_key = MakeKey();
  CertPtr foreign =
      MakeCert(foreign_key.get(), "localhost", foreign_ca.get(), foreign_ca_key.get(), 2, false);
  pki.ca_pem = CertPem(ca.get());
  pki.server_cert_pem = CertPem(server.get());
  pki.server_key_pem = KeyPem(server_key.get());
  pki.foreign_ca_pem = CertPem(foreign_ca.get());
  pki.foreign_cert_pem = CertPem(foreign.get());
  pki.foreign_key_pem = KeyPem(foreign_key.get());
  return pki;
}

const TestPki& TestPki::Shared() {
  // A function-local static, built once on the first call under C++'s thread-safe initialisation
  // and shared by every later caller.
  static const TestPki pki = Make();
  return pki;
}

}  // namespace sim

/*
 * Builds a fresh CA and server certificate with OpenSSL on each call and returns both, with the
 * server's key, as PEM text. OpenSSL objects are held in unique_ptrs with the Free deleter so
 * every early throw from check() frees them. The CA is self-signed. The server certificate is
 * signed by the CA, or by its own key when the spec asks for self-signed.
 */
#include "client_core/testing/test_pki.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quonvel::client_core::testing {
namespace {

// One deleter type for each OpenSSL object kind, picked by overload.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

// The context names both the issuer and the subject, so values such as "hash" for the subject key
// identifier can be derived. -1 appends the extension at the end.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// Version 2 means X.509 v3, since the field is zero-based. from and to are seconds relative to
// now. The issuer name and the signature are left to the caller.
Cert new_cert(const char* common_name, EVP_PKEY* key, long serial, long from, long to) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// The memory BIO's bytes are copied into the string before the BIO is freed.
std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM cert");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

TestPki make_test_pki(const CertSpec& spec) {
  // Each CA gets its own name: a trust file may hold several, and the verifier finds the
  // issuer by name.
  static std::atomic<long> counter{0};
  // Serials 2n and 2n+1 keep the CA and server apart and differ between calls, e.g. the first call
  // gives serials 2 and 3.
  long n = ++counter;
  std::string ca_name = "Quonvel Test CA " + std::to_string(::getpid()) + "-" + std::to_string(n);
  Key ca_key = new_key();
  // The CA is valid from one day before now until ten days after.
  Cert ca = new_cert(ca_name.c_str(), ca_key.get(), 2 * n, -86400, 10 * 86400);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  // The RSA key needs its own null check, since new_key checks only EC keys.
  Key server_key = spec.rsa_server_key ? Key(EVP_RSA_gen(2048)) : new_key();
  check(server_key != nullptr, "server key");
  Cert server = new_cert("Quonvel Test Gateway", server_key.get(), 2 * n + 1,
                         spec.valid_from_seconds, spec.valid_to_seconds);
  // When self-signed, the server certificate names itself as issuer and is signed with its own
  // key. The CA is still made and returned, but it vouches for nothing.
  X509* issuer = spec.self_signed ? server.get() : ca.get();
  EVP_PKEY* signer = spec.self_signed ? server_key.get() : ca_key.get();
  X509_set_issuer_name(server.get(), X509_get_subject_name(issuer));
  std::string san;
  for (const auto& dns : spec.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : spec.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  // Empty name and address lists leave out the subjectAltName extension entirely.
  if (!san.empty()) add_ext(server.get(), issuer, NID_subject_alt_name, san);
  add_ext(server.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), issuer, NID_ext_key_usage, "serverAuth");
  check(X509_sign(server.get(), signer, EVP_sha256()) > 0, "sign server");

  return TestPki{to_pem(ca.get()), to_pem(server.get()), to_pem(server_key.get())};
}

}  // namespace quonvel::client_core::testing

#pragma once
// Certificates made at run time for tests: a CA and a server certificate signed by it (or a
// self-signed one), EC P-256, PEM text.

#include <string>
#include <vector>

namespace quonvel::client_core::testing {

struct CertSpec {
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
  long valid_from_seconds = -3600;  // relative to now
  long valid_to_seconds = 86400;
  bool self_signed = false;     // not issued by the CA (so not trusted through the CA file)
  bool rsa_server_key = false;  // RSA-2048 instead of P-256 for the server's own key
};

struct TestPki {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// Throws std::runtime_error when OpenSSL fails.
TestPki make_test_pki(const CertSpec& spec = {});

}  // namespace quonvel::client_core::testing

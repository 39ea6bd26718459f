#pragma once
// Small RAII and lookup helpers over OpenSSL, private to this library.

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace quonvel::session_crypto::detail {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Fetched once per process: fetching per record costs more than sealing a small one.
const EVP_CIPHER* chacha20_poly1305();
const EVP_MD* blake2s_256();

// The text of the most recent OpenSSL error on this thread, or `fallback`.
std::string openssl_error(const char* fallback);

}  // namespace quonvel::session_crypto::detail

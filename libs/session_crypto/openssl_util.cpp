/*
 * Looks up the ChaCha20-Poly1305 cipher and the BLAKE2s-256 digest once per process through
 * function-local statics, and turns the thread's most recent OpenSSL error into text.
 */
#include "session_crypto/openssl_util.h"

#include <openssl/err.h>

namespace quonvel::session_crypto::detail {

const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

const EVP_MD* blake2s_256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  return md;
}

std::string openssl_error(const char* fallback) {
  unsigned long code = ERR_get_error();
  // Clears the rest of the queue so older errors cannot show up in a later call.
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace quonvel::session_crypto::detail

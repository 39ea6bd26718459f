/*
 * Implements the Noise symmetric-state operations with BLAKE2s-256 and ChaCha20-Poly1305 through
 * OpenSSL EVP. blake2s and a hand-built HMAC feed hkdf, which turns a chaining key and input into
 * up to three keys; mix_key and mix_key_and_hash use it to advance ck_ and install a fresh k_ with
 * n_ back at 0. encrypt_and_hash and decrypt_and_hash run aead with the running hash h_ as
 * associated data, advance n_ on success and fold the ciphertext into h_, so both sides must make
 * the same calls in the same order to keep equal hashes. split derives the two transport keys, and
 * intermediate secrets are wiped with OPENSSL_cleanse.
 */
#include "session_crypto/symmetric_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "session_crypto/openssl_util.h"

namespace quonvel::session_crypto {
namespace {

using protocol::Bytes;
using protocol::ByteView;

constexpr std::size_t kBlockLen = 64;  // BLAKE2s block, for HMAC

// The parts are hashed in order as one stream, so {a, b} gives the same digest as the hash of a
// followed by b.
Key blake2s(std::initializer_list<ByteView> parts) {
  Key out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(ctx, detail::blake2s_256(), nullptr);
  for (ByteView p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

// HMAC over BLAKE2s with a 32-byte key (shorter than the block, so only zero padding).
Key hmac(const Key& key, std::initializer_list<ByteView> data) {
  std::array<std::uint8_t, kBlockLen> ipad{};
  std::array<std::uint8_t, kBlockLen> opad{};
  // Key bytes 0–31 are followed by 32 zero bytes, each XORed with the HMAC inner and outer
  // constants.
  for (std::size_t i = 0; i < kBlockLen; ++i) {
    std::uint8_t k = i < key.size() ? key[i] : 0;
    ipad[i] = k ^ 0x36;
    opad[i] = k ^ 0x5c;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(ctx, detail::blake2s_256(), nullptr);
  EVP_DigestUpdate(ctx, ipad.data(), ipad.size());
  for (ByteView p : data) EVP_DigestUpdate(ctx, p.data(), p.size());
  Key inner{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, inner.data(), &len);
  EVP_MD_CTX_free(ctx);
  // out = H(opad || H(ipad || data)), the standard HMAC construction.
  Key out = blake2s({opad, inner});
  OPENSSL_cleanse(ipad.data(), ipad.size());
  OPENSSL_cleanse(opad.data(), opad.size());
  OPENSSL_cleanse(inner.data(), inner.size());
  return out;
}

// Four zero bytes, then n little-endian; n = 1 gives 00 00 00 00 01 00 00 00 00 00 00 00.
std::array<std::uint8_t, 12> handshake_iv(std::uint64_t n) {
  std::array<std::uint8_t, 12> iv{};
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return iv;
}

// ChaCha20-Poly1305 with associated data; used only during the handshake, where the
// associated data is the running hash.
std::expected<Bytes, CryptoError> aead(bool encrypt, const Key& key, std::uint64_t n, ByteView ad,
                                       ByteView in) {
  // Checked first so that `in.size() - kTagLen` below cannot underflow.
  if (!encrypt && in.size() < kTagLen) return std::unexpected("handshake message too short");
  detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  auto iv = handshake_iv(n);
  // When decrypting, the last 16 bytes are the tag and only the bytes before them are deciphered.
  std::size_t body = encrypt ? in.size() : in.size() - kTagLen;
  Bytes out(encrypt ? in.size() + kTagLen : body);
  int len = 0;
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), detail::chacha20_poly1305(), key.data(), iv.data(),
                                 encrypt ? 1 : 0, nullptr) != 1) {
    return std::unexpected(detail::openssl_error("cipher set-up failed"));
  }
  // Associated data goes in with a null output buffer before any body bytes, as EVP requires for
  // AEAD ciphers.
  if (!ad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
    return std::unexpected(detail::openssl_error("cipher failed"));
  }
  if (body > 0 &&
      EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(body)) != 1) {
    return std::unexpected(detail::openssl_error("cipher failed"));
  }
  if (!encrypt) {
    std::array<std::uint8_t, kTagLen> tag;
    std::memcpy(tag.data(), in.data() + body, kTagLen);
    // The expected tag must be set before the final call, which is where EVP checks it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagLen, tag.data()) != 1) {
      return std::unexpected("cipher failed");
    }
  }
  int fin = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + body, &fin) != 1) {
    // On decryption, a failing final call means the tag did not match; the partly written
    // plaintext is discarded.
    if (!encrypt) return std::unexpected("handshake authentication failed");
    return std::unexpected(detail::openssl_error("cipher failed"));
  }
  if (encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagLen, out.data() + body) != 1) {
    return std::unexpected(detail::openssl_error("cipher failed"));
  }
  return out;
}

}  // namespace

// temp = HMAC(ck, ikm); out1 = HMAC(temp, 0x01); out2 = HMAC(temp, out1 || 0x02); out3 =
// HMAC(temp, out2 || 0x03). The chaining key is read only in the first step and outputs are stored
// last, so out1 may point at the chaining key itself.
void hkdf(const Key& chaining_key, ByteView ikm, Key* out1, Key* out2, Key* out3) {
  Key temp = hmac(chaining_key, {ikm});
  const std::uint8_t one = 1, two = 2, three = 3;
  Key o1 = hmac(temp, {ByteView(&one, 1)});
  Key o2 = hmac(temp, {o1, ByteView(&two, 1)});
  if (out3 != nullptr) *out3 = hmac(temp, {o2, ByteView(&three, 1)});
  *out1 = o1;
  *out2 = o2;
  OPENSSL_cleanse(temp.data(), temp.size());
  OPENSSL_cleanse(o1.data(), o1.size());
  OPENSSL_cleanse(o2.data(), o2.size());
}

SymmetricState::~SymmetricState() {
  OPENSSL_cleanse(ck_.data(), ck_.size());
  OPENSSL_cleanse(k_.data(), k_.size());
}

// Names of up to 32 bytes are zero-padded into h_ and longer ones are hashed; the chaining key
// starts equal to h_.
void SymmetricState::initialize(std::string_view protocol_name) {
  if (protocol_name.size() <= h_.size()) {
    h_.fill(0);
    std::memcpy(h_.data(), protocol_name.data(), protocol_name.size());
  } else {
    h_ = blake2s({protocol::as_bytes(protocol_name)});
  }
  ck_ = h_;
  has_key_ = false;
  n_ = 0;
}

void SymmetricState::mix_hash(ByteView data) { h_ = blake2s({h_, data}); }

void SymmetricState::mix_key(ByteView ikm) {
  Key temp_k{};
  // ck_ is both the input and the first output, which hkdf allows because it reads the chaining
  // key before writing.
  hkdf(ck_, ikm, &ck_, &temp_k, nullptr);
  k_ = temp_k;
  has_key_ = true;
  n_ = 0;
  OPENSSL_cleanse(temp_k.data(), temp_k.size());
}

void SymmetricState::mix_key_and_hash(ByteView ikm) {
  Key temp_h{};
  Key temp_k{};
  // The second output is folded into the hash and the third becomes the new key.
  hkdf(ck_, ikm, &ck_, &temp_h, &temp_k);
  mix_hash(temp_h);
  k_ = temp_k;
  has_key_ = true;
  n_ = 0;
  OPENSSL_cleanse(temp_k.data(), temp_k.size());
}

std::expected<Bytes, CryptoError> SymmetricState::encrypt_and_hash(ByteView plaintext) {
  Bytes out;
  if (has_key_) {
    // The associated data is h_ before this message is mixed in; the receiver must use the same
    // value.
    auto ct = aead(true, k_, n_, h_, plaintext);
    // A failed seal returns the error and leaves n_ and h_ as they were.
    if (!ct) return ct;
    ++n_;
    out = std::move(*ct);
  } else {
    out.assign(plaintext.begin(), plaintext.end());
  }
  mix_hash(out);
  return out;
}

std::expected<Bytes, CryptoError> SymmetricState::decrypt_and_hash(ByteView ciphertext) {
  Bytes out;
  if (has_key_) {
    auto pt = aead(false, k_, n_, h_, ciphertext);
    if (!pt) return pt;
    ++n_;
    out = std::move(*pt);
  } else {
    out.assign(ciphertext.begin(), ciphertext.end());
  }
  // Hashes the received ciphertext, not the plaintext, so h_ matches what the sender mixed in;
  // with no key the two are the same bytes.
  mix_hash(ciphertext);
  return out;
}

std::pair<Key, Key> SymmetricState::split() const {
  Key k1{};
  Key k2{};
  // hkdf with empty input; the first key is initiator-to-responder and the second
  // responder-to-initiator. Being const, it leaves ck_ unchanged.
  hkdf(ck_, {}, &k1, &k2, nullptr);
  return {k1, k2};
}

void SymmetricState::copy_from(const SymmetricState& other) {
  ck_ = other.ck_;
  h_ = other.h_;
  k_ = other.k_;
  has_key_ = other.has_key_;
  n_ = other.n_;
}

}  // namespace quonvel::session_crypto

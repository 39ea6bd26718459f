/*
 * Seals plaintext into batches of records and opens them again, using ChaCha20-Poly1305 through
 * OpenSSL with a per-thread context that is keyed afresh for each record. seal_batch cuts the
 * plaintext into pieces of at most SEAL_PIECE_MAX bytes and takes a new nonce for each piece from
 * the cipher's atomic counter. It writes a 2-byte big-endian record count, then records of 8-byte
 * nonce, 4-byte length and ciphertext with tag. open_batch checks every header and nonce against a
 * copy of the replay window under the cipher's mutex before it decrypts anything, and keeps the
 * new window only when every record opens.
 */
#include "session_crypto/session_cipher.h"

#include <openssl/evp.h>

#include <cstring>

#include "session_crypto/openssl_util.h"

namespace quonvel::session_crypto {
namespace {

using protocol::ByteView;

// One context per thread, re-keyed for every record: sealing threads share the keys, not the
// context, so no lock is needed.
EVP_CIPHER_CTX* thread_ctx() {
  thread_local detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  return ctx.get();
}

// The cipher's 96-bit nonce: 32 zero bits, then the counter little-endian.
std::array<std::uint8_t, 12> record_iv(std::uint64_t nonce) {
  // Nonce 1, for example, gives iv byte 4 = 0x01 and every other byte zero.
  std::array<std::uint8_t, 12> iv{};
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  return iv;
}

// Writes the low n bytes of v, most significant first; higher bits are dropped.
void store_be(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Reads n bytes as a big-endian number; n is at most 8 here.
std::uint64_t load_be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Takes the next nonce without ever moving the counter past the reserved last value, so a
// failed call cannot make the counter wrap around to nonces already used.
std::optional<std::uint64_t> take_nonce(std::atomic<std::uint64_t>& counter) {
  // On failure, compare_exchange_weak reloads n, so the limit is checked again against the current
  // value; kNonceLimit itself is never handed out.
  std::uint64_t n = counter.load();
  do {
    if (n == kNonceLimit) return std::nullopt;
  } while (!counter.compare_exchange_weak(n, n + 1));
  return n;
}

}  // namespace

std::string_view open_error_text(OpenError e) {
  switch (e) {
    case OpenError::Truncated:
      return "truncated batch";
    case OpenError::BadLength:
      return "bad record length";
    case OpenError::NoKey:
      return "no receiving key";
    case OpenError::NonceLimit:
      return "nonce limit";
    case OpenError::BadTag:
      return "bad tag";
    case OpenError::Replayed:
      return "replayed record";
  }
  // Reached only for a value outside the listed enumerators.
  return "bad batch";
}

SessionCipher::SessionCipher(CipherState initiator_to_responder, CipherState responder_to_initiator,
                             bool initiator, bool one_way)
    : i2r_(initiator_to_responder),
      r2i_(responder_to_initiator),
      one_way_(one_way),
      initiator_(initiator) {}

std::expected<void, CryptoError> SessionCipher::encrypt_record(std::uint64_t nonce, ByteView piece,
                                                               std::uint8_t* out) const {
  if (!can_send()) return std::unexpected("no sending key");
  if (nonce == kNonceLimit) return std::unexpected("nonce limit reached");
  // The piece plus its tag must fit within kRecordCiphertextMax.
  if (piece.size() > kRecordCiphertextMax - kTagLen) return std::unexpected("record too long");
  EVP_CIPHER_CTX* ctx = thread_ctx();
  auto iv = record_iv(nonce);
  int len = 0;
  int fin = 0;
  // An empty piece skips the update step. The tag goes directly after the ciphertext at out +
  // piece.size(), so out must have room for piece.size() + kTagLen bytes.
  if (ctx == nullptr ||
      EVP_EncryptInit_ex2(ctx, detail::chacha20_poly1305(), send_state().key.data(), iv.data(),
                          nullptr) != 1 ||
      (!piece.empty() &&
       EVP_EncryptUpdate(ctx, out, &len, piece.data(), static_cast<int>(piece.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx, out + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLen, out + piece.size()) != 1) {
    return std::unexpected(detail::openssl_error("encryption failed"));
  }
  return {};
}

std::expected<void, OpenError> SessionCipher::decrypt_record(std::uint64_t nonce,
                                                             ByteView ciphertext,
                                                             std::uint8_t* out) const {
  if (!can_receive()) return std::unexpected(OpenError::NoKey);
  if (nonce == kNonceLimit) return std::unexpected(OpenError::NonceLimit);
  if (ciphertext.size() < kTagLen || ciphertext.size() > kRecordCiphertextMax) {
    return std::unexpected(OpenError::BadLength);
  }
  std::size_t body = ciphertext.size() - kTagLen;
  // The tag is copied out first because OpenSSL needs it through SET_TAG before DecryptFinal_ex
  // checks it.
  std::array<std::uint8_t, kTagLen> tag;
  std::memcpy(tag.data(), ciphertext.data() + body, kTagLen);
  EVP_CIPHER_CTX* ctx = thread_ctx();
  auto iv = record_iv(nonce);
  int len = 0;
  int fin = 0;
  if (ctx == nullptr ||
      EVP_DecryptInit_ex2(ctx, detail::chacha20_poly1305(), recv_state().key.data(), iv.data(),
                          nullptr) != 1 ||
      (body > 0 &&
       EVP_DecryptUpdate(ctx, out, &len, ciphertext.data(), static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx, out + len, &fin) != 1) {
    // Any failure, including a missing context, is reported as BadTag.
    return std::unexpected(OpenError::BadTag);
  }
  return {};
}

std::expected<protocol::Bytes, CryptoError> seal_batch(SessionCipher& cipher, ByteView plaintext) {
  // With piece size P, a plaintext of P bytes gives (2P - 1) / P = 1 record and one of P + 1 bytes
  // gives 2; an empty plaintext still gives one record holding only a tag.
  std::size_t count =
      plaintext.empty() ? 1 : (plaintext.size() + SEAL_PIECE_MAX - 1) / SEAL_PIECE_MAX;
  // The count field is 16 bits: refuse rather than let it wrap and mis-frame the batch.
  if (count > kBatchRecordsMax) return std::unexpected("message too large to seal");
  if (!cipher.can_send()) return std::unexpected("no sending key");

  // The size is exact: the pieces together hold all the plaintext, and each record adds one header
  // and one tag.
  protocol::Bytes out(2 + plaintext.size() + (kRecordHeaderLen + kTagLen) * count);
  std::uint8_t* p = out.data();
  store_be(p, count, 2);
  p += 2;
  for (std::size_t i = 0; i < count; ++i) {
    ByteView piece = plaintext.subspan(
        i * SEAL_PIECE_MAX, std::min(SEAL_PIECE_MAX, plaintext.size() - i * SEAL_PIECE_MAX));
    // Nonces come from the shared atomic counter one record at a time, so with other threads
    // sealing at the same moment a batch's nonces rise but need not be consecutive. Nonces taken
    // before a failure stay used.
    auto nonce = take_nonce(cipher.nonce_counter_);
    if (!nonce) return std::unexpected("nonce limit reached");
    std::size_t ct_len = piece.size() + kTagLen;
    store_be(p, *nonce, 8);
    store_be(p + 8, ct_len, 4);
    if (auto r = cipher.encrypt_record(*nonce, piece, p + kRecordHeaderLen); !r) {
      return std::unexpected(r.error());
    }
    p += kRecordHeaderLen + ct_len;
  }
  return out;
}

std::expected<protocol::Bytes, OpenError> open_batch(SessionCipher& cipher, ByteView batch) {
  // A count of 0 yields an empty result and leaves the window unchanged.
  if (batch.size() < 2) return std::unexpected(OpenError::Truncated);
  std::size_t count = load_be(batch.data(), 2);

  // The mutex serialises every use of the replay window, which is not thread-safe itself.
  std::lock_guard lock(cipher.replay_mutex_);
  // Every check before any decryption, on a copy of the window so that a batch dropped
  // half-way marks none of its nonces as seen.
  ReplayWindow window = cipher.replay_;
  std::size_t pos = 2;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // pos never passes batch.size() here, so the subtraction cannot wrap.
    if (batch.size() - pos < kRecordHeaderLen) return std::unexpected(OpenError::Truncated);
    std::uint64_t nonce = load_be(batch.data() + pos, 8);
    std::uint64_t len = load_be(batch.data() + pos + 8, 4);
    if (len < kRecordCiphertextMin) return std::unexpected(OpenError::BadLength);
    // The length is compared with the bytes remaining, not added to pos, so a huge length cannot
    // overflow.
    if (len > batch.size() - pos - kRecordHeaderLen) return std::unexpected(OpenError::Truncated);
    if (len > kRecordCiphertextMax) return std::unexpected(OpenError::BadLength);
    if (!cipher.can_receive()) return std::unexpected(OpenError::NoKey);
    if (nonce == kNonceLimit) return std::unexpected(OpenError::NonceLimit);
    // The copy keeps the nonces of earlier records in this batch, so a nonce repeated within one
    // batch is refused too.
    if (!window.accept(nonce)) return std::unexpected(OpenError::Replayed);
    total += len - kTagLen;
    pos += kRecordHeaderLen + len;
  }

  // total is exact because each checked record contributes its length minus the tag.
  protocol::Bytes out(total);
  pos = 2;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The second pass reads headers that the first pass already checked.
    std::uint64_t nonce = load_be(batch.data() + pos, 8);
    std::size_t len = load_be(batch.data() + pos + 8, 4);
    if (auto r = cipher.decrypt_record(nonce, batch.subspan(pos + kRecordHeaderLen, len),
                                       out.data() + at);
        !r) {
      return std::unexpected(r.error());
    }
    at += len - kTagLen;
    pos += kRecordHeaderLen + len;
  }
  // Nonces count as seen only once every record in the batch has authenticated.
  cipher.replay_ = window;
  return out;
}

}  // namespace quonvel::session_crypto

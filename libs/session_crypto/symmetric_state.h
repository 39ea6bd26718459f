#pragma once
// The handshake's chaining key, hash and current key: the hashing and key-derivation half of
// a Noise handshake, with BLAKE2s-256 and ChaCha20-Poly1305. Owned by one HandshakeState.

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "protocol/wire.h"
#include "session_crypto/session_cipher.h"

namespace quonvel::session_crypto {

class SymmetricState {
 public:
  SymmetricState() = default;
  SymmetricState(const SymmetricState&) = delete;
  SymmetricState& operator=(const SymmetricState&) = delete;
  ~SymmetricState();

  void initialize(std::string_view protocol_name);
  void mix_hash(protocol::ByteView data);
  void mix_key(protocol::ByteView ikm);
  void mix_key_and_hash(protocol::ByteView ikm);
  // With no key yet the payload travels in clear (and is still hashed).
  std::expected<protocol::Bytes, CryptoError> encrypt_and_hash(protocol::ByteView plaintext);
  std::expected<protocol::Bytes, CryptoError> decrypt_and_hash(protocol::ByteView ciphertext);
  // The two transport keys: initiator-to-responder, responder-to-initiator.
  std::pair<Key, Key> split() const;
  const Key& handshake_hash() const { return h_; }
  // Takes every value of `other`, so a handshake can try a message on a copy of its state.
  void copy_from(const SymmetricState& other);

 private:
  Key ck_{};
  Key h_{};
  Key k_{};
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

// HKDF with HMAC-BLAKE2s as the handshake defines it: up to three 32-byte outputs.
void hkdf(const Key& chaining_key, protocol::ByteView ikm, Key* out1, Key* out2, Key* out3);

}  // namespace quonvel::session_crypto

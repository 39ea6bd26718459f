#pragma once
// The session handshake: Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s, both roles, on OpenSSL.
//
// Connection set-up drives one HandshakeState per attempt on its own task (it is not shared
// between threads): the initiator writes message 1 and reads message 2, the responder the
// reverse; then `into_transport` splits the state into the session's SessionCipher. The raw
// handshake messages returned here are what the set-up code frames into its datagrams.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "protocol/wire.h"
#include "session_crypto/session_cipher.h"

namespace quonvel::session_crypto {

inline constexpr char kSessionProtocolName[] = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t kDhLen = 32;
inline constexpr std::size_t kHashLen = 32;
// Both session handshake messages carry an empty payload: ephemeral key + tag.
inline constexpr std::size_t kHandshakeMessageLen = kDhLen + kTagLen;
// A handshake message this long or longer is refused before any cryptographic work.
inline constexpr std::size_t kHandshakeMessageLimit = 65536;

enum class NoiseRole { Initiator, Responder };

struct NoiseOptions {
  // Supported: the NN pattern without a pre-shared key, with it at position 0 or at 2.
  std::string protocol_name = kSessionProtocolName;
  protocol::Bytes prologue;  // empty in sessions; known-answer tests use a vector's
  std::optional<Key> psk;
  // Known-answer tests only: the ephemeral private key to use instead of a fresh one.
  std::optional<Key> fixed_ephemeral;
};

class HandshakeState {
 public:
  // "bad pattern" when the protocol name is not one this code implements, or a missing
  // pre-shared key for a psk pattern.
  static std::expected<HandshakeState, CryptoError> create(NoiseRole role, NoiseOptions options);

  HandshakeState(HandshakeState&&) noexcept;
  HandshakeState& operator=(HandshakeState&&) noexcept;
  ~HandshakeState();

  // The next handshake message carrying `payload`. Fails out of turn or once finished.
  std::expected<protocol::Bytes, CryptoError> write_message(protocol::ByteView payload = {});
  // Processes the peer's next handshake message and returns its payload.
  std::expected<protocol::Bytes, CryptoError> read_message(protocol::ByteView message);

  bool is_initiator() const;
  bool is_finished() const;
  // The handshake hash h (channel binding); final once the handshake is finished.
  Key handshake_hash() const;

  // An independent copy of the state. A read that fails marks its state failed for good, so a
  // side that must survive a forged message tries each candidate on a clone and keeps the clone
  // whose read succeeded.
  HandshakeState clone() const;

  // The session's cipher (nonce counter 0); fails until both messages are processed.
  std::expected<std::shared_ptr<SessionCipher>, CryptoError> into_transport() const;

 private:
  struct Impl;
  explicit HandshakeState(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The session forms: empty prologue, the 32-byte key from the gateway at position 0.
std::expected<HandshakeState, CryptoError> noise_initiator(protocol::ByteView psk);
std::expected<HandshakeState, CryptoError> noise_responder(protocol::ByteView psk);
// Writes the next message with an empty payload.
std::expected<protocol::Bytes, CryptoError> noise_write_handshake(HandshakeState& hs);
// Reads the next message; its payload is discarded.
std::expected<void, CryptoError> noise_read_handshake(HandshakeState& hs,
                                                      protocol::ByteView message);
std::expected<std::shared_ptr<SessionCipher>, CryptoError> noise_into_transport(
    const HandshakeState& hs);

}  // namespace quonvel::session_crypto

#pragma once
// The session's record protection after the handshake, and its batch format.
//
// One SessionCipher per session, held through std::shared_ptr by every sending thread and by
// the receive thread. Sealing takes no lock: the keys never change after the handshake and
// each record takes its nonce from one atomic counter. Opening is done by the receive thread
// only; its replay window sits behind a mutex that only that thread takes.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/wire.h"
#include "session_crypto/replay_window.h"

namespace quonvel::session_crypto {

// An owned error text; the viewer shows it after "crypto: ".
using CryptoError = std::string;

using Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kTagLen = 16;
// Plaintext bytes per sealed record.
inline constexpr std::size_t SEAL_PIECE_MAX = 60000;
// Bounds of a record's ciphertext on the reading side.
inline constexpr std::size_t kRecordCiphertextMin = kTagLen;
inline constexpr std::size_t kRecordCiphertextMax = 65535;
inline constexpr std::size_t kRecordHeaderLen = 12;  // nonce u64 + length u32
// The 16-bit count limits one batch to this many records.
inline constexpr std::size_t kBatchRecordsMax = 65535;
// Never used for a record.
inline constexpr std::uint64_t kNonceLimit = ~std::uint64_t{0};

struct CipherState {
  Key key{};
  bool has_key = false;
};

// Why a received batch was dropped. The receive thread drops silently; tests and debug logs
// tell the reasons apart.
enum class OpenError {
  Truncated,   // shorter than its count, a record header or a record's declared length
  BadLength,   // a record length below 16 or above 65,535
  NoKey,       // this side cannot receive
  NonceLimit,  // a record carries 2^64 - 1
  BadTag,      // a record does not authenticate
  Replayed,    // a nonce seen before, repeated in the batch, or older than the window
};
std::string_view open_error_text(OpenError e);

class SessionCipher {
 public:
  SessionCipher(CipherState initiator_to_responder, CipherState responder_to_initiator,
                bool initiator, bool one_way = false);
  SessionCipher(const SessionCipher&) = delete;
  SessionCipher& operator=(const SessionCipher&) = delete;

  bool is_initiator() const { return initiator_; }
  // The value the next sealed record will take.
  std::uint64_t next_nonce() const { return nonce_counter_.load(); }
  // Moves the counter (tests that reach the end of the nonce space).
  void set_next_nonce(std::uint64_t n) { nonce_counter_.store(n); }

  // One record's ciphertext (piece + 16 bytes) with an explicit nonce, written to `out`.
  std::expected<void, CryptoError> encrypt_record(std::uint64_t nonce, protocol::ByteView piece,
                                                  std::uint8_t* out) const;
  // Authenticates and decrypts one record into `out` (ciphertext - 16 bytes).
  std::expected<void, OpenError> decrypt_record(std::uint64_t nonce, protocol::ByteView ciphertext,
                                                std::uint8_t* out) const;

 private:
  friend std::expected<protocol::Bytes, CryptoError> seal_batch(SessionCipher&, protocol::ByteView);
  friend std::expected<protocol::Bytes, OpenError> open_batch(SessionCipher&, protocol::ByteView);

  const CipherState& send_state() const { return initiator_ ? i2r_ : r2i_; }
  const CipherState& recv_state() const { return initiator_ ? r2i_ : i2r_; }
  bool can_send() const { return !(one_way_ && !initiator_) && send_state().has_key; }
  bool can_receive() const { return !(one_way_ && initiator_) && recv_state().has_key; }

  std::atomic<std::uint64_t> nonce_counter_{0};
  const CipherState i2r_;
  const CipherState r2i_;
  const bool one_way_;
  const bool initiator_;

  std::mutex replay_mutex_;
  ReplayWindow replay_;  // guarded by replay_mutex_
};

// One AppMessage as a SealedBatch: [count u16] then per piece of at most 60,000 bytes
// [nonce u64][length u32][ciphertext]. An empty plaintext is one record with an empty piece.
// Fails, returning nothing partial, when the plaintext needs more than 65,535 pieces, the
// side cannot send, or the nonce counter has reached 2^64 - 1.
std::expected<protocol::Bytes, CryptoError> seal_batch(SessionCipher& cipher,
                                                       protocol::ByteView plaintext);

// The concatenated plaintext of a received batch, or why the whole batch was dropped. Bytes
// after the last counted record are ignored; a count of 0 opens to an empty plaintext. Each
// nonce passes the replay window only once the whole batch has authenticated.
std::expected<protocol::Bytes, OpenError> open_batch(SessionCipher& cipher,
                                                     protocol::ByteView batch);

}  // namespace quonvel::session_crypto

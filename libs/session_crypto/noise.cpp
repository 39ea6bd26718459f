/*
 * Runs a Noise handshake using X25519, ChaCha20-Poly1305 and BLAKE2s through OpenSSL, for NN alone
 * or with a pre-shared key at its first or last token. HandshakeState::create picks the token
 * lists from the protocol name and seeds the SymmetricState with the name and prologue.
 * write_message and read_message then alternate by role, each applying the current message's
 * tokens before encrypting or decrypting the payload. After the last message the state is split
 * into two keys, which into_transport wraps in a SessionCipher, and any error marks the state
 * failed for all later calls.
 */
#include "session_crypto/noise.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "session_crypto/openssl_util.h"
#include "session_crypto/symmetric_state.h"

namespace quonvel::session_crypto {

// A handshake pattern's tokens, message by message. Not file-local: the handshake state holds one.
enum class NoiseToken { E, EE, Psk };

// psk marks patterns where each ephemeral public key is also mixed into the key.
struct NoisePattern {
  std::vector<std::vector<NoiseToken>> messages;
  bool psk = false;
};

namespace {

using protocol::Bytes;
using protocol::ByteView;

// psk0 mixes the key before the initiator's ephemeral, and psk2 mixes it after the responder's ee.
std::optional<NoisePattern> pattern_for(std::string_view name) {
  if (name == "Noise_NN_25519_ChaChaPoly_BLAKE2s") {
    return NoisePattern{{{NoiseToken::E}, {NoiseToken::E, NoiseToken::EE}}, false};
  }
  if (name == "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s") {
    return NoisePattern{{{NoiseToken::Psk, NoiseToken::E}, {NoiseToken::E, NoiseToken::EE}}, true};
  }
  if (name == "Noise_NNpsk2_25519_ChaChaPoly_BLAKE2s") {
    return NoisePattern{{{NoiseToken::E}, {NoiseToken::E, NoiseToken::EE, NoiseToken::Psk}}, true};
  }
  return std::nullopt;
}

// With a fixed key the private key is imported instead of generated, so the same inputs give the
// same messages.
detail::PkeyPtr make_ephemeral(const std::optional<Key>& fixed) {
  if (fixed) {
    return detail::PkeyPtr(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, fixed->data(), fixed->size()));
  }
  return detail::PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
}

std::optional<Key> public_key(EVP_PKEY* key) {
  Key pub{};
  std::size_t len = pub.size();
  // The call must succeed and report exactly 32 bytes.
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != pub.size()) {
    return std::nullopt;
  }
  return pub;
}

// X25519; OpenSSL refuses an all-zero result (a low-order peer key), which fails the handshake.
std::optional<Key> dh(EVP_PKEY* own, const Key& peer_pub) {
  // The peer's raw bytes are wrapped as an OpenSSL key before derivation.
  detail::PkeyPtr peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_pub.data(), peer_pub.size()));
  if (!peer) return std::nullopt;
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
  Key out{};
  std::size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

// next_message indexes pattern.messages, failed stays set once any step errs, e is this side's
// ephemeral pair, re the peer's public key, and split is filled once after the last message.
struct HandshakeState::Impl {
  NoiseRole role = NoiseRole::Initiator;
  NoisePattern pattern;
  std::size_t next_message = 0;
  bool failed = false;
  SymmetricState ss;
  std::optional<Key> psk;
  std::optional<Key> fixed_ephemeral;
  detail::PkeyPtr e;
  std::optional<Key> re;
  std::optional<std::pair<Key, Key>> split;

  // Key material is wiped before the members are freed.
  ~Impl() {
    if (psk) OPENSSL_cleanse(psk->data(), psk->size());
    if (fixed_ephemeral) OPENSSL_cleanse(fixed_ephemeral->data(), fixed_ephemeral->size());
    if (split) OPENSSL_cleanse(&*split, sizeof *split);
  }

  bool finished() const { return next_message >= pattern.messages.size(); }
  bool my_turn_to_write() const {
    // The initiator writes even-numbered messages. A responder at message 1 compares false with
    // false and writes.
    return (next_message % 2 == 0) == (role == NoiseRole::Initiator);
  }

  std::expected<void, CryptoError> mix_e_pub(const Key& pub) {
    ss.mix_hash(pub);
    // In psk patterns the public key also goes through mix_key, so later payloads are encrypted
    // under a key that depends on it.
    if (pattern.psk) ss.mix_key(pub);
    return {};
  }

  std::expected<void, CryptoError> apply(NoiseToken t, Bytes* out) {
    switch (t) {
      case NoiseToken::E:
        // A non-null out means writing: a new ephemeral is made and sent. When reading, re must
        // already hold the peer's key, which read_message stores first.
        if (out != nullptr) {
          e = make_ephemeral(fixed_ephemeral);
          auto pub = e ? public_key(e.get()) : std::nullopt;
          if (!pub) return std::unexpected(detail::openssl_error("ephemeral key failed"));
          out->insert(out->end(), pub->begin(), pub->end());
          return mix_e_pub(*pub);
        }
        return mix_e_pub(*re);
      case NoiseToken::EE: {
        // Both e and re must be set by earlier E tokens; in NN, ee comes only after each side has
        // sent its ephemeral.
        auto shared = dh(e.get(), *re);
        if (!shared) return std::unexpected("key agreement failed");
        ss.mix_key(*shared);
        OPENSSL_cleanse(shared->data(), shared->size());
        return {};
      }
      case NoiseToken::Psk:
        // create guarantees psk is present whenever the pattern holds a Psk token.
        ss.mix_key_and_hash(*psk);
        return {};
    }
    return {};
  }

  void finish_if_done() {
    // The split happens exactly once, after the final message in either direction.
    if (finished()) split = ss.split();
  }
};

HandshakeState::HandshakeState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HandshakeState::HandshakeState(HandshakeState&&) noexcept = default;
HandshakeState& HandshakeState::operator=(HandshakeState&&) noexcept = default;
HandshakeState::~HandshakeState() = default;

std::expected<HandshakeState, CryptoError> HandshakeState::create(NoiseRole role,
                                                                  NoiseOptions options) {
  auto pattern = pattern_for(options.protocol_name);
  // A psk pattern without a key, or an unknown name, is refused here.
  if (!pattern || (pattern->psk && !options.psk)) return std::unexpected("bad pattern");
  // Missing algorithms are reported at creation instead of midway through the handshake.
  if (detail::chacha20_poly1305() == nullptr || detail::blake2s_256() == nullptr) {
    return std::unexpected("cipher or hash unavailable");
  }
  auto impl = std::make_unique<Impl>();
  impl->role = role;
  impl->pattern = std::move(*pattern);
  impl->ss.initialize(options.protocol_name);
  // The prologue is hashed before any token, so both sides must pass the same prologue or
  // decryption fails later.
  impl->ss.mix_hash(options.prologue);
  // The key is kept only for patterns that use it.
  if (impl->pattern.psk) impl->psk = options.psk;
  impl->fixed_ephemeral = options.fixed_ephemeral;
  return HandshakeState(std::move(impl));
}

std::expected<Bytes, CryptoError> HandshakeState::write_message(ByteView payload) {
  Impl& s = *impl_;
  if (s.failed) return std::unexpected("handshake failed");
  if (s.finished() || !s.my_turn_to_write()) return std::unexpected("handshake out of turn");
  Bytes out;
  for (NoiseToken t : s.pattern.messages[s.next_message]) {
    if (auto r = s.apply(t, &out); !r) {
      s.failed = true;
      return std::unexpected(r.error());
    }
  }
  // The payload is processed after all tokens, so it is bound to the keys they mixed in.
  auto ct = s.ss.encrypt_and_hash(payload);
  if (!ct) {
    s.failed = true;
    return std::unexpected(ct.error());
  }
  out.insert(out.end(), ct->begin(), ct->end());
  // The written message must stay strictly under kHandshakeMessageLimit; a longer one fails the
  // state.
  if (out.size() >= kHandshakeMessageLimit) {
    s.failed = true;
    return std::unexpected("handshake message too long");
  }
  ++s.next_message;
  s.finish_if_done();
  return out;
}

std::expected<Bytes, CryptoError> HandshakeState::read_message(ByteView message) {
  Impl& s = *impl_;
  if (s.failed) return std::unexpected("handshake failed");
  // An oversized message is refused without marking the state failed.
  if (message.size() >= kHandshakeMessageLimit)
    return std::unexpected("handshake message too long");
  if (s.finished() || s.my_turn_to_write()) return std::unexpected("handshake out of turn");
  auto fail = [&s](CryptoError text) -> std::expected<Bytes, CryptoError> {
    s.failed = true;
    return std::unexpected(std::move(text));
  };
  std::size_t pos = 0;
  for (NoiseToken t : s.pattern.messages[s.next_message]) {
    if (t == NoiseToken::E) {
      // pos never exceeds the message size, so the subtraction cannot wrap.
      if (message.size() - pos < kDhLen) return fail("handshake message too short");
      Key re{};
      std::memcpy(re.data(), message.data() + pos, kDhLen);
      pos += kDhLen;
      // re is stored before apply because both E and EE read it.
      s.re = re;
    }
    if (auto r = s.apply(t, nullptr); !r) return fail(r.error());
  }
  // What follows the ephemeral keys is the encrypted payload.
  auto payload = s.ss.decrypt_and_hash(message.subspan(pos));
  if (!payload) return fail(payload.error());
  ++s.next_message;
  s.finish_if_done();
  return std::move(*payload);
}

// Builds an independent state at the same point, for example to try a message without changing the
// original.
HandshakeState HandshakeState::clone() const {
  auto impl = std::make_unique<Impl>();
  const Impl& s = *impl_;
  impl->role = s.role;
  impl->pattern = s.pattern;
  impl->next_message = s.next_message;
  impl->failed = s.failed;
  impl->ss.copy_from(s.ss);
  impl->psk = s.psk;
  impl->fixed_ephemeral = s.fixed_ephemeral;
  // The ephemeral key pair never changes once made, so the copies can share it.
  if (s.e && EVP_PKEY_up_ref(s.e.get()) == 1) impl->e.reset(s.e.get());
  impl->re = s.re;
  impl->split = s.split;
  return HandshakeState(std::move(impl));
}

bool HandshakeState::is_initiator() const { return impl_->role == NoiseRole::Initiator; }
bool HandshakeState::is_finished() const { return impl_->finished(); }
Key HandshakeState::handshake_hash() const { return impl_->ss.handshake_hash(); }

std::expected<std::shared_ptr<SessionCipher>, CryptoError> HandshakeState::into_transport() const {
  // The transport is available only after a handshake that finished without error.
  if (impl_->failed || !impl_->split) return std::unexpected("handshake not finished");
  return std::make_shared<SessionCipher>(CipherState{impl_->split->first, true},
                                         CipherState{impl_->split->second, true}, is_initiator(),
                                         /*one_way=*/false);
}

namespace {

std::expected<HandshakeState, CryptoError> session_handshake(NoiseRole role, ByteView psk) {
  // The key is copied into a fixed 32-byte Key, so any other length is refused.
  if (psk.size() != 32) return std::unexpected("pre-shared key must be 32 bytes");
  NoiseOptions options;
  Key key{};
  std::memcpy(key.data(), psk.data(), key.size());
  // The local copy is wiped once options holds the key.
  options.psk = key;
  OPENSSL_cleanse(key.data(), key.size());
  return HandshakeState::create(role, std::move(options));
}

}  // namespace

std::expected<HandshakeState, CryptoError> noise_initiator(ByteView psk) {
  return session_handshake(NoiseRole::Initiator, psk);
}

std::expected<HandshakeState, CryptoError> noise_responder(ByteView psk) {
  return session_handshake(NoiseRole::Responder, psk);
}

std::expected<Bytes, CryptoError> noise_write_handshake(HandshakeState& hs) {
  // Handshake messages from these wrappers carry an empty payload.
  return hs.write_message({});
}

std::expected<void, CryptoError> noise_read_handshake(HandshakeState& hs, ByteView message) {
  // Only success matters here, so the decrypted payload is dropped.
  auto payload = hs.read_message(message);
  if (!payload) return std::unexpected(payload.error());
  return {};
}

std::expected<std::shared_ptr<SessionCipher>, CryptoError> noise_into_transport(
    const HandshakeState& hs) {
  return hs.into_transport();
}

}  // namespace quonvel::session_crypto

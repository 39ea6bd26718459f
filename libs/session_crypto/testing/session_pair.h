#pragma once
// Test helper: a finished in-memory handshake, giving both sides' ciphers.

#include <memory>
#include <utility>

#include "session_crypto/session_cipher.h"

namespace quonvel::session_crypto::testing {

struct CipherPair {
  std::shared_ptr<SessionCipher> initiator;
  std::shared_ptr<SessionCipher> responder;
};

// Runs the session handshake with a fixed pre-shared key; aborts the test binary on failure.
CipherPair make_session_pair();

// Hex text to bytes (test tables).
protocol::Bytes from_hex(std::string_view hex);

}  // namespace quonvel::session_crypto::testing
